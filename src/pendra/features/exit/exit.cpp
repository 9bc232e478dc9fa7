/*
 * Decides when the application ends and carries out the ending. Shortcut presses are counted in
 * AppState, whose count and last time link one press to the next, while a close of the window is
 * intercepted, moved to the runtime and never counted. Both paths meet in handle_exit_request, and
 * the forced exit commands go straight to exit_application. setup_exit_handlers needs the main
 * window to exist already, since it attaches the close handler to it.
 */
#include "pendra/features/exit/exit.hpp"

#include <thread>

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::ui::exiting {

using Clock = app::AppState::Clock;

ExitClock system_exit_clock() {
  return {[] { return Clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string exit_warning_text() { return fmt::format(fmt::runtime(kExitWarningText), kConfirmWindow.count()); }

std::shared_ptr<shell::Window> get_main_window(shell::App& app) { return app.get_window(shell::kMainWindow); }

void reset_exit_attempts(app::AppState& state) { state.reset_exit_attempts(); }

void record_exit_attempt(app::AppState& state, Clock::time_point when) { state.record_exit_attempt(when); }

void exit_application(shell::App& app, const ExitClock& clock) {
  // A missing window or a failed close doesn't stop the exit; the pause and app.exit follow either
  // way.
  if (auto main = get_main_window(app)) (void)main->close();
  clock.sleep(kExitPause);
  app.exit(kExitStatus);
}

bool handle_exit_request(shell::App& app, app::AppState& state, bool window_close, const ExitClock& clock) {
  if (window_close) {
    exit_application(app, clock);
    return true;
  }
  const auto now = clock.now();
  // Both values are copies taken before this press is recorded, so the logged count leaves the
  // present press out.
  const auto [count, last] = state.exit_attempts();
  TV_INFO(kExitTarget, fmt::runtime(kCheckLog), count, kRequiredPresses);

  bool new_series = true;
  if (!last) {
    TV_INFO(kExitTarget, fmt::runtime(kFirstAttemptLog));
  } else {
    // A last time that is not before now, as with two presses on the same tick, counts as zero
    // elapsed instead of going negative.
    const auto since = *last < now ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last)
                                   : std::chrono::nanoseconds{0};
    // Presses at 0 s and 2.5 s are 2.5 s apart and confirm the exit. Presses at 0 s and 3.2 s
    // don't: the second starts a new series, which a third at 5.0 s, 1.8 s later, then confirms.
    const bool inside = since <= kConfirmWindow;
    TV_INFO(kExitTarget, fmt::runtime(kWindowCheckLog), text::duration_text(since), kConfirmWindow.count(), inside);
    if (inside) {
      new_series = false;
      record_exit_attempt(state, now);
      // Asks the state again, because `count` above is still the value from before the recording.
      if (state.exit_attempt_count() >= kRequiredPresses) {
        // Cleared before exit_application blocks for its pause, so a press arriving meanwhile
        // starts a new series.
        reset_exit_attempts(state);
        exit_application(app, clock);
        return true;
      }
    }
  }
  // The reset must come before the recording; the other way round it would wipe out this press,
  // and the next one could not confirm it.
  if (new_series) {
    reset_exit_attempts(state);
    record_exit_attempt(state, now);
  }

  const std::string text = exit_warning_text();
  // The press is already recorded at this point, so a second one within the window still exits
  // even though no warning was shown.
  if (!get_main_window(app)) {
    TV_ERROR(kExitTarget, fmt::runtime(kNoWindowForWarning));
    return false;
  }
  if (auto sent = app.emit(kExitWarningEvent, text); sent) TV_INFO(kExitTarget, fmt::runtime(kWarningSentLog), text);
  else TV_ERROR(kExitTarget, fmt::runtime(kWarningFailedLog), sent.error());
  return false;
}

bool handle_app_exit_request(shell::App& app, const ExitClock& clock) {
  auto& state = app.state().get<app::AppState>();
  TV_INFO(kExitHandlerTarget, fmt::runtime(kInAppExitLog));
  return handle_exit_request(app, state, false, clock);
}

void force_exit_app(shell::App& app, const ExitClock& clock) { exit_application(app, clock); }

void reset_exit_attempts_cmd(app::AppState& state) { reset_exit_attempts(state); }

void on_main_window_event(shell::App& app, shell::WindowEvent& event, const ExitClock& clock) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // Stops the window from closing by itself, which leaves the closing to exit_application.
  event.prevent_close();
  shell::App* handle = &app;
  // Spawning keeps the exit pause out of the window's event handler. The clock is captured by
  // value because the caller's may be a temporary default argument, gone before the task runs; app
  // is held by pointer and must outlive it.
  app.runtime().spawn([handle, clock] { close_request_task(*handle, clock); });
}

void close_request_task(shell::App& app, const ExitClock& clock) {
  auto& state = app.state().get<app::AppState>();
  handle_exit_request(app, state, true, clock);
}

void setup_exit_handlers(shell::App& app, ExitClock clock) {
  if (auto main = get_main_window(app)) {
    shell::App* handle = &app;
    main->on_event([handle, clock](shell::WindowEvent& e) { on_main_window_event(*handle, e, clock); });
  }
  TV_INFO(kExitHandlerTarget, fmt::runtime(kHandlersReadyLog));
}

void serve_exit_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  reg.serve("handle_app_exit_request", [](Invocation& c) -> CommandResult { return handle_app_exit_request(c.app); });
  reg.serve("force_exit_app", [](Invocation& c) -> CommandResult {
    force_exit_app(c.app);
    return nullptr;
  });
  reg.serve("exit_app", [](Invocation& c) -> CommandResult {
    exit_application(c.app);
    return nullptr;
  });
  reg.serve("reset_exit_attempts_cmd", [](Invocation& c) -> CommandResult {
    reset_exit_attempts_cmd(*c.state);
    return nullptr;
  });
}

}  // namespace tv::ui::exiting
