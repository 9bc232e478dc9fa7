/*
 * Covers what pendra works with once the command line is settled: the launch mode as a JSON
 * object, reading a request file, and the two ways to end the application. Launch modes come from
 * a real run_cli call whose window step only records, so parsing and conversion are checked
 * together. The exit tests use FakeApp, which notes the status instead of ending the process, and
 * the failure command is looked up and run through the command table with a recorded reply.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "pendra/cli.hpp"
#include "pendra/features/exit/exit.hpp"
#include "pendra/features/request/request.hpp"
#include "pendra/commands/registry.hpp"
#include "shell/fake.hpp"

namespace tv::app {
namespace {

namespace stdfs = std::filesystem;

// Has to be created inside a running test, because the directory is named after the current one.
// The process id keeps parallel runs apart, and anything left under the same name is removed
// first.
struct TempDir {
  stdfs::path path;
  TempDir() {
    path = stdfs::temp_directory_path() / ("tv-app-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(path);
    stdfs::create_directories(path);
  }
  ~TempDir() { stdfs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    // Binary mode keeps the bytes exactly as given, and the temporary stream is closed before the
    // path is returned, so the file can be read at once.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// The mode pendra would open its window with for these arguments; nothing when it would not.
std::optional<LaunchMode> launched(std::vector<std::string> args) {
  // Stays empty unless run_app is called. The arguments must include the program name, as run_cli
  // expects it in first place.
  std::optional<LaunchMode> mode;
  CliEnv env;
  env.out = env.err = [](std::string_view) {};
  env.load_settings = [] { return config::default_app_config(); };
  env.run_app = [&](const LaunchMode& m) { mode = m; };
  run_cli(args, env);
  return mode;
}

TEST(GetCliArgs, EmptyForTheSettingsApplication) {
  EXPECT_EQ(cli_args_object(LaunchMode{}), json::Json::object());
  auto settings = launched({"pendra"});
  ASSERT_TRUE(settings);
  EXPECT_EQ(cli_args_object(*settings), json::Json::object());
  EXPECT_FALSE(launched({"pendra", "--mcp-request"}));  // no file: usage, no window
}

TEST(GetCliArgs, McpRequestFromTheThirdArgument) {
  auto mode = launched({"pendra", "--mcp-request", "/tmp/r.json", "x"});
  ASSERT_TRUE(mode);
  EXPECT_EQ(cli_args_object(*mode), (json::Json{{"mcp_request", "/tmp/r.json"}}));
}

TEST(GetCliArgs, CliModeCarriesTheBuiltRequest) {
  auto mode = launched({"pendra", "--cli", "-m", "m"});
  ASSERT_TRUE(mode);
  auto object = cli_args_object(*mode);
  EXPECT_EQ(object["cli_mode"], true);
  EXPECT_EQ(object["cli_request"]["message"], "m");
  EXPECT_EQ(object["cli_request"]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(object.size(), 2u);
  // A request made by hand has no generated id, so the whole object can be compared.
  LaunchMode given{.kind = LaunchMode::Kind::Cli, .cli_request = json::Json{{"message", "m"}}};
  EXPECT_EQ(cli_args_object(given), (json::Json{{"cli_mode", true}, {"cli_request", {{"message", "m"}}}}));
}

TEST(GetCliArgs, IconOptionsOnlyWhenGiven) {
  // An empty --save-path counts as not given, so its key is left out instead of carrying an empty
  // string.
  auto mode = launched({"pendra", "--icon-search", "--query", "cat", "--save-path", ""});
  ASSERT_TRUE(mode);
  EXPECT_EQ(cli_args_object(*mode), (json::Json{{"icon_mode", true}, {"icon_query", "cat"}}));
  // The icon fields are filled by position: query, style, save path, project root. The empty query
  // is left out of the object.
  LaunchMode given{.kind = LaunchMode::Kind::IconPicker, .icon = {"", "line", "/s", "/r"}};
  EXPECT_EQ(cli_args_object(given),
            (json::Json{{"icon_mode", true}, {"icon_style", "line"}, {"icon_save_path", "/s"}, {"icon_project_root", "/r"}}));
}

TEST(ReadMcpRequest, AnswersAndRejections) {
  TempDir dir;
  // Any JSON value is accepted, not just an object, and unknown fields are kept.
  EXPECT_EQ(read_request_file(dir.write("a.json", "[1, 2]")).value(), json::Json::array({1, 2}));
  EXPECT_EQ(read_request_file(dir.write("obj.json", " {\"id\":\"x\",\"extra\":true}\n")).value(),
            (json::Json{{"id", "x"}, {"extra", true}}));
  auto missing = (dir.path / "none.json").string();
  EXPECT_EQ(read_request_file(missing).error(), "文件不存在: " + missing);
  // Whitespace alone is reported as an empty file and not as a JSON error.
  EXPECT_EQ(read_request_file(dir.write("blank.json", " \n\t\r\n ")).error(), "文件内容为空");
  auto two = read_request_file(dir.write("two.json", "{} {}"));
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("解析JSON失败: trailing characters")) << two.error();
  // These bytes are not valid UTF-8, which counts as a failed read and is noticed before any JSON
  // parsing.
  auto bad = read_request_file(dir.write("bad.bin", "\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("读取文件失败: ")) << bad.error();
  // A directory passes the existence check and fails when it is read, so its message differs from
  // that of a missing file.
  auto folder = read_request_file(dir.path.string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("读取文件失败: ")) << folder.error();
}

TEST(ExitApp, ClosesTheMainWindowThenExitsWithZero) {
  shell::FakeApp app;
  auto main = app.add_window();
  auto start = std::chrono::steady_clock::now();
  ui::exiting::exit_application(app);
  // Exiting with an open window takes at least 100 ms. Only the lower bound is checked, so a slow
  // machine cannot make this fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(main->closed);
  EXPECT_EQ(app.exit_status, 0);

  shell::FakeApp windowless;
  ui::exiting::exit_application(windowless);
  EXPECT_EQ(windowless.exit_status, 0);
}

// A failed request read must reach the server as a failure: the text on stderr, a non-zero status.
TEST(FailMcpRequest, WritesTheMessageToStderrAndExitsNonZero) {
  TempDir dir;
  auto captured = dir.path / "stderr";
  // Redirects the descriptor itself, so the message is caught whichever way it is written. The
  // saved copy puts stderr back before the results are checked.
  int saved = ::dup(STDERR_FILENO);
  int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  shell::FakeApp app;
  auto reg = make_command_table();
  serve_request_commands(reg);
  ASSERT_NE(reg.find("fail_mcp_request"), nullptr);
  shell::CommandCall call;
  call.name = "fail_mcp_request";
  call.payload.value = json::Json{{"message", "文件不存在: /tmp/gone.json"}};
  bool ok = false;
  std::string answer;
  // Keeps both the outcome and the text of the reply, so a refused command shows its reason in the
  // check below.
  call.reply = shell::Reply([&](bool o, std::string t) { ok = o, answer = std::move(t); });
  run_command(*reg.find("fail_mcp_request"), app, call);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The command itself succeeds and replies so; the failure is carried by the exit status and the
  // text on stderr.
  EXPECT_TRUE(ok) << answer;
  EXPECT_EQ(app.exit_status, kRequestFailedStatus);
  // Needed beside the check above, which would also hold if the constant were 0.
  EXPECT_NE(kRequestFailedStatus, 0);
  std::ifstream in(captured);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared in full: the message is written without a prefix or a closing line break.
  EXPECT_EQ(text, "文件不存在: /tmp/gone.json");
}

}  // namespace
}  // namespace tv::app
