// The page's watch commands through pendra's dispatcher, against the process-wide registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/watching/watching.hpp"
#include "pendra/features/window/call.hpp"
#include "shell/fake.hpp"

namespace tv::app::watching {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

// The application, its state and the command table are new for each test, but the watcher registry
// belongs to the process. A watch left running would therefore show up in the next test's list,
// which is why TearDown stops them.
struct WatchCommands : ::testing::Test {
  stdfs::path dir, project;
  shell::FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CommandRegistry reg = make_command_table();

  void SetUp() override {
    dir = stdfs::temp_directory_path() / ("tv-watching-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    project = dir / "project";
    stdfs::create_directories(project);
    stdfs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The commands and the test share this one state object, so a test can change a setting in
    // memory without going through a command or the file.
    app.state().manage(state);
    serve_watch_commands(reg);
  }
  void TearDown() override {
    // The order matters: first no watcher can start another run, then the runs already under way
    // get up to ten seconds to end, and only then is the folder they read removed.
    mcp::tools::ostrel::watcher::watcher_manager().stop_all_watchers();
    (void)mcp::tools::ostrel::wait_background_runs(10s);
    stdfs::remove_all(dir);
  }
  testing::Answer call(const std::string& name, Json args = Json::object()) {
    return testing::call_command(reg, app, name, std::move(args));
  }
  Json saved() {
    std::ifstream in(dir / "config/tervane/config.json");
    // With exceptions switched off, a missing or malformed file gives a discarded value instead of
    // throwing from the parse.
    return Json::parse(in, nullptr, false);
  }
  // The suffix lets a test name the same folder in another spelling, such as with a slash at the
  // end.
  Json at_project(const std::string& suffix = "") { return Json{{"projectRootPath", project.string() + suffix}}; }
};

TEST_F(WatchCommands, SwitchIsSavedAndGatesNewWatchesOnly) {
  auto off = call("set_auto_index_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.text, "null");
  EXPECT_EQ(saved()["mcp_config"]["ostrel_auto_index_enabled"], false);
  EXPECT_EQ(call("get_auto_index_enabled").value(), false);
  EXPECT_EQ(call("start_project_watching", at_project()).text, "null");  // skipped, not refused
  EXPECT_EQ(call("is_project_watching", at_project()).value(), false);

  ASSERT_TRUE(call("set_auto_index_enabled", {{"enabled", true}}).ok);
  EXPECT_EQ(saved()["mcp_config"]["ostrel_auto_index_enabled"], true);
  // Started with a slash at the end but asked for without one: both spellings must lead to the
  // same watch, which is listed under its canonical path. The stop below crosses the spellings
  // again.
  EXPECT_EQ(call("start_project_watching", at_project("/")).text, "null");
  EXPECT_EQ(call("is_project_watching", at_project()).value(), true);
  EXPECT_EQ(call("get_watching_projects").value(), Json::array({stdfs::canonical(project).string()}));

  // Off again: the running watch stays.
  ASSERT_TRUE(call("set_auto_index_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(call("is_project_watching", at_project()).value(), true);

  EXPECT_EQ(call("stop_project_watching", at_project("/")).text, "null");
  EXPECT_EQ(call("is_project_watching", at_project()).value(), false);
  EXPECT_EQ(call("stop_project_watching", at_project()).text, "null");  // not watched: no error
  EXPECT_EQ(call("stop_all_watching").text, "null");
  EXPECT_EQ(call("get_watching_projects").value(), Json::array());
}

TEST_F(WatchCommands, StartRefusalsCarryTheirCause) {
  // The switch has to be on, since with it off a start is skipped and answers as a success, and no
  // refusal would be seen.
  ASSERT_TRUE(call("set_auto_index_enabled", {{"enabled", true}}).ok);
  auto missing = call("start_project_watching", {{"projectRootPath", (dir / "gone").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "启动监听失败: No such file or directory (os error 2)");

  // The switch was saved successfully just before, so this refusal shows that a start reads the
  // settings file again instead of relying on what is in memory.
  std::ofstream(dir / "config/tervane/config.json") << "{ not json";
  auto unreadable = call("start_project_watching", at_project());
  EXPECT_FALSE(unreadable.ok);
  EXPECT_TRUE(unreadable.text.starts_with("获取 ostrel 配置失败: 读取配置文件失败: ")) << unreadable.text;
  EXPECT_EQ(call("get_watching_projects").value(), Json::array());
}

// The settings come from two places: the service address, token and file extensions are put in the
// file, while the debounce is changed in the held state.
TEST_F(WatchCommands, WatchUsesTheSavedDebounceAndRunsAgainstTheService) {
  fakes::FakeOstrel fake;
  ASSERT_TRUE(call("set_auto_index_enabled", {{"enabled", true}}).ok);  // saves the held settings: first
  stdfs::create_directories(dir / "config/tervane");
  std::ofstream(dir / "config/tervane/config.json")
      << Json{{"mcp_config", {{"ostrel_base_url", fake.base_url()}, {"ostrel_token", "tok"},
                              {"ostrel_text_extensions", {".rs"}}}}}.dump();
  // Only the setting the program holds counts; the default three minutes would never fire here.
  state->config.with([](config::AppConfig& c) { c.mcp_config.ostrel_watch_debounce_ms = 300; });
  ASSERT_EQ(call("start_project_watching", at_project()).text, "null");
  // Written after the watch has started, so it is the change event that leads to the upload. Its
  // extension is the one allowed in the file above.
  std::ofstream(project / "main.rs") << "fn main() {}\n";
  // Polls for up to five seconds (500 times 10 ms), well over the debounce of 300 ms, and stops at
  // the first upload.
  for (int i = 0; i < 500 && fake.count("/batch-upload") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake.count("/batch-upload"), 1u);
}

}  // namespace
}  // namespace tv::app::watching
