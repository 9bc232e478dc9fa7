// pendra's answer delivery as a process: the real stdout guard and the real exit of a cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "utils/process/process.hpp"

// The last test passes this array to posix_spawn, so the child inherits whatever setenv has
// written into the test process by then.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;

struct PopupProcess : ::testing::Test {
  stdfs::path root;
  // TV_BINARY_DIR must be set before the fixture is constructed, because this initialiser runs
  // ahead of SetUp.
  std::string driver = std::string(std::getenv("TV_BINARY_DIR")) + "/tests/pendra/features/pendra_popup_driver";
  void SetUp() override {
    // temp_directory_path reads TMPDIR, which SetUp changes below. The static keeps the value from
    // the first test; otherwise the next test would look inside a directory that TearDown has
    // already removed.
    static const stdfs::path base = stdfs::temp_directory_path();
    root = base / ("tv-uiproc-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    for (const char* d : {"home", "config", "tmp"}) stdfs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("MCP_LOG_FILE", (root / "log.txt").c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root); }
  // The reply and the number of sends reach the driver through its environment, while args stay
  // pendra's own command line. A failed launch is recorded as a test failure and yields an empty
  // Output, so the caller's comparisons still run.
  tv::process::Output run(std::vector<std::string> args, const std::string& response, int sends = 1) {
    tv::process::RunOptions o;
    o.env = {{"TV_DRIVER_RESPONSE", response}, {"TV_DRIVER_SENDS", std::to_string(sends)}};
    auto out = tv::process::run({driver, std::move(args)}, o);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : tv::process::Output{};
  }
};

TEST_F(PopupProcess, CliCancelPrintsTheCancelLineAndExitsWithTwo) {
  auto out = run({"--cli", "--message", "m"}, "\"CANCELLED\"");
  EXPECT_EQ(out.out, "{\"cancelled\":true}\n");
  // A cancel uses both streams: the JSON line goes to stdout for the caller and the notice to
  // stderr.
  EXPECT_NE(out.err.find("用户取消操作\n"), std::string::npos) << out.err;
  EXPECT_EQ(out.term_signal, 0);
  EXPECT_EQ(out.exit_code, 2);

  auto answer = run({"--cli", "-m", "m"}, R"({"cancelled":false,"user_input":"好"})");
  EXPECT_EQ(answer.out, "{\"cancelled\":false,\"user_input\":\"好\"}\n");
  EXPECT_EQ(answer.exit_code, 0);
}

TEST_F(PopupProcess, RequestModePrintsOneSortedLine) {
  const std::string response =
      R"({"user_input":"继续","selected_options":["A"],"metadata":{"timestamp":"2025-06-01T08:30:15+00:00","source":"popup","request_id":"r"},"images":[]})";
  auto out = run({"--mcp-request", (root / "tmp" / "f.json").string()}, response);
  // Keys come out sorted at each level: user_input arrives first and leaves last, and inside
  // metadata request_id moves ahead of source and timestamp.
  EXPECT_EQ(out.out,
            R"({"images":[],"metadata":{"request_id":"r","source":"popup","timestamp":"2025-06-01T08:30:15+00:00"},"selected_options":["A"],"user_input":"继续"})"
            "\n");
  EXPECT_EQ(out.exit_code, 0);
  // Unlike --cli, request mode answers a cancel with the bare JSON string and exit code 0.
  auto cancelled = run({"--mcp-request", "f"}, "\"CANCELLED\"");
  EXPECT_EQ(cancelled.out, "\"CANCELLED\"\n");
  EXPECT_EQ(cancelled.exit_code, 0);

  // A retry never prints a second line.
  auto twice = run({"--mcp-request", "f"}, R"({"a":1})", 2);
  EXPECT_EQ(twice.out, "{\"a\":1}\n");
  EXPECT_NE(twice.err.find("响应已发送，不能重复发送"), std::string::npos) << twice.err;
}

TEST_F(PopupProcess, IconModeAndSettingsApplication) {
  auto icon = run({"--icon-search", "--query", "cat"}, R"({"saved_count":0,"cancelled":true})");
  EXPECT_EQ(icon.out, "{\"cancelled\":true,\"saved_count\":0}\n");
  EXPECT_EQ(icon.exit_code, 0);
  auto settings = run({}, R"({"a":1})");
  EXPECT_EQ(settings.out, "");
  EXPECT_EQ(settings.exit_code, 0);
}

TEST_F(PopupProcess, ClosedStdoutIsReportedNotACrash) {
  // This test spawns by hand because it needs a stdout whose reading end is already closed.
  // O_CLOEXEC keeps the original pipe descriptors out of the child; the copies made by dup2 lose
  // that flag and survive as 1 and 2.
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  ::close(out_pipe[0]);  // nobody reads the answer
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  ::setenv("TV_DRIVER_RESPONSE", "\"CANCELLED\"", 1);
  ::setenv("TV_DRIVER_SENDS", "1", 1);
  std::vector<std::string> args = {driver, "--cli", "-m", "m"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Reading ends only when the last write end closes, hence the parent's copies are closed first.
  // Draining before waitpid keeps the child from blocking on a full pipe.
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default; a normal
  // exit shows that the write came back as an error instead.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the driver's "rejected", not the cancel's 2
  EXPECT_NE(err.find("刷新stdout失败: "), std::string::npos) << err;
  EXPECT_EQ(err.find("用户取消操作\n"), std::string::npos) << err;
}

}  // namespace
