// Tervane as a client sees it: spawn to initialize answer to tools/list answer (median of 20
// fresh processes), tools/list latency over 1,000 calls in one session with a 50-prompt settings
// file, and the resident memory after the handshake.
//
// With TV_BASELINE_TERVANE naming another Tervane executable (an older build, say), the same
// figures are measured for it in the same run, the two programs taking turns, and printed beside
// this build's with their ratio.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "utils/json/record.hpp"

// Each measurement talks to a real child process over two pipes, one JSON message per line, and
// times from a start mark to the arrival of a whole answer line. main runs spawn_once over the
// programs in twenty rounds with one temporary settings folder, then session with a second one,
// and both leave their results in the Program they are given. The protocol order is fixed:
// initialize, read its answer, send the initialized notification, then read one line for each
// request. Only this build's figures decide between exit codes 0 and 1; a failed measurement of
// either program ends the run with 2.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
// A notification carries no id and gets no answer, so callers must not read a line after sending
// it or they would block.
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

// TV_BUILD_DIR wins when set. Otherwise the path is two levels above this executable: /b/bench/x
// gives /b/Tervane.
std::string tervane_path() {
  if (const char* b = std::getenv("TV_BUILD_DIR")) return (fs::path(b) / "Tervane").string();
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "Tervane").string();
}

