// pendra's shell under Xvfb: (a) start-up of `pendra --mcp-request` to the first answered
// command, median of 10 warm runs; (b) page -> program round trip of a no-op inline command,
// p50/p99 over 1,000 calls; (c) 5,000 events sent from a worker, all delivered in order.
// The page is tests/shell/bench-page; it prints its measurements on stdout.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both -1 defaults mean "not reached": first_line_ms stays negative if no complete line arrived,
// and status stays negative if the child had to be killed.
struct Run {
  double first_line_ms = -1;
  std::string line;
  int status = -1;
};

// Set by start_xvfb; main signals its process group and reaps it once the last run is over.
pid_t g_xvfb = -1;

// Lets Xvfb pick a free display and report it through a pipe: the digits up to the newline come
// back as ":" plus number, so "99\n" gives ":99". An empty string means failure.
std::string start_xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  g_xvfb = ::fork();
  if (g_xvfb == 0) {
    ::setpgid(0, 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(fds[0]);
    // The write end stays open across exec, so the child only needs its number as text.
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  // The 10 s limit applies to each byte. If Xvfb cannot be executed, the pipe closes and the read
  // ends at once, because the parent has already closed its own write end.
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// Runs pendra once in its own process group with only stdout piped back, times the first full
// line, then reads on until the output closes and collects the exit status.
Run run_pendra(const std::string& pendra, const std::string& display, const stdfs::path& home, const std::string& assets,
               const std::string& request) {
  Run r;
  int out[2];
  if (::pipe(out) != 0) return r;
  // Taken before the fork, so process creation and exec count towards the start-up figure.
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 2);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("PENDRA_AUTOMATION", "1", 1);
    ::setenv("PENDRA_TEST_ASSETS", assets.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // The page checks for updates at start: the feed and the location service are a closed port.
    ::setenv("TERVANE_RELEASE_FEED_BASE", "http://127.0.0.1:1", 1);
    ::setenv("TERVANE_GEO_BASE_URL", "http://127.0.0.1:1", 1);
    ::execl(pendra.c_str(), pendra.c_str(), "--mcp-request", request.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string buf;
  pollfd p{out[0], POLLIN, 0};
  auto deadline = start + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    // The deadline may pass between the loop test and this line; the max below keeps the timeout
    // positive, since poll treats a negative one as an endless wait.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(&p, 1, std::max(1, left)) <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    // Zero is end of file, which comes only when every process holding the write end has closed
    // it.
    if (n <= 0) break;
    buf.append(chunk, std::size_t(n));
    // A line may arrive in several chunks, so the whole buffer is searched; the negative check
    // keeps later lines from overwriting the first time.
    if (r.first_line_ms < 0 && buf.find('\n') != std::string::npos) {
      r.first_line_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      r.line = buf.substr(0, buf.find('\n'));
    }
  }
  ::close(out[0]);
  int status = 0;
  // Allows about 5 s (100 polls of 50 ms) for the exit after the output ends.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Death by signal is reported as in a shell: SIGKILL (9) becomes 137.
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The child made itself a group leader, so the negative pid also kills its helpers. The status
  // stays -1, which main's start-up loop counts as a failure.
  if (r.status < 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return r;
}

}  // namespace

int main() {
  const char* src = std::getenv("TV_SOURCE_DIR");
  const char* bin = std::getenv("TV_BINARY_DIR");
  std::string source = src ? src : TV_SOURCE_DIR_DEFAULT;
  std::string binary = bin ? bin : TV_BINARY_DIR_DEFAULT;
  std::string pendra = binary + "/pendra";
  std::string assets = source + "/tests/shell/bench-page";
  stdfs::path dir = stdfs::temp_directory_path() / ("tv-bench-shell-" + std::to_string(::getpid()));
  stdfs::create_directories(dir / "home");
  std::string display = start_xvfb();
  if (display.empty()) {
    std::fprintf(stderr, "bench_shell: Xvfb did not start\n");
    return 1;
  }
  // Each call overwrites the same file, so a request must be finished with before the next is
  // made. The temporary stream closes at the end of its statement, so the text is on file before
  // the path is returned.
  auto request = [&](const nlohmann::json& j) {
    auto p = (dir / "mcp_request_bench.json").string();
    std::ofstream(p) << j.dump();
    return p;
  };
  int rc = 0;

  // (a) start-up to the first answered command.
  std::vector<double> startup;
  auto startup_request = request({{"id", "bench"}, {"message", "bench"}});
  for (int i = 0; i < 11; ++i) {
    auto r = run_pendra(pendra, display, dir / "home", assets, startup_request);
    // A failure stops the loop, but samples gathered so far are still reported; rc carries the
    // failure to the exit code.
    if (r.first_line_ms < 0 || r.status != 0) {
      std::fprintf(stderr, "bench_shell: start-up run %d failed (status %d)\n", i, r.status);
      rc = 1;
      break;
    }
    if (i > 0) startup.push_back(r.first_line_ms);  // the first run warms the caches
  }
  if (!startup.empty()) {
    std::sort(startup.begin(), startup.end());
    // Averages the two middle samples: with 10 these are indexes 4 and 5, and with an odd count
    // both indexes coincide.
    double median = (startup[(startup.size() - 1) / 2] + startup[startup.size() / 2]) / 2;
    std::printf("startup to first answer: median %.0f ms over %zu warm runs (min %.0f, max %.0f; target <= 650 ms)\n",
                median, startup.size(), startup.front(), startup.back());
  }

  // (b) round trips.
  auto rt = run_pendra(pendra, display, dir / "home", assets, request({{"bench", "roundtrip"}, {"count", 1000}}));
  // With exceptions off, an empty or malformed line yields a discarded value, which fails the
  // is_object test instead of throwing.
  auto rtj = nlohmann::json::parse(rt.line, nullptr, false);
  if (rtj.is_object())
    std::printf("round trip of a no-op inline command: p50 %.0f ms, p99 %.0f ms, max %.0f ms (page timer in whole ms), "
                "mean %.3f ms over 1000 (target p99 <= 3 ms)\n",
                rtj["p50_ms"].get<double>(), rtj["p99_ms"].get<double>(), rtj["max_ms"].get<double>(),
                rtj.value("mean_ms", -1.0));
  else {
    std::fprintf(stderr, "bench_shell: round-trip run failed: %s\n", rt.line.c_str());
    rc = 1;
  }

  // (c) events from a worker.
  auto ev = run_pendra(pendra, display, dir / "home", assets, request({{"bench", "events"}, {"count", 5000}}));
  auto evj = nlohmann::json::parse(ev.line, nullptr, false);
  if (evj.is_object())
    std::printf("5000 events from a worker: %d delivered, in order: %s, total %.1f ms (target <= 1000 ms)\n",
                evj["delivered"].get<int>(), evj["in_order"].get<bool>() ? "yes" : "NO", evj["total_ms"].get<double>());
  else {
    std::fprintf(stderr, "bench_shell: event run failed: %s\n", ev.line.c_str());
    rc = 1;
  }

  ::kill(-g_xvfb, SIGTERM);
  ::waitpid(g_xvfb, nullptr, 0);
  stdfs::remove_all(dir);
  return rc;
}
