/*
 * Moves work onto the thread that adopt_main_thread() recorded, through GLib's default main
 * context. One process-wide flag marks the exit, and waiting callers poll it so they are not stuck
 * behind a loop that has stopped.
 */
#include "shell/gtk/main_thread.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <glib.h>

namespace tv::shell::gtk {

namespace {
struct MainThread {
  std::thread::id id;
  std::atomic<bool> exiting{false};
};
MainThread& main_thread() {
  static MainThread m;
  return m;
}
}  // namespace

void adopt_main_thread() { main_thread().id = std::this_thread::get_id(); }
bool on_main() { return std::this_thread::get_id() == main_thread().id; }
// The exchange returns the former value, so exactly one caller ever gets false.
bool mark_exiting() { return main_thread().exiting.exchange(true); }
bool exiting() { return main_thread().exiting; }

void post_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // Called on the thread that owns the context, this runs the job before returning. The last
  // argument frees the job even if it is dropped unrun.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool call_main(const std::function<void()>& fn) {
  if (on_main()) {
    fn();
    return true;
  }
  if (exiting()) return false;
  // Shared with the job, which may still run after the caller has given up.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  post_main([fn, done] {
    fn();
    done->set_value();
  });
  while (fut.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (exiting()) return false;
  return true;
}

}  // namespace tv::shell::gtk