// Holds the parent's pipe ends and the pid as plain values without a destructor; finish() is what
// closes the pipes and reaps the process.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffer;

  bool send(const std::string& s) { return ::write(in, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }
  // One answer line, or empty on end of output.
  std::string line() {
    // Bytes after the newline stay in buffer for the next call, so an answer split over several
    // reads and two answers in one read both come out as single lines.
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      char chunk[65536];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Closing the child's input comes first because end of input is its signal to exit; waiting
  // before that could block forever. Returns the exit code, or -1 if a signal ended the child.
  int finish() {
    ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Child spawn_tervane(const fs::path& box, std::string path) {
  int to[2], from[2];
  // Close-on-exec keeps the original descriptors out of the child, while the dup2 copies on 0 and
  // 1 survive. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env{"HOME=" + (box / "home").string(), "XDG_CONFIG_HOME=" + (box / "config").string(),
                               "XDG_DATA_HOME=" + (box / "data").string(), "TMPDIR=" + (box / "tmp").string(),
                               "MCP_LOG_FILE=" + (box / "tervane.log").string(), "PATH=/usr/bin:/bin"};
  // These pointers refer into the strings of env, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {path.data(), nullptr};
  Child c;
  if (posix_spawn(&c.pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", path.c_str());
    std::exit(2);
  }
  // The parent then gives up the child's pipe ends. If it kept the write end of the output pipe,
  // line() would never see end of output after the child exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(to[0]);
  ::close(from[1]);
  c.in = to[1];
  c.out = from[0];
  return c;
}

fs::path make_box(bool fifty_prompts) {
  char tmpl[] = "/tmp/tv-bench-server-XXXXXX";
  fs::path box = ::mkdtemp(tmpl);
  for (const char* d : {"home", "config/tervane", "data", "tmp"}) fs::create_directories(box / d);
  tv::config::AppConfig config;
  auto& prompts = config.custom_prompt_config.prompts;
  // Pads the list to 50 by cycling through at most the first twelve prompts; an empty default list
  // stays empty. At size 12 the copy is of prompt 0, with id custom_12 and sort order 13.
  while (fifty_prompts && !prompts.empty() && prompts.size() < 50) {
    auto p = prompts[prompts.size() % std::min<std::size_t>(prompts.size(), 12)];
    p.id = "custom_" + std::to_string(prompts.size());
    p.sort_order = static_cast<int>(prompts.size()) + 1;
    prompts.push_back(std::move(p));
  }
  std::ofstream(box / "config/tervane/config.json") << tv::json::to_pretty(tv::json::to_ordered(config));
  return box;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Rounds to the nearest rank on a sorted copy, so the caller's order is kept. For 20 values and p
// = 0.5 the index is 10, the 11th smallest; for 1,000 and 0.99 it is 989. The input must not be
// empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

const char* verdict(bool ok) { return ok ? "ok" : "OVER TARGET"; }

struct Figures {
  double to_init = 0, to_list = 0;  // medians, ms
  double p50 = 0, p99 = 0;          // tools/list in one session, ms
  long rss = 0;                     // KiB
  std::uintmax_t settings_bytes = 0;
};

struct Program {
  std::string label;
  std::string path;
  std::vector<double> to_init, to_list;
  Figures f;
};

// (a) spawn -> initialize answer -> tools/list answer, fresh process each time.
bool spawn_once(Program& p, const fs::path& box) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
  auto t0 = Clock::now();
  Child c = spawn_tervane(box, p.path);
  c.send(kInit);
  if (c.line().empty()) return false;
  auto t1 = Clock::now();
  c.send(kInitialized);
  c.send(list);
  if (c.line().empty()) return false;
  auto t2 = Clock::now();
  // Shutdown falls outside both timings, and a sample counts only after a clean exit. Both are
  // measured from t0, so to_list includes to_init.
  if (c.finish() != 0) return false;
  p.to_init.push_back(ms(t1 - t0));
  p.to_list.push_back(ms(t2 - t0));
  return true;
}

// (b) tools/list over 1,000 calls, 50-prompt settings file; (c) RSS after the handshake.
bool session(Program& p, const fs::path& box) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
  Child c = spawn_tervane(box, p.path);
  c.send(kInit);
  c.line();
  c.send(kInitialized);
  c.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n");
  c.line();
  ::usleep(200 * 1000);
  // Read before the thousand calls, so the figure excludes any memory they make the child keep.
  p.f.rss = rss_kib(c.pid);
  std::vector<double> lat;
  lat.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    c.send(list);
    if (c.line().empty()) return false;
    lat.push_back(ms(Clock::now() - t0));
  }
  p.f.p50 = percentile(lat, 0.5);
  p.f.p99 = percentile(lat, 0.99);
  p.f.settings_bytes = fs::file_size(box / "config/tervane/config.json");
  c.finish();
  return true;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  int rc = 0;
  // This build must stay first: the report takes index 0 as the judged program and index 1 as the
  // baseline.
  std::vector<Program> programs{{"this build", tervane_path(), {}, {}, {}}};
  if (const char* base = std::getenv("TV_BASELINE_TERVANE"); base && *base) programs.push_back({"baseline", base, {}, {}, {}});

  {
    fs::path box = make_box(false);
    // Rounds are the outer loop so that a slow spell of the machine falls on both programs alike.
    for (int i = 0; i < 20; ++i)
      for (auto& p : programs)
        if (!spawn_once(p, box)) return 2;
    for (auto& p : programs) {
      p.f.to_init = percentile(p.to_init, 0.5);
      p.f.to_list = percentile(p.to_list, 0.5);
    }
    fs::remove_all(box);
  }
  {
    fs::path box = make_box(true);
    for (auto& p : programs)
      if (!session(p, box)) return 2;
    fs::remove_all(box);
  }

  const Figures& f = programs[0].f;
  std::printf("spawn to initialize answer: median %.2f ms; to tools/list answer: median %.2f ms (target <= 10 ms) %s\n",
              f.to_init, f.to_list, verdict(f.to_list <= 10));
  std::printf("tools/list with a %ju-byte settings file (50 prompts): p50 %.3f ms, p99 %.3f ms (target p99 <= 2 ms) %s\n",
              f.settings_bytes, f.p50, f.p99, verdict(f.p99 <= 2));
  std::printf("idle RSS after the handshake: %.1f MB (target <= 10 MB) %s\n", f.rss / 1024.0, verdict(f.rss <= 10 * 1024));
  if (f.to_list > 10 || f.p99 > 2 || f.rss > 10 * 1024) rc = 1;

  if (programs.size() > 1) {
    const Figures& b = programs[1].f;
    std::printf("\n%-34s %12s %12s %8s\n", "same run, side by side", "this build", "baseline", "ratio");
    auto row = [](const char* what, double now, double base) {
      std::printf("%-34s %12.3f %12.3f %7.2fx\n", what, now, base, base > 0 ? now / base : 0.0);
    };
    row("spawn -> initialize, median ms", f.to_init, b.to_init);
    row("spawn -> tools/list, median ms", f.to_list, b.to_list);
    row("tools/list p50 ms", f.p50, b.p50);
    row("tools/list p99 ms", f.p99, b.p99);
    row("idle RSS MB", f.rss / 1024.0, b.rss / 1024.0);
    std::printf("baseline: %s\n", programs[1].path.c_str());
  }
  return rc;
}
