/*
 * Describes the application, runs it in the shell and ends the process with its result. run_app is
 * the entry point: it gives the builder its three callbacks, gets the description from a helper
 * thread with a large stack, and then runs the application. Control never returns to the caller,
 * because each path out of run_app ends in _Exit or abort.
 */
#include "pendra/launch.hpp"

#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "pendra/commands/state.hpp"
#include "config/window.hpp"
#include "shell/stdio.hpp"
#include "utils/logger/logger.hpp"

namespace tv::app {

namespace {
[[noreturn]] void fatal(std::string_view text) {
  shell::write_error_text(std::string(text) + "\n");
  std::abort();
}
}  // namespace

shell::AppDescription generate_context() {
  shell::AppDescription d;
  d.window.label = std::string(shell::kMainWindow);
  d.window.title = "Tervane";
  d.window.page = "index.html";
  d.window.size = {config::kDefaultWindowWidth, config::kDeclaredWindowHeight};
  d.window.min_size = {config::kMinWindowWidth, config::kMinWindowHeight};
  d.window.max_size = {config::kMaxWindowWidth, config::kMaxWindowHeight};
  d.window.center = true;
  d.window.always_on_top = true;
  // The permission list decides which plugin commands the page may call. resolve_permissions turns
  // an entry such as "core:window:allow-set-focus" into "plugin:window|set_focus", so a command
  // that is missing here is refused even though the plugin table has a handler for it.
  d.permissions = {
      "core:event:allow-listen",          "core:event:allow-unlisten",
      "core:event:allow-emit",            "core:window:allow-show",
      "core:window:allow-hide",           "core:window:allow-close",
      "core:window:allow-minimize",       "core:window:allow-set-focus",
      "core:window:allow-set-always-on-top", "core:webview:allow-set-webview-focus",
      "core:webview:allow-webview-position", "core:webview:allow-webview-size",
      "shell:allow-open",                 "updater:allow-check",
      "updater:allow-download",           "updater:allow-install",
  };
  return d;
}

shell::AppDescription generate_context_on_big_stack() {
  // The thread writes into this frame, which is sound only because the join below comes before the
  // return. The optional tells a finished description from none.
  struct Slot {
    std::optional<shell::AppDescription> result;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kDescriptionStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Slot*>(p)->result = generate_context();
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  // After a failed create the thread handle is undefined, so this check has to come before the
  // join.
  if (rc != 0) fatal(kThreadStartFailed);
  pthread_join(thread, nullptr);
  if (!slot.result) fatal(kThreadEnded);
  return std::move(*slot.result);
}

void run_app(const LaunchMode& mode, std::function<void(shell::App&)> setup) {
  shell::Builder builder;
  builder.manage_with([mode](shell::ManagedState& s) { s.manage(std::make_shared<AppState>(mode)); })
      .invoke_handler([](shell::App& app, shell::CommandCall& call) { return dispatch_command(app, call); })
      .setup(std::move(setup));
  auto description = generate_context_on_big_stack();
  auto status = builder.run(description);
  if (!status) {
    shell::write_error_text(fmt::format(fmt::runtime(kRunFailed), status.error()) + "\n");
    std::_Exit(1);
  }
  // WebKit's helpers and the runtime's workers are not unwound: the process simply ends.
  std::_Exit(*status);
}

}  // namespace tv::app
