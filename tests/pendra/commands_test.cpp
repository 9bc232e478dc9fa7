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
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

void clear_handover() {
  for (const char* v : {kEnvCliMode, kEnvCliRequest, kEnvIconMode, kEnvIconQuery, kEnvIconStyle, kEnvIconSavePath,
                        kEnvIconProjectRoot})
    ::unsetenv(v);
}

TEST(GetCliArgs, EmptyWithoutArgumentsOrVariables) {
  clear_handover();
  EXPECT_EQ(cli_args_object({"pendra"}), json::Json::object());
  EXPECT_EQ(cli_args_object({"pendra", "--mcp-request"}), json::Json::object());
}

TEST(GetCliArgs, McpRequestFromTheThirdArgument) {
  clear_handover();
  EXPECT_EQ(cli_args_object({"pendra", "--mcp-request", "/tmp/r.json", "x"}), (json::Json{{"mcp_request", "/tmp/r.json"}}));
}

TEST(GetCliArgs, CliModeOnlyForExactTrue) {
  clear_handover();
  ::setenv(kEnvCliRequest, R"({"message":"m"})", 1);
  for (const char* v : {"TRUE", "1", "true "}) {
    ::setenv(kEnvCliMode, v, 1);
    EXPECT_EQ(cli_args_object({"pendra", "--cli"}), json::Json::object()) << v;
  }
  ::setenv(kEnvCliMode, "true", 1);
  EXPECT_EQ(cli_args_object({"pendra", "--cli"}), (json::Json{{"cli_mode", true}, {"cli_request", {{"message", "m"}}}}));
  ::setenv(kEnvCliRequest, "{not json", 1);
  EXPECT_EQ(cli_args_object({"pendra", "--cli"}), (json::Json{{"cli_mode", true}}));
}

TEST(GetCliArgs, IconVariablesOnlyInIconMode) {
  clear_handover();
  ::setenv(kEnvIconQuery, "cat", 1);
  EXPECT_EQ(cli_args_object({"pendra", "--icon-search"}), json::Json::object());
  ::setenv(kEnvIconMode, "true", 1);
  ::setenv(kEnvIconSavePath, "", 1);
  EXPECT_EQ(cli_args_object({"pendra", "--icon-search"}),
            (json::Json{{"icon_mode", true}, {"icon_query", "cat"}, {"icon_save_path", ""}}));
}

TEST(ReadMcpRequest, AnswersAndRejections) {
  TempDir dir;
  EXPECT_EQ(read_request_file(dir.write("a.json", "[1, 2]")).value(), json::Json::array({1, 2}));
  EXPECT_EQ(read_request_file(dir.write("obj.json", " {\"id\":\"x\",\"extra\":true}\n")).value(),
            (json::Json{{"id", "x"}, {"extra", true}}));
  auto missing = (dir.path / "none.json").string();
  EXPECT_EQ(read_request_file(missing).error(), "文件不存在: " + missing);
  EXPECT_EQ(read_request_file(dir.write("blank.json", " \n\t\r\n ")).error(), "文件内容为空");
  auto two = read_request_file(dir.write("two.json", "{} {}"));
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("解析JSON失败: trailing characters")) << two.error();
  auto bad = read_request_file(dir.write("bad.bin", "\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("读取文件失败: ")) << bad.error();
  auto folder = read_request_file(dir.path.string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("读取文件失败: ")) << folder.error();
}

TEST(ExitApp, ClosesTheMainWindowThenExitsWithZero) {
  shell::FakeApp app;
  auto main = app.add_window();
  auto start = std::chrono::steady_clock::now();
  ui::exiting::exit_application(app);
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
  call.reply = shell::Reply([&](bool o, std::string t) { ok = o, answer = std::move(t); });
  run_command(*reg.find("fail_mcp_request"), app, call);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_TRUE(ok) << answer;
  EXPECT_EQ(app.exit_status, kRequestFailedStatus);
  EXPECT_NE(kRequestFailedStatus, 0);
  std::ifstream in(captured);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "文件不存在: /tmp/gone.json");
}

}  // namespace
}  // namespace tv::app
