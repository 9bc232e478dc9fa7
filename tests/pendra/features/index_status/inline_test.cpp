/*
 * Calls the icon and start-up commands by name through a command table and compares the JSON or
 * the error text that comes back. Before the commands are registered, each test gets a fresh
 * directory that serves as home, config, data and temp location. The state object is shared
 * between the app and the test, so a test can change a setting in place and see how the next call
 * answers it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pendra/features/request/request.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/index_status/index_status.hpp"
#include "shell/fake.hpp"
#include "pendra/features/window/call.hpp"

namespace tv::app::inline_commands {
namespace {

namespace stdfs = std::filesystem;

struct Inline : ::testing::Test {
  stdfs::path dir;
  shell::FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CommandRegistry reg = make_command_table();
  void SetUp() override {
    // Read once per process, because the code below points TMPDIR at the test's own directory. A
    // second read would start from a directory that TearDown has already removed.
    static const stdfs::path base = stdfs::temp_directory_path();
    dir = base / ("tv-inline-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    app.state().manage(state);
    serve_request_commands(reg);
    serve_inline_commands(reg);
  }
  void TearDown() override { stdfs::remove_all(dir); }
  testing::Answer call(const std::string& name, json::Json args = json::Json::object()) {
    return testing::call_command(reg, app, name, std::move(args));
  }
  std::string write(const std::string& name, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // path is returned. Binary mode keeps "\r\n" and single bytes as given.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

TEST_F(Inline, IconCacheAndIconSettings) {
  EXPECT_EQ(call("get_icon_cache_stats").value(),
            (json::Json{{"total_entries", 0}, {"valid_entries", 0}, {"expired_entries", 0},
                        {"cache_expiry_minutes", 30}, {"memory_usage_bytes", nullptr}}));
  EXPECT_EQ(call("clear_icon_cache", {{"request", json::Json::object()}}).value(),
            (json::Json{{"cleared_count", 0}, {"remaining_count", 0}}));
  // A string is no boolean, so the call is refused while its arguments are read.
  auto bad = call("clear_icon_cache", {{"request", {{"expired_only", "yes"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.starts_with("invalid args `request` for command `clear_icon_cache`: invalid type"));

  EXPECT_EQ(call("get_icon_config").value(),
            (json::Json{{"default_save_path", "assets/icons"}, {"default_format", "svg"}, {"default_png_size", 64},
                        {"cache_expiry_minutes", 30}}));
  // Only the exact lower-case names pass. "PNG", "gif" and an unset format are all answered as
  // "svg".
  const std::pair<std::optional<std::string>, std::string> formats[] = {
      {"png", "png"}, {"both", "both"}, {"svg", "svg"}, {"PNG", "svg"}, {"gif", "svg"}, {std::nullopt, "svg"}};
  for (auto& [stored, answered] : formats) {
    state->config.with([&](config::AppConfig& c) {
      c.mcp_config.icon_default_format = stored;
      c.mcp_config.icon_default_save_path = "icons";
      c.mcp_config.icon_default_png_size = 128;
      c.mcp_config.icon_cache_expiry_minutes = 5;
    });
    EXPECT_EQ(call("get_icon_config").value(),
              (json::Json{{"default_save_path", "icons"}, {"default_format", answered}, {"default_png_size", 128},
                          {"cache_expiry_minutes", 5}}));
  }
}

TEST_F(Inline, PopupStartUpCommands) {
  using Kind = LaunchMode::Kind;
  struct Case {
    LaunchMode mode;
    json::Json expected;
  };
  // Values that are not set are left out of the answer: the default mode gives {}, and the icon
  // row with three empty strings gives just the mode and the style.
  const Case cases[] = {
      {{}, json::Json::object()},
      {{.kind = Kind::Request, .request_file = "/t/r.json"}, {{"mcp_request", "/t/r.json"}}},
      {{.kind = Kind::Cli, .cli_request = json::Json::array({1})}, {{"cli_mode", true}, {"cli_request", {1}}}},
      {{.kind = Kind::IconPicker, .icon = {"", "line", "", ""}}, {{"icon_mode", true}, {"icon_style", "line"}}},
  };
  for (const auto& c : cases) {
    shell::FakeApp launched;
    // The launch mode goes in through the AppState constructor, so each case needs an app and a
    // state of its own, while the command table is reused.
    launched.state().manage(std::make_shared<AppState>(c.mode));
    EXPECT_EQ(testing::call_command(reg, launched, "get_cli_args").value(), c.expected) << c.expected.dump();
  }

  const std::string missing = (dir / "none.json").string();
  // The file passes several stages, each with its own message: it must exist, be readable as UTF-8
  // (a lone \xe9 is not), hold more than blanks, and be exactly one JSON value, which "{} {}" is
  // not.
  const std::tuple<std::string, bool, std::string> files[] = {
      {write("ok.json", "\n[1, 2]\n"), true, "[1,2]"},
      {missing, false, "文件不存在: " + missing},
      {write("blank.json", " \r\n\t "), false, "文件内容为空"},
      {write("latin.json", "{\"m\":\"caf\xe9\"}"), false, "读取文件失败: "},
      {write("two.json", "{} {}"), false, "解析JSON失败: "},
      {write("text.json", "hello"), false, "解析JSON失败: "},
  };
  for (auto& [path, ok, text] : files) {
    auto a = call("read_mcp_request", {{"filePath", path}});
    EXPECT_EQ(a.ok, ok) << path;
    if (ok) EXPECT_EQ(a.value().dump(), text);
    else EXPECT_TRUE(a.text.starts_with(text)) << a.text;
  }
  EXPECT_EQ(call("get_platform_info").value(), "linux");
}

}  // namespace
}  // namespace tv::app::inline_commands
