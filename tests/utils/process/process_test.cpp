/*
 * These tests start real programs through run() and check what comes back: separate output and
 * error text, the exit code or ending signal, or an error text when the start itself failed. Shell
 * scripts go through run_sh(), while cases about exact arguments or start errors call run()
 * directly. live_children() and terminate_all() look at state shared by the whole process, so the
 * test that shuts everything down runs inside a forked death test. The programs come from the
 * system, so /bin/sh, /proc and the usual command-line tools must exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "utils/process/process.hpp"

namespace tv::process {
namespace {

using namespace std::chrono_literals;

// A failed start is recorded without ending the test, and an empty Output is returned so that the
// caller's own checks can still run. The error text is read only when the expectation fails,
// because a successful result holds none.
Output run_sh(const std::string& script, RunOptions options = {}) {
  auto r = run({"/bin/sh", {"-c", script}}, options);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : Output{};
}

TEST(ProcessRun, SeparatesStreamsAndReportsStatus) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    int code;
  } cases[] = {
      {"printf out; printf err >&2", "out", "err", 0},
      {"printf 'a\\nb'; printf 'x' >&2; exit 3", "a\nb", "x", 3},
      {"exit 255", "", "", 255},
  };
  for (const auto& c : cases) {
    auto o = run_sh(c.script);
    EXPECT_EQ(o.out, c.out) << c.script;
    EXPECT_EQ(o.err, c.err) << c.script;
    EXPECT_EQ(o.exit_code, c.code) << c.script;
    // A high exit code is still a normal exit: 255 must not be taken for a signal.
    EXPECT_EQ(o.term_signal, 0);
    EXPECT_EQ(o.success(), c.code == 0);
  }
}

// Emptying one pipe to its end before reading the other would hang here: the child blocks on the
// full second pipe and never closes the first.
TEST(ProcessRun, ReadsTensOfMegabytesOnBothStreamsWithoutDeadlock) {
  // Both streams written interleaved, far beyond a pipe's buffer.
  auto o = run_sh("head -c 25000000 /dev/zero | tr '\\0' a & head -c 12000000 /dev/zero | tr '\\0' b >&2; wait");
  // The script's wait keeps the shell alive until the background pipeline is done, so the full
  // size is due. The content checks then show that neither stream leaked into the other.
  EXPECT_EQ(o.out.size(), 25'000'000u);
  EXPECT_EQ(o.err.size(), 12'000'000u);
  EXPECT_EQ(o.out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(o.err.find_first_not_of('b'), std::string::npos);
  EXPECT_TRUE(o.success());
}

// Without arguments cat copies its input until the end, so an inherited open terminal would make
// this test hang.
TEST(ProcessRun, StdinIsAtEndAtOnce) {
  auto r = run({"cat", {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->success());
}

TEST(ProcessRun, SignalDeathIsAFailure) {
  // The shell signals itself through $$, after writing, so text sent before the death must survive
  // in the result.
  auto o = run_sh("printf partial; kill -TERM $$; sleep 5");
  EXPECT_EQ(o.term_signal, SIGTERM);
  EXPECT_FALSE(o.success());
  EXPECT_EQ(o.out, "partial");
  EXPECT_EQ(o.status_text(), "signal: 15 (SIGTERM)");
}

TEST(ProcessRun, ChildLeadsItsOwnProcessGroup) {
  pid_t started = 0;
  RunOptions options;
  options.on_started = [&](pid_t p) { started = p; };
  // Field 5 of /proc/PID/stat is the process group.
  auto o = run_sh("read pid comm state ppid pgrp rest < /proc/$$/stat; echo $pid $pgrp", options);
  // A group number equal to the child's own pid means that it leads the group, and both must match
  // the pid given to on_started.
  EXPECT_EQ(o.out, fmt::format("{} {}\n", started, started));
  // A group apart from the caller's lets a signal reach the child's whole group without hitting
  // the tests.
  EXPECT_NE(started, ::getpgrp());
}

// An ignored signal stays ignored across exec, unlike a handler, so the child's setting has to be
// reset before the program starts.
TEST(ProcessRun, ChildDoesNotInheritIgnoredSigpipe) {
  ::signal(SIGPIPE, SIG_IGN);
  auto r = run({"grep", {"^SigIgn", "/proc/self/status"}});
  ASSERT_TRUE(r) << r.error();
  // The mask is hexadecimal after a tab, with signal n at bit n - 1. SIGPIPE is 13 on Linux, so
  // the bit tested is 0x1000.
  unsigned long long ignored = std::stoull(r->out.substr(r->out.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
  ::signal(SIGPIPE, SIG_DFL);
}

TEST(ProcessRun, GrandchildHoldingThePipesDoesNotHoldTheCaller) {
  RunOptions options;
  // The background sleep inherits the write ends of both pipes, so end of file would come only
  // after 30 seconds. The grace bounds the wait once the shell has gone.
  options.drain_grace = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto o = run_sh("sleep 30 & echo answer", options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.out, "answer\n");
  EXPECT_TRUE(o.success());
  EXPECT_LT(took, 5s);
}

TEST(ProcessRun, StartFailuresCarryTheSystemText) {
  auto missing_path = run({"/nonexistent/pendra", {"--version"}});
  ASSERT_FALSE(missing_path);
  EXPECT_EQ(missing_path.error(), "No such file or directory");
  auto missing_name = run({"surely-no-such-program-tv", {}});
  ASSERT_FALSE(missing_name);
  EXPECT_EQ(missing_name.error(), "No such file or directory");
  // A failed start must leave nothing counted as live.
  EXPECT_EQ(live_children(), 0u);
}

TEST(ProcessRun, ArgumentsArePassedUnchanged) {
  // printf repeats its format for each argument, so the brackets show where each begins and ends.
  // The empty one appears as [], and $HOME stays as typed because no shell is involved.
  auto r = run({"printf", {"[%s]", "a b", "", "中文 \"q\"", "$HOME"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "[a b][][中文 \"q\"][$HOME]");
}

TEST(ProcessRun, WorkingFolderAndEnvironmentOverrides) {
  char tmpl[] = "/tmp/tv-process-cwd-XXXXXX";
  // mkdtemp writes the final name into its argument, which therefore has to be a writable array.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ::setenv("TV_PROCESS_KEPT", "kept", 1);
  ::setenv("TV_PROCESS_REPLACED", "old", 1);
  RunOptions options;
  options.cwd = dir;
  options.env = {{"TV_PROCESS_REPLACED", "new"}, {"TV_PROCESS_ADDED", "added"}};
  auto out = run_sh("pwd; echo \"$TV_PROCESS_KEPT $TV_PROCESS_REPLACED $TV_PROCESS_ADDED\"; env | grep -c '^TV_PROCESS_REPLACED='",
                    options);
  // The final 1 counts entries for the replaced name: the override must take the old entry's
  // place, not stand beside it.
  EXPECT_EQ(out.out, dir + "\nkept new added\n1\n");
  // The caller's own working folder and environment are untouched.
  EXPECT_STREQ(std::getenv("TV_PROCESS_REPLACED"), "old");
  EXPECT_EQ(run_sh("echo \"$TV_PROCESS_ADDED\"").out, "\n");

  // /bin/sh exists, so this error can only come from the folder.
  options.cwd = dir + "/missing";
  auto missing = run({"/bin/sh", {"-c", "true"}}, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  ::rmdir(dir.c_str());
}

TEST(ProcessTerminateAll, EndsRunningGroupsAndDeletesRegisteredFiles) {
  // The block runs in its own process because run() refuses to start anything after
  // terminate_all(), which would break later tests. The count n is 1 although the group holds a
  // shell and two sleeps: groups are counted, not processes.
  EXPECT_EXIT(
      {
        char dir_template[] = "/tmp/tv-process-XXXXXX";
        std::string dir = ::mkdtemp(dir_template);
        std::string file = dir + "/mcp_request_x.json";
        std::ofstream(file) << "{}";
        std::atomic<int> signal_seen{-1};
        std::thread waiter([&] {
          CleanupFile keep(file);
          // A grandchild in the same group must be ended too.
          auto r = run({"/bin/sh", {"-c", "sleep 60 & sleep 60; wait"}});
          // -1 means run() has not returned yet and -2 that it gave an error; other values are the
          // ending signal.
          signal_seen = r ? r->term_signal : -2;
          // Sleep so the registry, not this scope, has to delete the file.
          std::this_thread::sleep_for(10s);
        });
        while (live_children() == 0) std::this_thread::sleep_for(5ms);
        std::size_t n = terminate_all(2s);
        bool gone = ::access(file.c_str(), F_OK) != 0;
        // The registry empties when the child is reaped, a moment before run() returns to the
        // waiter; give the waiter that moment.
        for (int i = 0; i < 500 && signal_seen == -1; ++i) std::this_thread::sleep_for(10ms);
        auto refused = run({"/bin/true", {}});
        bool ok = n == 1 && signal_seen == SIGTERM && gone && !refused;
        ::rmdir(dir.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tv::process
