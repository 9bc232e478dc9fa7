/*
 * Checks the commands behind the settings page by comparing up to three places: the command's
 * answer, the settings held in memory (held) and the file on disk (saved). A setter changes the
 * held settings, then writes the file, and for the always-on-top flag touches the window last; the
 * tests with forced failures pin that order. reload_config goes the other way, from the file into
 * memory, and sync_window_state carries the held flag on to the window. The size arithmetic is
 * also tested by itself, without a window.
 */
#include <thread>

#include "pendra/features/fixture.hpp"
#include "pendra/features/audio/audio.hpp"

namespace tv::ui {
namespace {

using testing::UiEnv;
namespace stdfs = std::filesystem;
using json::Json;

TEST_F(UiEnv, ThemeIsValidatedByteForByte) {
  // Neither case nor blanks are forgiven: a value that is nearly right is refused, not corrected.
  for (const char* bad : {"Dark", " dark", "", "light "}) {
    EXPECT_EQ(rejected("set_theme", {{"theme", bad}}), "无效的主题值，只支持 light、dark") << bad;
  }
  EXPECT_FALSE(stdfs::exists(config_file()));  // nothing was saved
  EXPECT_EQ(ok("set_theme", {{"theme", "light"}}), nullptr);
  EXPECT_EQ(ok("get_theme"), "light");
  EXPECT_EQ(saved()["ui_config"]["theme"], "light");

  // A value written by hand is answered as it stands.
  std::ofstream(config_file()) << R"({"ui_config":{"theme":"solarized"}})";
  // The check belongs to set_theme alone. Reloading lets through a theme that the setter would
  // refuse, so readers of the theme cannot count on one of the two names.
  EXPECT_EQ(ok("reload_config"), nullptr);
  EXPECT_EQ(ok("get_theme"), "solarized");
}

TEST_F(UiEnv, AlwaysOnTopStoresAppliesAndReportsTheWindow) {
  // No main window: stored, saved, success.
  EXPECT_EQ(ok("set_always_on_top", {{"enabled", false}}), nullptr);
  EXPECT_EQ(ok("get_always_on_top"), false);
  EXPECT_EQ(saved()["ui_config"]["always_on_top"], false);
  // Without a window there is nothing to apply, and that is a success too.
  EXPECT_EQ(ok("sync_window_state"), nullptr);

  auto window = app.add_window();
  // Starts from the opposite value, so that the flag can only become true through the command.
  window->always_on_top = false;
  EXPECT_EQ(ok("set_always_on_top", {{"enabled", true}}), nullptr);
  EXPECT_TRUE(window->always_on_top);

  // The failure stays in force for later calls: the setter and sync_window_state both run into it,
  // each with its own prefix in the text.
  window->fail("set_always_on_top", "refused");
  EXPECT_EQ(rejected("set_always_on_top", {{"enabled", false}}), "设置窗口置顶失败: refused");
  EXPECT_EQ(saved()["ui_config"]["always_on_top"], false);  // saved before the window refused
  EXPECT_EQ(rejected("sync_window_state"), "同步窗口状态失败: refused");
}

// A failed save stops the command before the window is touched, but the change in memory is not
// rolled back. Afterwards the held flag is false while the window is still on top.
TEST_F(UiEnv, FailedSaveKeepsTheChangeAndLeavesTheWindow) {
  auto window = app.add_window();
  window->always_on_top = true;
  break_saving();
  auto text = rejected("set_always_on_top", {{"enabled", false}});
  EXPECT_TRUE(text.starts_with("保存配置失败: ")) << text;
  EXPECT_TRUE(window->always_on_top);
  EXPECT_EQ(ok("get_always_on_top"), false);
  // The same holds for a setter that has no window part: the caller sees an error, yet the new
  // size is already in force.
  EXPECT_TRUE(rejected("set_font_size", {{"fontSize", "large"}}).starts_with("保存配置失败: "));
  EXPECT_EQ(held().ui_config.font_config.font_size, "large");
}

TEST_F(UiEnv, SyncWindowStateAppliesTheReloadedFlagWithoutWriting) {
  auto window = app.add_window();
  window->always_on_top = true;
  // Nothing has been saved in this test yet, so the settings folder may not exist.
  stdfs::create_directories(config_file().parent_path());
  const std::string by_hand = R"({"ui_config":{"always_on_top":false}})";
  std::ofstream(config_file()) << by_hand;
  EXPECT_EQ(ok("reload_config"), nullptr);
  EXPECT_EQ(ok("sync_window_state"), nullptr);
  EXPECT_FALSE(window->always_on_top);
  std::ifstream in(config_file());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Compared byte for byte: the file holds one field only, so any rewrite by the two commands
  // would show up as added defaults.
  EXPECT_EQ(text, by_hand);
}

TEST_F(UiEnv, WindowSettingsRules) {
  // Each row gives the settings sent and the result expected when starting from the defaults, a
  // free window with both pairs at 600 x 900. The command never rejects a row: a value it cannot
  // use is ignored and the old one stays.
  struct Case {
    const char* name;
    Json settings;
    bool fixed;
    double fixed_w, fixed_h, free_w, free_h;
  } cases[] = {
      {"only fixed_width, no upper bound", {{"fixed_width", 5000}}, false, 5000, 900, 600, 900},
      {"both, out of range: neither", {{"fixed_width", 5000}, {"fixed_height", 800}}, false, 600, 900, 600, 900},
      {"only fixed_width below 600", {{"fixed_width", 599}}, false, 600, 900, 600, 900},
      {"only fixed_height", {{"fixed_height", 401.5}}, false, 600, 401.5, 600, 900},
      {"both valid", {{"fixed_width", 800}, {"fixed_height", 700}}, false, 800, 700, 600, 900},
      {"free pair bounds included", {{"free_width", 4096}, {"free_height", 400}}, false, 600, 900, 4096, 400},
      {"mode then current pair", {{"fixed", true}, {"width", 800}, {"height", 600}}, true, 800, 600, 600, 900},
      {"current pair of the free mode", {{"width", 1000}, {"height", 1000}}, false, 600, 900, 1000, 1000},
      {"width without height", {{"width", 800}}, false, 600, 900, 600, 900},
      {"text is no number", {{"width", "800"}, {"height", 600}}, false, 600, 900, 600, 900},
      {"invalid current pair", {{"width", 500}, {"height", 600}}, false, 600, 900, 600, 900},
      {"fixed not a boolean", {{"fixed", 1}, {"width", 800}, {"height", 600}}, false, 600, 900, 800, 600},
      {"an array", Json::array({1, 2}), false, 600, 900, 600, 900},
      {"null", nullptr, false, 600, 900, 600, 900},
  };
  // A fixed width sent alone has a lower bound only, so 5000 is stored and 599 is not. Sent
  // together with a height, both must be in range or neither is taken, so 5000 x 800 changes
  // nothing. width and height go to the pair of the mode in force after "fixed" was applied: with
  // true, 800 x 600 lands in the fixed pair; with 1, which is no boolean, the mode stays free and
  // the free pair gets it.
  for (const auto& c : cases) {
    // Back to defaults and no file before each row; otherwise values of the previous row would
    // leak in, and the check for the file would prove nothing.
    state->config.replace(config::default_app_config());
    stdfs::remove(config_file());
    EXPECT_EQ(ok("set_window_settings", {{"windowSettings", c.settings}}), nullptr) << c.name;
    auto w = held().ui_config.window_config;
    EXPECT_EQ(w.fixed, c.fixed) << c.name;
    EXPECT_EQ(w.fixed_width, c.fixed_w) << c.name;
    EXPECT_EQ(w.fixed_height, c.fixed_h) << c.name;
    EXPECT_EQ(w.free_width, c.free_w) << c.name;
    EXPECT_EQ(w.free_height, c.free_h) << c.name;
    EXPECT_TRUE(stdfs::exists(config_file())) << c.name << ": the file is written even when nothing changed";
  }
  // Leaving the key out is an error, unlike the row above that passes null under it.
  EXPECT_NE(rejected("set_window_settings", Json::object()).find("missing required key windowSettings"), std::string::npos);
}

TEST_F(UiEnv, WindowSettingsReaders) {
  ok("set_window_settings", {{"windowSettings", {{"fixed", true}, {"fixed_width", 700}, {"fixed_height", 800},
                                                 {"free_width", 1000}, {"free_height", 1100}}}});
  // current_width and current_height repeat the pair of the active mode, here the fixed one with
  // 700 x 800.
  EXPECT_EQ(ok("get_window_settings"), Json::parse(R"({"fixed":true,"current_width":700.0,"current_height":800.0,
      "fixed_width":700.0,"fixed_height":800.0,"free_width":1000.0,"free_height":1100.0})"));
  // Reads the pair of the mode asked for, whichever mode is active; the window is in fixed mode
  // here.
  EXPECT_EQ(ok("get_window_settings_for_mode", {{"fixed", false}}), Json::parse(R"({"width":1000.0,"height":1100.0,"fixed":false})"));
  EXPECT_EQ(ok("get_window_settings_for_mode", {{"fixed", true}}), Json::parse(R"({"width":700.0,"height":800.0,"fixed":true})"));

  // This command replaces the whole window configuration instead of merging, so an empty object
  // brings back every default.
  EXPECT_EQ(ok("set_window_config", {{"windowConfig", Json::object()}}), nullptr);
  EXPECT_EQ(held().ui_config.window_config, config::WindowConfig{});
  // Unknown keys are dropped, and min_width 1 is stored without a range check, unlike the sizes in
  // set_window_settings.
  EXPECT_EQ(ok("set_window_config", {{"windowConfig", {{"min_width", 1}, {"fixed", true}, {"junk", 1}}}}), nullptr);
  EXPECT_EQ(ok("get_window_config"), Json::parse(R"({"auto_resize":true,"max_width":4096.0,"max_height":4096.0,
      "min_width":1.0,"min_height":400.0,"fixed":true,"fixed_width":600.0,"fixed_height":900.0,"free_width":600.0,
      "free_height":900.0})"));
  // A wrong type is rejected here, while set_window_settings quietly ignores it.
  EXPECT_TRUE(rejected("set_window_config", {{"windowConfig", {{"fixed", "yes"}}}}).starts_with("invalid args `windowConfig` for command `set_window_config`: "));
}

TEST_F(UiEnv, WindowConstraintsAreFixed) {
  // Compared as raw text, so that the order of the keys and the decimal point in 900.0, as against
  // the plain 300, are part of the check.
  auto a = call("get_window_constraints_cmd");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text,
            R"({"animation_duration_ms":300,"default_height":900.0,"default_width":600.0,"max_height":4096.0,)"
            R"("max_width":4096.0,"min_height":400.0,"min_width":600.0,"resize_step":50,"resize_throttle_ms":1000,)"
            R"("size_check_delay_ms":100,"size_update_delay_ms":500})");
}

// Physical pixels are divided by the scale, rounded and cut to the 32-bit range, and then clamped
// to 600..4096 by 400..4096. For 1100 x 700 at scale 2 this gives 550 x 350, clamped to 600 x 400.
// 1201 / 2 is 600.5 and becomes 601, while 1199 / 2 is 599.5 and becomes 600.
TEST(WindowSizeArithmetic, DivideRoundSaturateClamp) {
  struct Case {
    // pw and ph are the physical size, w and h the logical size before clamping, cw and ch the
    // size after it.
    std::uint32_t pw, ph;
    double scale;
    std::uint32_t w, h, cw, ch;
  } cases[] = {
      {1200, 1800, 2.0, 600, 900, 600, 900},
      {1100, 700, 2.0, 550, 350, 600, 400},
      {1201, 1801, 2.0, 601, 901, 601, 901},  // halves round away from zero
      {1199, 1799, 2.0, 600, 900, 600, 900},
      {900, 900, 1.5, 600, 600, 600, 600},
      {10000, 9000, 1.0, 10000, 9000, 4096, 4096},
      {1000, 1000, 0.0, 4294967295u, 4294967295u, 4096, 4096},  // scale 0: infinity saturates
      {0, 0, 0.0, 0, 0, 600, 400},                              // 0/0: nothing to measure
      {1000, 1000, -1.0, 0, 0, 600, 400},                       // negative results cut to 0
      {0, 0, 1.0, 0, 0, 600, 400},                              // a minimised window can report 0x0
  };
  for (const auto& c : cases) {
    auto m = measure_logical_size({c.pw, c.ph}, c.scale);
    EXPECT_EQ(m.width, c.w) << c.pw << "x" << c.ph << "@" << c.scale;
    EXPECT_EQ(m.height, c.h) << c.pw << "x" << c.ph << "@" << c.scale;
    EXPECT_EQ(m.clamped_width, c.cw) << c.pw << "x" << c.ph << "@" << c.scale;
    EXPECT_EQ(m.clamped_height, c.ch) << c.pw << "x" << c.ph << "@" << c.scale;
  }
}

TEST_F(UiEnv, CurrentWindowSizeFromTheWindow) {
  // No window has been added yet.
  EXPECT_EQ(rejected("get_current_window_size"), "无法获取当前窗口大小");
  auto window = app.add_window();
  // The fake takes its size in logical units and reports it multiplied by the scale.
  window->size = {600, 900};
  window->scale = 2.0;  // 1200 x 1800 physical
  EXPECT_EQ(ok("get_current_window_size"), Json::parse(R"({"width":600,"height":900})"));
  window->size = {550, 350};
  // The command answers the clamped size: 550 x 350 is raised to the minimum of 600 x 400.
  EXPECT_EQ(ok("get_current_window_size"), Json::parse(R"({"width":600,"height":400})"));

  window->fail("scale_factor", "gone");  // scale unknown: 1, so 1400 x 1000 physical stays as it is
  window->size = {700, 500};
  EXPECT_EQ(ok("get_current_window_size"), Json::parse(R"({"width":1400,"height":1000})"));
  window->fail("is_minimized", "unknown");  // the question failing is no minimised window
  EXPECT_TRUE(call("get_current_window_size").ok);

  // The new window takes the place of the first, so the failures set on that one no longer matter.
  auto w2 = app.add_window();
  w2->minimized = true;
  // A minimised window can report 0 x 0, which would be clamped to the minimum and look like a
  // real size, so the command refuses instead.
  EXPECT_EQ(rejected("get_current_window_size"), "窗口已最小化，跳过尺寸获取");
  w2->minimized = false;
  w2->fail("inner_size", "no size");
  // A size that cannot be read gives the same text as having no window.
  EXPECT_EQ(rejected("get_current_window_size"), "无法获取当前窗口大小");
}

TEST_F(UiEnv, FontSettings) {
  // "comic" is not among the offered families and is stored all the same: unlike the theme, the
  // family is not checked against a list.
  EXPECT_EQ(ok("set_font_family", {{"fontFamily", "comic"}}), nullptr);
  EXPECT_EQ(ok("set_font_size", {{"fontSize", "xlarge"}}), nullptr);
  // An empty family is kept as empty, not replaced by the default.
  EXPECT_EQ(ok("set_custom_font_family", {{"customFontFamily", ""}}), nullptr);
  EXPECT_EQ(ok("get_font_config"), Json::parse(R"({"font_family":"comic","font_size":"xlarge","custom_font_family":""})"));
  // Puts back all three fields and writes the file, as the comparison with saved shows.
  EXPECT_EQ(ok("reset_font_config"), nullptr);
  const Json defaults = Json::parse(
      R"({"font_family":"inter","font_size":"medium","custom_font_family":"Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif"})");
  EXPECT_EQ(ok("get_font_config"), defaults);
  EXPECT_EQ(saved()["ui_config"]["font_config"], defaults);

  auto families = ok("get_font_family_options");
  ASSERT_EQ(families.size(), 15u);
  EXPECT_EQ(families[0], Json::parse(R"({"id":"inter","name":"Inter","css_value":"Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif"})"));
  EXPECT_EQ(families[2]["name"], "系统默认");
  EXPECT_EQ(families[14], Json::parse(R"({"id":"custom","name":"自定义字体","css_value":""})"));
  // Taken as text to see that the scale of "medium" is written as 1.0 and not as 1.
  auto sizes = call("get_font_size_options");
  EXPECT_EQ(sizes.text,
            R"([{"id":"small","name":"小","scale":0.875},{"id":"medium","name":"中","scale":1.0},)"
            R"({"id":"large","name":"大","scale":1.125},{"id":"xlarge","name":"特大","scale":1.25}])");
}

TEST_F(UiEnv, FontFamilyOptionsAreTheFixedTableInOrder) {
  // The whole table is spelled out a second time, so a change to a name, a font list or the order
  // has to be made here as well.
  struct Row {
    const char* id;
    const char* name;
    const char* css;
  } rows[] = {
      {"inter", "Inter", "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif"},
      {"jetbrains-mono", "JetBrains Mono",
       "JetBrains Mono, 'SF Mono', Monaco, 'Cascadia Code', 'Roboto Mono', Consolas, 'Courier New', monospace"},
      {"system", "系统默认", "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif"},
      {"arial", "Arial", "Arial, 'Helvetica Neue', Helvetica, sans-serif"},
      {"helvetica", "Helvetica", "'Helvetica Neue', Helvetica, Arial, sans-serif"},
      {"times", "Times New Roman", "'Times New Roman', Times, serif"},
      {"georgia", "Georgia", "Georgia, 'Times New Roman', Times, serif"},
      {"courier", "Courier New", "'Courier New', Courier, monospace"},
      {"verdana", "Verdana", "Verdana, Geneva, sans-serif"},
      {"tahoma", "Tahoma", "Tahoma, Geneva, sans-serif"},
      {"microsoft-yahei", "微软雅黑", "'Microsoft YaHei', 'PingFang SC', 'Hiragino Sans GB', sans-serif"},
      {"pingfang", "苹方", "'PingFang SC', 'Microsoft YaHei', 'Hiragino Sans GB', sans-serif"},
      {"noto-sans-cjk", "思源黑体", "'Noto Sans CJK SC', 'Source Han Sans SC', 'Microsoft YaHei', sans-serif"},
      {"source-han-sans", "Source Han Sans", "'Source Han Sans SC', 'Noto Sans CJK SC', 'Microsoft YaHei', sans-serif"},
      {"custom", "自定义字体", ""},
  };
  auto families = ok("get_font_family_options");
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same count.
  ASSERT_EQ(families.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(families[i], (Json{{"id", rows[i].id}, {"name", rows[i].name}, {"css_value", rows[i].css}})) << rows[i].id;
  // Each call builds the list afresh: changing the stored font does not touch it.
  ok("set_custom_font_family", {{"customFontFamily", "Comic Sans MS"}});
  // The "custom" entry keeps its empty css_value even though a custom family is now stored.
  EXPECT_EQ(ok("get_font_family_options"), families);
}

TEST_F(UiEnv, ReplySettings) {
  // Sets two fields away from their defaults; the next call sends only the prompt, and both are
  // back at true and 1000. The configuration is replaced as a whole, so a caller that wants to
  // keep a field has to send it.
  ok("set_reply_config", {{"replyConfig", {{"enable_continue_reply", false}, {"auto_continue_threshold", 5}}}});
  EXPECT_EQ(ok("set_reply_config", {{"replyConfig", {{"continue_prompt", ""}}}}), nullptr);
  // An empty prompt is a value of its own; only a missing one gets the default text.
  EXPECT_EQ(ok("get_reply_config"), Json::parse(R"({"enable_continue_reply":true,"auto_continue_threshold":1000,"continue_prompt":""})"));
  EXPECT_EQ(ok("set_reply_config", {{"replyConfig", Json::object()}}), nullptr);
  EXPECT_EQ(saved()["reply_config"], Json::parse(R"({"enable_continue_reply":true,"auto_continue_threshold":1000,"continue_prompt":"请按照最佳实践继续"})"));

  ok("set_reply_config", {{"replyConfig", {{"auto_continue_threshold", 0}}}});
  // The threshold is an unsigned 32-bit number: 4294967296 is one more than it can hold. None of
  // the three is rounded or cut to fit.
  for (Json bad : {Json(-1), Json(1.5), Json(4294967296LL)})
    EXPECT_TRUE(rejected("set_reply_config", {{"replyConfig", {{"auto_continue_threshold", bad}}}})
                    .starts_with("invalid args `replyConfig` for command `set_reply_config`: "));
  // The 0 stored before is still there, which shows both that 0 is allowed and that a rejected
  // call changes nothing.
  EXPECT_EQ(held().reply_config.auto_continue_threshold, 0u);
  // The argument name must match exactly; "config" is not taken for replyConfig.
  EXPECT_EQ(rejected("set_reply_config", {{"config", Json::object()}}),
            "invalid args `replyConfig` for command `set_reply_config`: command set_reply_config missing required key replyConfig");
}

// Which of the 16 threads comes last is not fixed, so the file is compared with the held value and
// not with a certain name. If a setter changed memory and wrote the file in separate steps without
// holding others back, an older write could land last and the two would differ.
TEST_F(UiEnv, SettersAreSerialisedAndTheFileEndsWithTheLastChange) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([this, i] { EXPECT_TRUE(call("set_font_family", {{"fontFamily", "f" + std::to_string(i)}}).ok); });
  // All setters must be done before the file and the held settings are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(saved()["ui_config"]["font_config"]["font_family"], held().ui_config.font_config.font_family);
}

TEST_F(UiEnv, AppInfoAndConfigPath) {
  // The version is written out here, so this line has to follow it.
  EXPECT_EQ(ok("get_app_info"), "Tervane v0.4.8");
  auto path = ok("get_config_file_path").get<std::string>();
  // Before the first save there is no file to resolve, and the plain path is answered.
  EXPECT_EQ(path, (root / "config" / "tervane" / "config.json").string());
  // Creates the file; stdfs::canonical throws for a path that does not exist.
  ok("set_theme", {{"theme", "dark"}});
  EXPECT_EQ(ok("get_config_file_path"), stdfs::canonical(config_file()).string());
}

TEST_F(UiEnv, ReloadKeepsTheHeldSettingsOnFailure) {
  ok("set_theme", {{"theme", "light"}});
  stdfs::remove(config_file());
  // A missing file is no error on reload: the command succeeds and the held settings stay as they
  // were.
  EXPECT_EQ(ok("reload_config"), nullptr);
  EXPECT_EQ(ok("get_theme"), "light");
  std::ofstream(config_file()) << "{broken";
  // A file that cannot be parsed is reported, but again the held theme survives, so a typing error
  // in the file does not reset a running program.
  EXPECT_TRUE(rejected("reload_config").starts_with("重新加载配置失败: "));
  EXPECT_EQ(ok("get_theme"), "light");
}

TEST_F(UiEnv, OpenExternalUrlOnlyForWebAndMail) {
  // A stand-in opener that records its arguments, one per line.
  auto log = root / "opened";
  // Writes "end" after the arguments, so a log that ends with it is known to be complete.
  auto opener = root / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\necho end >> '"
                        << log.string() << "'\n";
  // The script needs the execute permission to be started as the opener.
  stdfs::permissions(opener, stdfs::perms::owner_all);
  ::setenv(shell::kOpenerEnv, opener.c_str(), 1);

  // Local files, script links, other programs' schemes, a bare path, an empty text and a network
  // share are all refused with the same message.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "vscode://x", "/usr/bin/xterm", "", "smb://h/s"})
    EXPECT_EQ(rejected("open_external_url", {{"url", bad}}), "无法打开链接: 只支持 http、https 和 mailto 链接") << bad;
  // The opener creates the log with its first line, so no file means it has not written anything.
  EXPECT_FALSE(stdfs::exists(log));

  // Quotes, blanks, an ampersand and a semicolon would be split or run by a shell. The link must
  // reach the opener as one argument, which shows as a single line in the log.
  const std::string url = "https://example.com/a?x=1&y='2' \"3\";rm -rf ~";
  EXPECT_EQ(ok("open_external_url", {{"url", url}}), nullptr);
  // The command may return before the opener has written, so the test polls, for up to 100 times
  // 20 ms, or two seconds. This loop waits for the log to appear and the next one for it to be
  // complete.
  for (int i = 0; i < 100 && !stdfs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string text;
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.ends_with("end\n")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text, url + "\nend\n");
  ::unsetenv(shell::kOpenerEnv);
}

}  // namespace
TEST_F(UiEnv, SoundSettingsTheStartUpReadsComeFromTheSettingsFile) {
  // The audio commands are added to the registry here, before the first call to one of them.
  pendra::audio::serve_audio_commands(reg);
  // Nothing has been loaded yet, so the answer is the built-in default.
  EXPECT_EQ(ok("get_audio_notification_enabled"), config::AppConfig{}.audio_config.notification_enabled);
  stdfs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << R"({"audio_config":{"notification_enabled":false,"custom_url":"https://127.0.0.1/ding.mp3"}})";
  ok("reload_config");
  // Both values now come from the file, which reload_config has read into the held settings.
  EXPECT_EQ(ok("get_audio_notification_enabled"), false);
  EXPECT_EQ(ok("get_audio_url"), "https://127.0.0.1/ding.mp3");
}

}  // namespace tv::ui
