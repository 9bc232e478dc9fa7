/*
 * Binds the update commands to the updater's operations and to the restart and exit of the
 * process. Both update commands build fresh dependencies from their invocation, and error texts
 * pass through as the command's failure.
 */
#include <thread>

#include "config/version.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/updater/updater.hpp"
#include "shell/restart.hpp"
#include "utils/logger/logger.hpp"

namespace tv::pendra::updater {

namespace {

using app::CommandResult;
using app::Invocation;

// The emitter keeps a reference to the app, which must outlive the deps; the result of an emit is
// ignored.
UpdaterDeps deps_of(Invocation& c) {
  shell::App& app = c.app;
  return default_deps(c.state ? &c.state->config : nullptr,
                      [&app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); });
}

}  // namespace

void serve_update_commands(app::CommandRegistry& reg) {
  reg.serve("check_for_updates", [](Invocation& c) -> CommandResult {
    auto r = run_update_check(deps_of(c));
    if (!r) return std::unexpected(r.error());
    return to_json(r->info);
  });
  reg.serve("download_and_install_update", [](Invocation& c) -> CommandResult {
    auto r = download_and_install_update(deps_of(c));
    if (!r) return std::unexpected(r.error());
    return nullptr;
  });
  reg.serve("get_current_version", [](Invocation&) -> CommandResult { return std::string(config::kVersion); });
  reg.serve("restart_app", [](Invocation&) -> CommandResult {
    TV_INFO(kTarget, "🔄 重启应用");
    // Returns only when the program could not be started again.
    std::string error = shell::restart_process();
    TV_ERROR(kTarget, "❌ 重启应用失败: {}", error);
    return std::unexpected("重启应用失败: " + error);
  });
  reg.serve("exit_for_update", [](Invocation&) -> CommandResult {
    TV_INFO(kTarget, "🔄 更新完成，应用即将退出以完成文件替换...");
    // The wait runs on a detached thread so that the handler can return its answer before the
    // process ends. `_Exit` then runs no destructors or atexit handlers.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      TV_INFO(kTarget, "👋 应用退出，批处理脚本将自动完成更新并重启");
      std::_Exit(0);
    }).detach();
    return nullptr;
  });
}

}  // namespace tv::pendra::updater
