// The tool switch commands through the page's command table, with a private config folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "pendra/commands/registry.hpp"
#include "pendra/features/tool_switches/tool_switches.hpp"
#include "shell/fake.hpp"

namespace tv::mcp::commands {
namespace {

namespace stdfs = std::filesystem;
using json::Json;

// Gives each test its own root folder, fake app, state and command table. Tests reach the commands
// through call() and its two wrappers, ok() and rejected(), and reach the config behind them
// through state or the file on disk.
struct ToolSwitches : ::testing::Test {
  stdfs::path root;
  shell::FakeApp app;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  app::CommandRegistry reg = app::make_command_table();

  void SetUp() override {
    // Taken once: later tests point TMPDIR at folders that are gone.
    static const stdfs::path base = stdfs::temp_directory_path();
    // The process id keeps parallel runs of the binary apart, and the test name keeps the tests of
    // one run apart.
    root = base /
           ("tv-mcp-commands-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    // Leftovers are removed first, then the folders are made, so each variable set below names a
    // folder that exists and is empty.
    for (const char* d : {"home", "config", "data", "tmp"}) stdfs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // The app shares this pointer with the fixture, so hold() changes the config the commands read
    // and snapshot() sees what they wrote.
    app.state().manage(state);
    serve_mcp_commands(reg);
  }
  void TearDown() override { stdfs::remove_all(root); }

  // Sends one command and blocks until its reply comes, for up to 20 seconds, giving back the
  // success flag and the raw reply text. The reply lambda holds the local promise by reference, so
  // the reply has to arrive before this function returns.
  std::pair<bool, std::string> call(const std::string& name, Json args = Json::object()) {
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    shell::CommandCall c;
    c.name = name;
    c.payload.value = std::move(args);
    c.window_label = "main";
    c.reply = shell::Reply([&promise](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
    // True here means the call was taken, not that it succeeded: rejected() passes through the
    // same check.
    EXPECT_TRUE(app::dispatch_command(reg, app, c)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }
  // For commands that must succeed. The reply has to be JSON, so a command without a result
  // answers null and the tests compare it with nullptr.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto [good, text] = call(name, std::move(args));
    EXPECT_TRUE(good) << name << ": " << text;
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
  }
  // For commands that must fail. The text is returned unparsed because errors arrive as plain
  // messages, not as JSON.
  std::string rejected(const std::string& name, Json args = Json::object()) {
    auto [good, text] = call(name, std::move(args));
    EXPECT_FALSE(good) << name << " resolved with " << text;
    return text;
  }
  std::vector<std::string> order() {
    std::vector<std::string> ids;
    for (const auto& card : ok("get_mcp_tools_config")) ids.push_back(card["id"].get<std::string>());
    return ids;
  }
  // Replaces the whole switch map in memory without going through the set command, so no key of an
  // earlier hold() survives.
  void hold(std::map<std::string, bool> tools) {
    state->config.with([&](config::AppConfig& c) { c.mcp_config.tools = std::move(tools); });
  }
  stdfs::path config_file() const { return root / "config" / "tervane" / "config.json"; }
  // Reads the file afresh on each call, so it shows what was really saved and not what is in
  // memory. A missing file reads as empty text, which fails the parse check and yields null.
  Json saved_tools() const {
    std::ifstream in(config_file());
    std::stringstream s;
    s << in.rdbuf();
    auto v = json::parse(s.str());
    EXPECT_TRUE(v) << s.str();
    return v ? (*v)["mcp_config"]["tools"] : Json();
  }
};

using Ids = std::vector<std::string>;

// Cards that are on come first and cards that are off follow, each group keeping the catalogue
// order narv, ji, sou, context7, uiux, enhance, icon. A key absent from the map counts with its
// default.
TEST_F(ToolSwitches, CardOrderFollowsTheSwitchesStably) {
  struct Case {
    const char* what;
    std::map<std::string, bool> tools;
    Ids expected;
  };
  // Traced for "ji off, sou on": icon is absent and defaults to on, so the on group is narv, sou,
  // context7, uiux, icon, and the off group is ji, enhance.
  const std::vector<Case> cases = {
      {"empty map: catalogue defaults", {}, {"narv", "ji", "context7", "uiux", "icon", "sou", "enhance"}},
      {"default switches", config::default_mcp_tools(), {"narv", "ji", "context7", "uiux", "icon", "sou", "enhance"}},
      {"ji off, sou on",
       {{"narv", true}, {"ji", false}, {"sou", true}, {"context7", true}, {"uiux", true}, {"enhance", false}},
       {"narv", "sou", "context7", "uiux", "icon", "ji", "enhance"}},
      {"icon off",
       [] {
         // The default map has no icon key, so this adds a seventh entry instead of changing one.
         auto t = config::default_mcp_tools();
         t["icon"] = false;
         return t;
       }(),
       {"narv", "ji", "context7", "uiux", "sou", "enhance", "icon"}},
      {"all off",
       {{"narv", false}, {"ji", false}, {"sou", false}, {"context7", false}, {"uiux", false}, {"enhance", false},
        {"icon", false}},
       {"narv", "ji", "sou", "context7", "uiux", "enhance", "icon"}},
      {"unknown keys never listed", {{"foo", true}, {"bar", false}},
       {"narv", "ji", "context7", "uiux", "icon", "sou", "enhance"}},
  };
  for (const auto& c : cases) {
    hold(c.tools);
    EXPECT_EQ(order(), c.expected) << c.what;
  }
  // With everything off narv is still first, and still off.
  hold({{"narv", false}});
  // narv is off here and drops into the off group, so an enabled card leads.
  EXPECT_EQ(ok("get_mcp_tools_config")[0]["enabled"], true);  // only narv given: others at defaults
  // All seven keys are spelled out because an absent one falls back to its default: without icon,
  // that card would be on and would move in front of narv.
  hold({{"narv", false}, {"ji", false}, {"sou", false}, {"context7", false}, {"uiux", false}, {"enhance", false},
        {"icon", false}});
  auto first = ok("get_mcp_tools_config")[0];
  EXPECT_EQ(first["id"], "narv");
  EXPECT_EQ(first["enabled"], false);
}

// Compares one card in full and samples the others, then checks the rules that hold across the
// catalogue.
TEST_F(ToolSwitches, CardsCarryTheCatalogueFields) {
  auto cards = ok("get_mcp_tools_config");
  ASSERT_EQ(cards.size(), 7u);
  std::map<std::string, Json> by_id;
  // Keyed by id so that the checks below do not depend on the card order.
  for (const auto& c : cards) by_id[c["id"].get<std::string>()] = c;
  // The whole object is compared, so an added, dropped or renamed field fails here too.
  EXPECT_EQ(by_id["narv"], (Json{{"id", "narv"},
                                  {"name", "Tervane"},
                                  {"description", "智能代码审查交互工具，支持预定义选项、自由文本输入和图片上传"},
                                  {"enabled", true},
                                  {"can_disable", false},
                                  {"icon", "i-carbon-chat text-lg text-blue-600 dark:text-blue-400"},
                                  {"icon_bg", "bg-blue-100 dark:bg-blue-900"},
                                  {"dark_icon_bg", "dark:bg-blue-800"},
                                  {"has_config", false}}));
  // ji's icon is purple on a green box.
  EXPECT_EQ(by_id["ji"]["icon"], "i-carbon-data-base text-lg text-purple-600 dark:text-purple-400");
  EXPECT_EQ(by_id["ji"]["icon_bg"], "bg-green-100 dark:bg-green-900");
  EXPECT_EQ(by_id["uiux"]["has_config"], false);
  EXPECT_EQ(by_id["uiux"]["can_disable"], true);
  EXPECT_EQ(by_id["context7"]["name"], "Context7 文档查询");
  EXPECT_EQ(by_id["icon"]["description"], "搜索和管理 Iconfont 图标库，支持预览、复制 SVG 和下载到项目");
  // narv alone cannot be disabled, narv and uiux alone have no config, and each card has exactly
  // nine fields.
  for (const auto& [id, c] : by_id) {
    EXPECT_EQ(c["can_disable"], id != "narv") << id;
    EXPECT_EQ(c["has_config"], id != "narv" && id != "uiux") << id;
    EXPECT_EQ(c.size(), 9u) << id;
  }
}

TEST_F(ToolSwitches, SetStoresAnyKeyAndRefusesOnlyNarvOff) {
  EXPECT_EQ(rejected("set_mcp_tool_enabled", {{"toolId", "narv"}, {"enabled", false}}), "Tervane工具是必需的，无法禁用");
  // The refusal comes before any change: no file is written and memory still holds the defaults.
  // This has to be checked before the first successful set below, which creates the file.
  EXPECT_FALSE(stdfs::exists(config_file()));
  EXPECT_EQ(state->config.snapshot().mcp_config.tools, config::default_mcp_tools());

  EXPECT_EQ(ok("set_mcp_tool_enabled", {{"toolId", "narv"}, {"enabled", true}}), nullptr);
  EXPECT_EQ(saved_tools()["narv"], true);

  EXPECT_EQ(ok("set_mcp_tool_enabled", {{"toolId", "ji"}, {"enabled", false}}), nullptr);
  EXPECT_EQ(saved_tools()["ji"], false);
  // ji leads the off group, ahead of sou, because it comes earlier in the catalogue.
  EXPECT_EQ(order(), (Ids{"narv", "context7", "uiux", "icon", "ji", "sou", "enhance"}));

  // Not checked against the catalogue: stored, shown in the raw map, absent from the cards.
  EXPECT_EQ(ok("set_mcp_tool_enabled", {{"toolId", "foo"}, {"enabled", true}}), nullptr);
  EXPECT_EQ(saved_tools()["foo"], true);
  EXPECT_EQ(ok("get_mcp_tools_status")["foo"], true);
  EXPECT_EQ(ok("get_mcp_tools_config").size(), 7u);
  // "Narv" is a different key: switching it off is allowed.
  EXPECT_EQ(ok("set_mcp_tool_enabled", {{"toolId", "Narv"}, {"enabled", false}}), nullptr);

  // Bad argument kinds are refused by the table before the command runs.
  EXPECT_NE(rejected("set_mcp_tool_enabled", {{"toolId", "ji"}, {"enabled", "no"}}).find("invalid args"),
            std::string::npos);
  // A missing key is reported by name, unlike the wrong kind above.
  EXPECT_NE(rejected("set_mcp_tool_enabled", {{"toolId", "ji"}}).find("missing required key enabled"),
            std::string::npos);
}

TEST_F(ToolSwitches, ResetWritesTheSixDefaultKeys) {
  // Differs from the defaults in both directions and adds two keys they lack, so the reset has to
  // flip ji and sou and also drop icon and foo.
  hold({{"icon", false}, {"foo", true}, {"ji", false}, {"sou", true}});
  EXPECT_EQ(ok("reset_mcp_tools_config"), nullptr);
  auto status = ok("get_mcp_tools_status");
  EXPECT_EQ(status, (Json{{"narv", true}, {"ji", true}, {"sou", false}, {"context7", true}, {"uiux", true},
                          {"enhance", false}}));
  EXPECT_FALSE(status.contains("icon"));
  EXPECT_EQ(saved_tools(), status);
  for (const auto& card : ok("get_mcp_tools_config"))
    if (card["id"] == "icon") {
      // Without a stored key the icon card still reports on, from its catalogue default.
      EXPECT_EQ(card["enabled"], true);
    }
}

TEST_F(ToolSwitches, StatusIsTheRawMap) {
  hold({});
  // An empty map stays empty here, while the cards would fill in defaults.
  EXPECT_EQ(ok("get_mcp_tools_status"), Json::object());
  hold({{"sou", true}});
  EXPECT_EQ(ok("get_mcp_tools_status"), (Json{{"sou", true}}));
}

TEST_F(ToolSwitches, FailedSaveKeepsTheChangeInMemory) {
  // A folder at the file's own path makes the write fail while the rest of the config tree stays
  // usable.
  stdfs::create_directories(config_file());  // a folder where the file should be
  auto text = rejected("set_mcp_tool_enabled", {{"toolId", "sou"}, {"enabled", true}});
  // rfind with position 0 tests for a prefix. What follows the colon is left open.
  EXPECT_EQ(text.rfind("保存配置失败: ", 0), 0u) << text;
  EXPECT_EQ(state->config.snapshot().mcp_config.tools.at("sou"), true);
  // sou is now on and takes its catalogue place after ji, so the cards follow memory although
  // nothing was saved.
  EXPECT_EQ(order(), (Ids{"narv", "ji", "sou", "context7", "uiux", "icon", "enhance"}));

  text = rejected("reset_mcp_tools_config");
  EXPECT_EQ(text.rfind("保存配置失败: ", 0), 0u) << text;
  // The reset behaves like the set: the call fails, yet memory already holds the defaults.
  EXPECT_EQ(state->config.snapshot().mcp_config.tools, config::default_mcp_tools());
}

// The browser tests answer the page from a fixture; it must be what the command says.
TEST_F(ToolSwitches, BrowserFixtureIsTheDefaultAnswer) {
  const char* src = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(stdfs::path(src) / "frontend/tests/e2e/fixtures/commands.json");
  std::stringstream s;
  s << in.rdbuf();
  auto fixtures = json::parse(s.str());
  ASSERT_TRUE(fixtures);
  // The state is fresh, so the fixture has to match the default switches. A change to a catalogue
  // text, to the order or to a default needs the same change in the fixture file.
  EXPECT_EQ((*fixtures)["get_mcp_tools_config"], ok("get_mcp_tools_config"));
}

}  // namespace
}  // namespace tv::mcp::commands
