// File watcher: starting a watch, a burst of writes, idle watches; each against an anchor
// measured in the same run on the same machine.
//
//   (a) start_watching on a tree of 20k folders against `find -type d` over the same tree
//       (limits: 3x the anchor and 1.5 s)
//   (b) a burst of 5,000 file writes with a debounce of 500 ms: the runs it starts (1 expected)
//       and when the run starts after the last write, against the debounce (limit 700 ms)
//   (c) 10 idle watches: the process's CPU time against the wall time it was measured over
//       (limit 0.5%), TV_BENCH_WATCH_IDLE_SECONDS long (60 by default)
//
// The runs are counted, not made: the figure is the watcher's, not the indexing's. Trees are
// generated in a temp folder and removed at the end.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mcp/tools/ostrel/watcher/watcher.hpp"

namespace stdfs = std::filesystem;
namespace ostrel = tv::mcp::tools::ostrel;
namespace watcher = tv::mcp::tools::ostrel::watcher;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
double ms_since(Clock::time_point t0) { return ms_between(t0, Clock::now()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_ms() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

int idle_seconds() {
  const char* v = std::getenv("TV_BENCH_WATCH_IDLE_SECONDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 60;
}

// `folders` folders below `root`, 200 to a parent, one small file in every tenth.
void make_tree(const stdfs::path& root, int folders) {
  for (int i = 0; i < folders; ++i) {
    const stdfs::path d = root / fmt::format("p{}", i / 200) / fmt::format("d{}", i);
    stdfs::create_directories(d);
    if (i % 10 == 0) std::ofstream(d / "mod.rs") << "pub fn f() {}\n";
  }
}

struct Counted {
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  watcher::ManagerOptions options() {
    watcher::ManagerOptions o;
    o.initial_switch = [] { return true; };
    o.run = [this](const ostrel::OstrelConfig&, const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      std::lock_guard lock(mutex);
      starts.push_back(Clock::now());
      return std::vector<std::string>{"counted"};
    };
    o.reload = [] { return ostrel::OstrelConfig{}; };
    return o;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

}  // namespace

int main() {
  const stdfs::path base = stdfs::temp_directory_path() / fmt::format("tv-bench-watch-{}", ::getpid());
  stdfs::remove_all(base);
  stdfs::create_directories(base / "home");
  stdfs::create_directories(base / "config");
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  int rc = 0;

  // (a)
  const stdfs::path big = base / "big";
  make_tree(big, 20000);
  const std::string find = fmt::format("find '{}' -type d > /dev/null", big.string());
  if (std::system(find.c_str()) != 0) std::printf("find failed\n");  // warms the folder cache
  std::vector<double> find_ms, start_ms;
  std::size_t folders = 0;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    if (std::system(find.c_str()) != 0) std::printf("find failed\n");
    find_ms.push_back(ms_since(t0));

    Counted counted;
    watcher::WatcherManager m(counted.options());
    t0 = Clock::now();
    auto started = m.start_watching(ostrel::OstrelConfig{}, big.string(), 500);
    start_ms.push_back(ms_since(t0));
    if (!started) {
      std::printf("(a) start_watching failed: %s\n", started.error().c_str());
      rc = 1;
      break;
    }
    folders = 20000 + 20000 / 200 + 1;
    m.stop_all_watchers();
    // The dropped watch's descriptor closes on its own thread: let the kernel release the
    // watches before the next round takes as many again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (!start_ms.empty()) {
    const double anchor = median(find_ms), start = median(start_ms);
    std::printf("(a) start_watching on %zu folders %.0f ms vs find -type d %.0f ms: %.2fx (limits 3.00x, 1500 ms)\n",
                folders, start, anchor, start / anchor);
  }

  // (b)
  {
    const stdfs::path burst = base / "burst";
    for (int d = 0; d < 50; ++d) stdfs::create_directories(burst / fmt::format("m{}", d));
    Counted counted;
    watcher::WatcherManager m(counted.options());
    const auto debounce = std::chrono::milliseconds(500);
    if (auto st = m.start_watching(ostrel::OstrelConfig{}, burst.string(), debounce.count()); !st) {
      std::printf("(b) start_watching failed: %s\n", st.error().c_str());
      rc = 1;
    } else {
      const auto t0 = Clock::now();
      for (int i = 0; i < 5000; ++i)
        std::ofstream(burst / fmt::format("m{}", i % 50) / fmt::format("f{}.rs", i)) << "pub fn f" << i << "() {}\n";
      const auto last_write = Clock::now();
      while (counted.count() == 0 && Clock::now() - last_write < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(debounce * 4);  // room for a second run that should not come
      std::lock_guard lock(counted.mutex);
      if (counted.starts.empty()) {
        std::printf("(b) no run within 5 s of the last write\n");
        rc = 1;
      } else {
        std::printf("(b) burst of 5000 writes (%.0f ms): %zu run(s) (1 expected), first %.0f ms after the last write "
                    "vs debounce %lld ms (limit 700 ms)\n",
                    ms_between(t0, last_write), counted.starts.size(), ms_between(last_write, counted.starts.front()),
                    static_cast<long long>(debounce.count()));
      }
    }
  }

  // (c)
  {
    Counted counted;
    watcher::WatcherManager m(counted.options());
    std::size_t watched = 0;
    for (int w = 0; w < 10; ++w) {
      const stdfs::path tree = base / fmt::format("idle{}", w);
      make_tree(tree, 200);
      if (m.start_watching(ostrel::OstrelConfig{}, tree.string(), 500)) ++watched;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = cpu_ms();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
    const double cpu = cpu_ms() - cpu0, wall = ms_since(t0);
    std::printf("(c) %zu idle watches: CPU %.1f ms over %.0f ms wall: %.3f%% (limit 0.5%%), runs %zu (0 expected)\n",
                watched, cpu, wall, cpu / wall * 100.0, counted.count());
  }

  std::error_code ec;
  stdfs::remove_all(base, ec);
  return rc;
}
