/*
 * Size and constraint changes run against a fake window that records its calls, and their effect
 * is read in three places: the fake, the settings held in memory and the settings file. A size
 * update changes the held settings, saves them and then touches the window, so several tests make
 * one stage fail and look at what the earlier ones left behind. Set-up at start is more lenient:
 * it logs a failing window operation and goes on. The fixture points the process's home, config
 * and temp folders into a folder per test, which the file checks rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "pendra/commands/registry.hpp"
#include "config/config.hpp"
#include "shell/fake.hpp"
#include "pendra/features/window/call.hpp"
#include "pendra/features/window/window.hpp"

namespace tv::ui::main_window {
namespace {

namespace stdfs = std::filesystem;
using shell::LogicalSize;
using Calls = std::vector<std::string>;

// The comparison is exact, and a NaN equals nothing, itself included, so a NaN that reached the
// window would fail the check.
bool same(LogicalSize a, LogicalSize b) { return a.width == b.width && a.height == b.height; }

// Own home and config folders per test; the fake window "main" and the managed state.
struct WindowTest : ::testing::Test {
  stdfs::path dir;
  shell::FakeApp app;
  std::shared_ptr<shell::FakeWindow> main;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

  void SetUp() override {
    static const stdfs::path base = stdfs::temp_directory_path();  // before TMPDIR points into a test folder
    dir = base / ("tv-window-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "config");
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    // The same object is managed by the app and passed to the functions directly, so held() sees
    // changes made by either road.
    app.state().manage(state);
    main = app.add_window();
  }
  void TearDown() override { stdfs::remove_all(dir); }
  stdfs::path config_file() const { return dir / "config/tervane/config.json"; }
  // Reads the file, where held() reads memory; comparing the two shows whether a change was really
  // saved. Unparsable text records a failure and yields a default config, so the test can run on.
  config::WindowConfig stored() const {
    std::ifstream in(config_file());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = config::parse_app_config(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed->ui_config.window_config : config::WindowConfig{};
  }
  config::WindowConfig held() const { return state->config.snapshot().ui_config.window_config; }
  void write_settings(const std::string& text) {
    stdfs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << text;
  }
};

TEST_F(WindowTest, FixedSizeStoresLimitsSavesThenSizesTheWindow) {
  // A fixed size becomes both the lower and the upper limit, so 800 by 600 leaves the window no
  // room to be resized.
  ASSERT_TRUE(update_window_size(*state, app, {800, 600, true}));
  auto wc = held();
  EXPECT_TRUE(wc.fixed);
  EXPECT_EQ(wc.fixed_width, 800);
  EXPECT_EQ(wc.fixed_height, 600);
  EXPECT_EQ(wc.min_width, 800);
  EXPECT_EQ(wc.max_width, 800);
  EXPECT_EQ(wc.min_height, 600);
  EXPECT_EQ(wc.max_height, 600);
  EXPECT_FALSE(wc.auto_resize);
  EXPECT_EQ(wc.free_width, 600);  // the other pair stays
  EXPECT_EQ(wc.free_height, 900);
  EXPECT_EQ(stored(), wc);
  EXPECT_EQ(main->calls(), (Calls{"set_size", "set_min_size", "set_max_size", "set_always_on_top"}));
  EXPECT_TRUE(same(main->size, {800, 600}));
  EXPECT_TRUE(same(main->min_size, {800, 600}));
  EXPECT_TRUE(same(main->max_size, {800, 600}));
  EXPECT_TRUE(main->always_on_top);  // re-applied from the settings (default true)
}

TEST_F(WindowTest, FreeSizeRestoresTheFreeLimitsAndKeepsTheFixedPair) {
  ASSERT_TRUE(update_window_size(*state, app, {800, 600, true}));
  ASSERT_TRUE(update_window_size(*state, app, {1000, 700, false}));
  auto wc = held();
  EXPECT_FALSE(wc.fixed);
  EXPECT_EQ(wc.free_width, 1000);
  EXPECT_EQ(wc.free_height, 700);
  EXPECT_EQ(wc.fixed_width, 800);
  EXPECT_EQ(wc.fixed_height, 600);
  // The fixed update had set these limits to 800 and 600; going free brings back 600 by 400 up to
  // 4096 by 4096.
  EXPECT_EQ(wc.min_width, 600);
  EXPECT_EQ(wc.min_height, 400);
  EXPECT_EQ(wc.max_width, 4096);
  EXPECT_EQ(wc.max_height, 4096);
  EXPECT_TRUE(wc.auto_resize);
  EXPECT_EQ(stored(), wc);
  auto calls = main->calls();
  // The first four calls belong to the fixed update. In free mode the limits are set before the
  // size: otherwise 1000 by 700 would be asked for while the maximum was still 800 by 600.
  EXPECT_EQ(Calls(calls.begin() + 4, calls.end()),
            (Calls{"set_min_size", "set_max_size", "set_size", "set_always_on_top"}));
  EXPECT_TRUE(same(main->size, {1000, 700}));
  EXPECT_TRUE(same(main->min_size, {600, 400}));
  EXPECT_TRUE(same(main->max_size, {4096, 4096}));
}

TEST_F(WindowTest, FailingWindowOperationEndsTheCommandAfterTheSave) {
  struct Case {
    bool fixed;
    std::string op;
    std::string error;
    Calls calls;
  };
  // Each row's call list ends with the operation that fails, which shows that nothing after it is
  // tried. The rows also cover the two orders: size first when fixed, limits first when free.
  const Case cases[] = {
      {true, "set_size", "设置窗口大小失败: x", {"set_size"}},
      {true, "set_min_size", "设置最小窗口大小失败: x", {"set_size", "set_min_size"}},
      {true, "set_max_size", "设置最大窗口大小失败: x", {"set_size", "set_min_size", "set_max_size"}},
      {false, "set_min_size", "设置最小窗口大小失败: x", {"set_min_size"}},
      {false, "set_max_size", "设置最大窗口大小失败: x", {"set_min_size", "set_max_size"}},
      {false, "set_size", "设置窗口大小失败: x", {"set_min_size", "set_max_size", "set_size"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + (c.fixed ? " fixed" : " free"));
    // A new window per row starts with an empty call list and no failure planned. The state is
    // carried over, so the saved `fixed` flag is seen to change between the third and the fourth
    // row.
    auto w = app.add_window();  // a fresh "main"
    w->fail(c.op, "x");
    auto r = update_window_size(*state, app, {900, 650, c.fixed});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(w->calls(), c.calls);
    EXPECT_EQ(stored().fixed, c.fixed);  // saved before the window was touched
  }
  // A keep-above failure is only logged.
  auto w = app.add_window();
  w->fail("set_always_on_top", "no");
  EXPECT_TRUE(update_window_size(*state, app, {900, 650, false}));
}

TEST_F(WindowTest, SaveFailureComesBeforeAnyWindowOperation) {
  // A regular file stands where the config folder should be, so no folder can be made below it.
  // Unlike missing permissions, this also fails for root.
  std::ofstream(dir / "not-a-folder") << "x";
  ::setenv("XDG_CONFIG_HOME", (dir / "not-a-folder").c_str(), 1);
  auto r = update_window_size(*state, app, {800, 600, true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("保存配置失败: ")) << r.error();
  EXPECT_TRUE(main->calls().empty());
  EXPECT_TRUE(held().fixed);  // the change stays in memory
  EXPECT_EQ(held().fixed_width, 800);
}

TEST_F(WindowTest, WithoutAMainWindowTheSizeIsStillSaved) {
  shell::FakeApp bare;
  // Having no window is not an error for either function: the update still saves, and the
  // constraints have nothing to act on.
  EXPECT_TRUE(update_window_size(*state, bare, {700, 500, true}));
  EXPECT_EQ(stored().fixed_width, 700);
  EXPECT_TRUE(apply_window_constraints(*state, bare));
}

TEST_F(WindowTest, SizesAreSaturatedBeforeTheyReachTheWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and negative values become 0, and values that are too large become 32767. Fractions within
  // the range are kept, as 123.5 shows below.
  ASSERT_TRUE(update_window_size(*state, app, {nan, -inf, true}));
  EXPECT_TRUE(same(main->size, {0, 0}));
  ASSERT_TRUE(update_window_size(*state, app, {inf, -5, false}));
  EXPECT_TRUE(same(main->size, {32767, 0}));
  EXPECT_TRUE(same(window_size(1e308, 123.5), {32767, 123.5}));

  // Written straight into the held state, so the values reach apply_window_constraints() without
  // an update having handled them first.
  state->config.with([&](config::AppConfig& c) {
    auto& wc = c.ui_config.window_config;
    wc.min_width = nan;
    wc.min_height = 1.7e308;
    wc.max_height = 1.7e308;  // their sum would overflow
    wc.auto_resize = true;
  });
  ASSERT_TRUE(apply_window_constraints(*state, app));
  EXPECT_TRUE(same(main->min_size, {0, 32767}));
  // The width follows the minimum, where NaN became 0. The height is the middle of two limits that
  // were each cut to 32767 first, so it is 32767 too and not infinite.
  EXPECT_TRUE(same(main->size, {0, 32767}));
}

TEST_F(WindowTest, ConstraintsFromTheStoredSettings) {
  ASSERT_TRUE(apply_window_constraints(*state, app));
  EXPECT_EQ(main->calls(), (Calls{"set_min_size", "set_max_size", "set_size", "set_always_on_top"}));
  EXPECT_TRUE(same(main->size, {600, 2248}));  // min width, (400 + 4096) / 2
  EXPECT_TRUE(same(main->min_size, {600, 400}));
  EXPECT_TRUE(same(main->max_size, {4096, 4096}));
  EXPECT_FALSE(stdfs::exists(config_file()));  // nothing saved

  auto w = app.add_window();
  state->config.with([](config::AppConfig& c) { c.ui_config.window_config.auto_resize = false; });
  ASSERT_TRUE(apply_window_constraints(*state, app));
  // Without auto_resize the limits are still set, but the current size of the window is left
  // alone.
  EXPECT_EQ(w->calls(), (Calls{"set_min_size", "set_max_size", "set_always_on_top"}));

  auto failing = app.add_window();
  failing->fail("set_max_size", "gone");
  EXPECT_EQ(apply_window_constraints(*state, app).error(), "设置最大窗口大小失败: gone");
  EXPECT_EQ(failing->calls(), (Calls{"set_min_size", "set_max_size"}));
}

TEST_F(WindowTest, SetupWithoutSettingsAppliesTheDefaults) {
  // Starts from the opposite of the default, so the true checked below must come from the set-up.
  main->always_on_top = false;
  setup_application(app);
  EXPECT_TRUE(main->always_on_top);
  EXPECT_TRUE(same(main->min_size, {600, 400}));
  EXPECT_TRUE(same(main->max_size, {4096, 4096}));
  // Set-up uses the stored free size of 600 by 900, whereas apply_window_constraints() with the
  // same defaults computes a height of 2248.
  EXPECT_TRUE(same(main->size, {600, 900}));
  EXPECT_EQ(main->calls(), (Calls{"set_always_on_top", "set_min_size", "set_max_size", "set_size"}));
  EXPECT_TRUE(main->has_handler());
}

TEST_F(WindowTest, SetupWithFixedSettingsAndWithABrokenFile) {
  // The limits differ from the fixed pair on purpose of the checks below: set-up applies the
  // limits as stored, 650 to 1000 and 450 to 900, and doesn't narrow them to 720 by 480 as a fixed
  // update does.
  write_settings(R"({"ui_config":{"always_on_top":false,"window_config":{"fixed":true,"fixed_width":720,)"
                 R"("fixed_height":480,"min_width":650,"min_height":450,"max_width":1000,"max_height":900}}})");
  main->always_on_top = true;
  int audio = 0;
  SetupHooks hooks;
  hooks.init_audio = [&]() -> Status {
    ++audio;
    return std::unexpected(std::string("no sound"));
  };
  setup_application(app, hooks);
  EXPECT_FALSE(main->always_on_top);
  EXPECT_TRUE(same(main->size, {720, 480}));
  EXPECT_TRUE(same(main->min_size, {650, 450}));
  EXPECT_TRUE(same(main->max_size, {1000, 900}));
  EXPECT_EQ(audio, 1);  // its failure does not stop the set-up
  EXPECT_TRUE(main->has_handler());
  // Set-up also loads the file into the held state; until then it had the defaults.
  EXPECT_EQ(held().fixed_width, 720);

  // A second app with a state of its own is needed, because the first state already holds the
  // values of the good file and could not show that the defaults stay.
  shell::FakeApp other;
  auto w = other.add_window();
  auto s = std::make_shared<app::AppState>();
  other.state().manage(s);
  write_settings("{ broken");
  setup_application(other);
  EXPECT_TRUE(w->calls().empty());  // no window setting applied
  EXPECT_TRUE(w->has_handler());    // close handling still installed
  EXPECT_EQ(s->config.snapshot().ui_config, config::default_app_config().ui_config);  // the defaults stay
}

TEST_F(WindowTest, SetupFailuresOfSingleOperationsAreOnlyLogged) {
  main->fail("set_always_on_top", "a");
  main->fail("set_min_size", "b");
  main->fail("set_size", "c");
  setup_application(app);
  // The full list of calls is made in spite of three failures, unlike the commands, which end at
  // the first failing size or limit operation.
  EXPECT_EQ(main->calls(), (Calls{"set_always_on_top", "set_min_size", "set_max_size", "set_size"}));
  EXPECT_TRUE(same(main->max_size, {4096, 4096}));
  EXPECT_TRUE(main->has_handler());
}

TEST_F(WindowTest, CommandsThroughTheDispatch) {
  auto reg = app::make_command_table();
  serve_window_commands(reg);
  auto a = testing::call_command(reg, app, "update_window_size", {{"sizeUpdate", {{"width", 810}, {"height", 610.5}, {"fixed", true}}}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_TRUE(same(main->size, {810, 610.5}));
  // The argument may also be an array, read in the order width, height, fixed.
  auto positional = testing::call_command(reg, app, "update_window_size", {{"sizeUpdate", {1000, 700, false}}});
  EXPECT_TRUE(positional.ok) << positional.text;
  EXPECT_EQ(held().free_width, 1000);

  auto missing = testing::call_command(reg, app, "update_window_size", {{"sizeUpdate", {{"width", 1}, {"height", 2}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "invalid args `sizeUpdate` for command `update_window_size`: missing field `fixed`");
  // A number sent as a string is refused, not converted, even when its text is a valid number.
  auto wrong = testing::call_command(reg, app, "update_window_size", {{"sizeUpdate", {{"width", "800"}, {"height", 2}, {"fixed", true}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.text.starts_with("invalid args `sizeUpdate` for command `update_window_size`: invalid type: string")) << wrong.text;
  EXPECT_EQ(held().free_width, 1000);  // rejected before anything changed

  auto c = testing::call_command(reg, app, "apply_window_constraints");
  EXPECT_EQ(c.text, "null");
}

}  // namespace
}  // namespace tv::ui::main_window
