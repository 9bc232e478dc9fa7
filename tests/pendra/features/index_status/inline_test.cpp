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
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

TEST_F(Inline, NestedProjectsAndRegularFolders) {
  auto root = dir / "root";
  for (auto sub : {".vscode", "node_modules", "app/.git", "docs", "lib/.git", "dist"}) stdfs::create_directories(root / sub);
  std::ofstream(root / "README.md") << "x";
  stdfs::create_directory_symlink(root / "docs", root / "linked");

  auto r = get_ostrel_project_with_nested(root.string(), exclude_patterns(config::load_standalone_config()));
  ASSERT_TRUE(r) << r.error();
  const auto& v = *r;
  EXPECT_EQ(v["root_status"]["project_root"], stdfs::canonical(root).string());
  EXPECT_EQ(v["root_status"]["status"], "idle");
  ASSERT_EQ(v["nested_projects"].size(), 2u);
  EXPECT_EQ(v["nested_projects"][0]["relative_path"], "app");
  EXPECT_EQ(v["nested_projects"][0]["absolute_path"], (root / "app").string());
  EXPECT_EQ(v["nested_projects"][0]["is_git_repo"], true);
  EXPECT_EQ(v["nested_projects"][0]["file_count"], 0);
  EXPECT_EQ(v["nested_projects"][0]["index_status"]["project_root"], (root / "app").string());
  EXPECT_EQ(v["nested_projects"][1]["relative_path"], "lib");
  // Default exclusions drop node_modules and dist; hidden folders always go; links are followed.
  EXPECT_EQ(v["regular_directories"], (json::Json{"docs", "linked"}));

  auto none = get_ostrel_project_with_nested(root.string(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["regular_directories"], (json::Json{"dist", "docs", "linked", "node_modules"}));

  // An empty configured list means no exclusion at all, a missing one the defaults.
  config::AppConfig c;
  c.mcp_config.ostrel_exclude_patterns = std::vector<std::string>{};
  EXPECT_FALSE(exclude_patterns(c));
  c.mcp_config.ostrel_exclude_patterns = std::vector<std::string>{"d*"};
  EXPECT_EQ(exclude_patterns(c), (std::vector<std::string>{"d*"}));
  EXPECT_EQ(exclude_patterns(std::unexpected(std::string("bad"))).value().size(), 4u);
}

TEST_F(Inline, NestedRejectsWhatIsNoFolder) {
  auto file = write("f.txt", "x");
  auto a = call("get_ostrel_project_with_nested", {{"projectRootPath", file}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "项目根目录不存在: " + file);
  auto b = call("get_ostrel_project_with_nested", {{"projectRootPath", (dir / "nope").string()}});
  EXPECT_EQ(b.text, "项目根目录不存在: " + (dir / "nope").string());
}

TEST_F(Inline, DirectoryCheckFollowsLinks) {
  stdfs::create_directories(dir / "d");
  stdfs::create_directory_symlink(dir / "d", dir / "l");
  auto file = write("f", "x");
  const std::pair<std::string, bool> cases[] = {
      {(dir / "d").string(), true}, {(dir / "l").string(), true}, {file, false}, {(dir / "missing").string(), false}};
  for (auto& [p, expected] : cases) EXPECT_EQ(call("check_directory_exists", {{"directoryPath", p}}).value(), expected) << p;
}

TEST_F(Inline, IndexStateOfThisBuild) {
  auto s = call("get_ostrel_index_status", {{"projectRootPath", "C:\\work\\app"}}).value();
  EXPECT_EQ(s, fresh_index_status("C:/work/app"));
  EXPECT_EQ(s["recent_indexed_files"], json::Json::array());
  EXPECT_EQ(call("get_all_ostrel_index_status").value(), (json::Json{{"projects", json::Json::object()}}));
}

TEST_F(Inline, IconCacheAndIconSettings) {
  EXPECT_EQ(call("get_icon_cache_stats").value(),
            (json::Json{{"total_entries", 0}, {"valid_entries", 0}, {"expired_entries", 0},
                        {"cache_expiry_minutes", 30}, {"memory_usage_bytes", nullptr}}));
  EXPECT_EQ(call("clear_icon_cache", {{"request", json::Json::object()}}).value(),
            (json::Json{{"cleared_count", 0}, {"remaining_count", 0}}));
  auto bad = call("clear_icon_cache", {{"request", {{"expired_only", "yes"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.starts_with("invalid args `request` for command `clear_icon_cache`: invalid type"));

  EXPECT_EQ(call("get_icon_config").value(),
            (json::Json{{"default_save_path", "assets/icons"}, {"default_format", "svg"}, {"default_png_size", 64},
                        {"cache_expiry_minutes", 30}}));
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
  const Case cases[] = {
      {{}, json::Json::object()},
      {{.kind = Kind::Request, .request_file = "/t/r.json"}, {{"mcp_request", "/t/r.json"}}},
      {{.kind = Kind::Cli, .cli_request = json::Json::array({1})}, {{"cli_mode", true}, {"cli_request", {1}}}},
      {{.kind = Kind::IconPicker, .icon = {"", "line", "", ""}}, {{"icon_mode", true}, {"icon_style", "line"}}},
  };
  for (const auto& c : cases) {
    shell::FakeApp launched;
    launched.state().manage(std::make_shared<AppState>(c.mode));
    EXPECT_EQ(testing::call_command(reg, launched, "get_cli_args").value(), c.expected) << c.expected.dump();
  }

  const std::string missing = (dir / "none.json").string();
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
