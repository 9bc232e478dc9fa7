/*
 * Tests leaving the app by a repeated shortcut press, by closing the window and by direct
 * commands. A first press sends a warning and stores a count and a time in the shared state; a
 * second press within three seconds closes the window, exits with status 0 and clears both. A
 * close request or a forced exit skips the warning and leaves the count as it was. Time comes from
 * a hand-moved clock passed into the code, so the limits are checked to the millisecond, except in
 * the dispatcher test, which runs the commands without it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pendra/commands/registry.hpp"
#include "shell/fake.hpp"
#include "pendra/features/exit/exit.hpp"
#include "pendra/features/window/call.hpp"

namespace tv::ui::exiting {
namespace {

using namespace std::chrono_literals;
using Clock = app::AppState::Clock;

// Written out here instead of taken from exit_warning_text(), so a change to the wording is
// noticed.
const std::string kWarning = "再次按下退出快捷键以确认退出 (3秒内有效)";

// A clock the test moves by hand; pauses are recorded, not slept.
struct ManualClock {
  // Guards the time and the pauses, since the exit after a close request may use the clock from
  // another thread.
  std::mutex mutex;
  // Starting at 1000 s leaves room to step back 10 s and stay above the epoch.
  Clock::time_point t = Clock::time_point{} + 1000s;
  std::vector<std::chrono::milliseconds> pauses;
  // A negative step is allowed and moves the clock back.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex);
    t += std::chrono::duration_cast<Clock::duration>(d);
  }
  Clock::time_point now() {
    std::lock_guard lock(mutex);
    return t;
  }
  // Both callbacks hold a pointer to this object, so it has to outlive whatever keeps the returned
  // clock.
  ExitClock exit_clock() {
    return {[this] { return now(); },
            [this](std::chrono::milliseconds d) {
              std::lock_guard lock(mutex);
              pauses.push_back(d);
            }};
  }
};

// app is declared before main because main's initialiser adds the window to it. The state is
// shared with the app, so tests see the same count that the handler changes.
struct Exit : ::testing::Test {
  shell::FakeApp app;
  std::shared_ptr<shell::FakeWindow> main = app.add_window();
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  ManualClock clock;
  void SetUp() override { app.state().manage(state); }
  bool press() { return handle_app_exit_request(app, clock.exit_clock()); }
  // Counts the events and at the same time checks that each one is the expected warning.
  std::size_t warnings() {
    std::size_t n = 0;
    for (auto& [name, payload] : app.emitted()) {
      EXPECT_EQ(name, "exit-warning");
      EXPECT_EQ(payload, kWarning);
      ++n;
    }
    return n;
  }
};

TEST_F(Exit, FirstPressWarnsAndArms) {
  EXPECT_EQ(exit_warning_text(), kWarning);
  EXPECT_FALSE(press());
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(state->exit_attempt_count(), 1u);
  EXPECT_EQ(state->last_exit_attempt(), clock.now());
  EXPECT_FALSE(main->closed);
  EXPECT_FALSE(app.exit_status);
}

TEST_F(Exit, SecondPressInsideThreeSecondsExitsOutsideStartsAgain) {
  struct Case {
    std::chrono::milliseconds gap;
    bool exits;
  };
  // The limit is inclusive: 3000 ms still exits and 3001 ms does not. Each case builds its own
  // app, state and clock, as an exit status or count would otherwise carry over.
  for (Case c : {Case{2900ms, true}, Case{3000ms, true}, Case{3001ms, false}, Case{3100ms, false}}) {
    SCOPED_TRACE(c.gap.count());
    shell::FakeApp a;
    auto w = a.add_window();
    auto s = std::make_shared<app::AppState>();
    a.state().manage(s);
    ManualClock k;
    ASSERT_FALSE(handle_app_exit_request(a, k.exit_clock()));
    k.advance(c.gap);
    EXPECT_EQ(handle_app_exit_request(a, k.exit_clock()), c.exits);
    if (c.exits) {
      EXPECT_TRUE(w->closed);
      EXPECT_EQ(a.exit_status, 0);
      EXPECT_EQ(k.pauses, std::vector{100ms});
      EXPECT_EQ(s->exit_attempt_count(), 0u);  // back to idle
      EXPECT_FALSE(s->last_exit_attempt());
      // The confirming press sends no second warning.
      EXPECT_EQ(a.emitted().size(), 1u);
    } else {
      EXPECT_FALSE(w->closed);
      EXPECT_FALSE(a.exit_status);
      EXPECT_EQ(s->exit_attempt_count(), 1u);  // a new series
      EXPECT_EQ(s->last_exit_attempt(), k.now());
      EXPECT_EQ(a.emitted().size(), 2u);
    }
  }
}

TEST_F(Exit, ClockGoingBackCountsAsNoTimeAtAll) {
  EXPECT_FALSE(press());
  // The elapsed time would be -10 s. It is treated as zero, which lies inside the window, so the
  // press confirms the exit.
  clock.advance(-10s);
  EXPECT_TRUE(press());
  EXPECT_EQ(app.exit_status, 0);
}

TEST_F(Exit, ResetBetweenPressesMakesTheNextOneFirst) {
  EXPECT_FALSE(press());
  reset_exit_attempts_cmd(*state);
  EXPECT_EQ(state->exit_attempt_count(), 0u);
  EXPECT_FALSE(state->last_exit_attempt());
  // One second is well within the limit, so without the reset this press would have exited.
  clock.advance(1s);
  EXPECT_FALSE(press());
  EXPECT_EQ(warnings(), 2u);
  EXPECT_FALSE(app.exit_status);
}

TEST_F(Exit, WarningThatCannotBeSentStillCountsThePress) {
  // The press is counted although its warning failed; otherwise a broken page would leave the
  // shortcut unable to exit.
  app.emit_error = "page gone";
  EXPECT_FALSE(press());
  EXPECT_EQ(state->exit_attempt_count(), 1u);
  clock.advance(1s);
  EXPECT_TRUE(press());
  EXPECT_EQ(app.exit_status, 0);

  // With no window there is nothing to warn, but the press still arms the exit.
  shell::FakeApp windowless;
  auto s = std::make_shared<app::AppState>();
  windowless.state().manage(s);
  ManualClock k;
  EXPECT_FALSE(handle_app_exit_request(windowless, k.exit_clock()));
  EXPECT_TRUE(windowless.emitted().empty());
  EXPECT_EQ(s->exit_attempt_count(), 1u);
  k.advance(2s);
  EXPECT_TRUE(handle_app_exit_request(windowless, k.exit_clock()));  // exits without a window to close
  EXPECT_EQ(windowless.exit_status, 0);
}

TEST_F(Exit, WindowCloseRequestExitsAtOnceAndLeavesTheCountAlone) {
  setup_exit_handlers(app, clock.exit_clock());
  ASSERT_TRUE(main->has_handler());
  // False means that the event is not held back; gaining focus has no effect on exiting.
  EXPECT_FALSE(main->send(shell::WindowEventKind::Focused));
  EXPECT_FALSE(app.exit_status);

  EXPECT_FALSE(press());  // armed: count 1
  EXPECT_TRUE(main->send(shell::WindowEventKind::CloseRequested));  // the close itself is held back
  // The exit may come after send() has returned, so this polls for up to about a second (200
  // rounds of 5 ms) and stops as soon as a status appears.
  for (int i = 0; i < 200 && !app.exit_status; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_TRUE(main->closed);
  EXPECT_EQ(warnings(), 1u);  // no warning for the close
  // Still armed from the earlier press: unlike a confirming press, the close does not reset the
  // count.
  EXPECT_EQ(state->exit_attempt_count(), 1u);
  // The window is destroyed, not asked to close again.
  auto calls = main->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

TEST_F(Exit, ForceExitDoesNotTouchTheCount) {
  EXPECT_FALSE(press());
  force_exit_app(app, clock.exit_clock());
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_TRUE(main->closed);
  EXPECT_EQ(state->exit_attempt_count(), 1u);
}

TEST_F(Exit, CommandsThroughTheDispatch) {
  auto reg = app::make_command_table();
  serve_exit_commands(reg);
  // A first press answers false, meaning that the app is not exiting yet; a page can tell the two
  // outcomes apart by this value.
  auto first = testing::call_command(reg, app, "handle_app_exit_request");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, "false");
  EXPECT_EQ(state->exit_attempt_count(), 1u);
  auto reset = testing::call_command(reg, app, "reset_exit_attempts_cmd");
  EXPECT_EQ(reset.text, "null");
  EXPECT_EQ(state->exit_attempt_count(), 0u);
  // The count was just reset to 0, so this exit needs no earlier press.
  auto exit = testing::call_command(reg, app, "exit_app");
  EXPECT_TRUE(exit.ok);
  EXPECT_EQ(exit.text, "null");
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_TRUE(main->closed);
}

}  // namespace
}  // namespace tv::ui::exiting
