// The recursive inotify layer and the re-index queue, without the registry.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "mcp/tools/ostrel/fixture.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"

namespace tv::mcp::tools::ostrel::watcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TreeWatchTest : public OstrelSandbox {
 protected:
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<WatchBatch> batches;

  BatchHandler collect() {
    return [this](WatchBatch b) {
      std::lock_guard lock(mutex);
      batches.push_back(std::move(b));
      arrived.notify_all();
    };
  }
  // Waits (at most 5 s) until `n` batches have come.
  bool wait_batches(std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 5s, [&] { return batches.size() >= n; });
  }
  std::size_t batch_count() {
    std::lock_guard lock(mutex);
    return batches.size();
  }
  std::vector<std::string> paths_of(std::size_t i) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : batches.at(i).events) out.push_back(e.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<TreeWatch> watch(WatchOptions options = {}) {
    if (options.timeout == std::chrono::milliseconds(kDefaultDebounceMs)) options.timeout = 300ms;
    auto w = TreeWatch::start(stdfs::canonical(project).string(), std::move(options), collect());
    EXPECT_TRUE(w) << w.error();
    return w ? std::move(*w) : nullptr;
  }
  std::string at(const std::string& rel) { return (stdfs::canonical(project) / rel).string(); }
};

TEST_F(TreeWatchTest, BurstOfWritesSettlesIntoOneBatchOfItsPaths) {
  write("src/keep.rs", "fn main() {}\n");
  auto w = watch();
  ASSERT_TRUE(w);
  for (int i = 0; i < 200; ++i) write("src/f" + std::to_string(i % 20) + ".rs", lines(i + 1));
  ASSERT_TRUE(wait_batches(1));
  std::this_thread::sleep_for(900ms);  // three more timeouts: nothing else is pending
  ASSERT_EQ(batch_count(), 1u);
  const auto paths = paths_of(0);
  ASSERT_EQ(paths.size(), 20u);  // one event per path, however often it changed
  EXPECT_EQ(paths.front(), at("src/f0.rs"));
  EXPECT_TRUE(batches[0].errors.empty());
}

TEST_F(TreeWatchTest, FoldersMadeOrMovedInAreWatchedWithWhatTheyAlreadyHold) {
  auto w = watch();
  ASSERT_TRUE(w);
  const std::size_t before = w->watched_folders();
  // Made and filled faster than the reader can add its watch: the rescan finds the file.
  stdfs::create_directories(project / "a/b/c");
  write("a/b/c/early.rs", "x");
  ASSERT_TRUE(wait_batches(1));
  auto first = paths_of(0);
  EXPECT_TRUE(std::find(first.begin(), first.end(), at("a/b/c/early.rs")) != first.end());
  EXPECT_EQ(w->watched_folders(), before + 3);

  write("a/b/c/later.rs", "y");
  ASSERT_TRUE(wait_batches(2));
  EXPECT_EQ(paths_of(1), std::vector<std::string>{at("a/b/c/later.rs")});

  // A tree moved in from outside, then changed inside.
  stdfs::create_directories(base / "outside/x");
  std::ofstream(base / "outside/x/y.md") << "moved";
  stdfs::rename(base / "outside", project / "moved");
  ASSERT_TRUE(wait_batches(3));
  auto moved = paths_of(2);
  EXPECT_TRUE(std::find(moved.begin(), moved.end(), at("moved/x/y.md")) != moved.end());
  write("moved/x/z.md", "z");
  ASSERT_TRUE(wait_batches(4));
  EXPECT_EQ(paths_of(3), std::vector<std::string>{at("moved/x/z.md")});

  // Moved away: its watches go, and what happens there is none of the project's business.
  stdfs::rename(project / "moved", base / "gone");
  ASSERT_TRUE(wait_batches(5));
  EXPECT_EQ(w->watched_folders(), before + 3);
  std::ofstream(base / "gone/x/w.md") << "w";
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(batch_count(), 5u);
}

TEST_F(TreeWatchTest, FolderLinksAreFollowedOnceAndLoopsEndThere) {
  const stdfs::path outside = base / "shared-lib";
  stdfs::create_directories(outside / "src");
  std::ofstream(outside / "src/lib.rs") << "fn lib() {}\n";
  write("sub/main.rs", "fn main() {}\n");
  stdfs::create_directory_symlink(outside, project / "vendor");
  stdfs::create_directory_symlink(outside, project / "sub/again");  // a second link to it
  stdfs::create_directory_symlink(project, project / "sub/up");     // a loop back to the root
  stdfs::create_directory_symlink(base / "home", project / "home");  // ignored by what it names
  WatchOptions options;
  options.ignored_folders = {stdfs::canonical(base / "home").string()};
  auto w = watch(options);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watched_folders(), 4u);  // the root, sub, and the linked folder with its src

  std::ofstream(outside / "src/lib.rs") << "fn lib() { changed(); }\n";
  ASSERT_TRUE(wait_batches(1));
  const auto paths = paths_of(0);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0] == at("vendor/src/lib.rs") || paths[0] == at("sub/again/src/lib.rs")) << paths[0];

  // A link made later is followed too; once it is removed its folder is no longer watched.
  const stdfs::path later = base / "later-lib";
  stdfs::create_directories(later);
  stdfs::create_directory_symlink(later, project / "later");
  ASSERT_TRUE(wait_batches(2));
  EXPECT_EQ(w->watched_folders(), 5u);
  std::ofstream(later / "x.rs") << "x";
  ASSERT_TRUE(wait_batches(3));
  EXPECT_EQ(paths_of(2), std::vector<std::string>{at("later/x.rs")});
  stdfs::remove(project / "later");
  ASSERT_TRUE(wait_batches(4));
  EXPECT_EQ(w->watched_folders(), 4u);
}

TEST_F(TreeWatchTest, TheWatchEndsWhenItsRootIsDeletedOrMovedAway) {
  for (const bool moved : {false, true}) {
    stdfs::create_directories(project / "src");
    write("src/a.rs", "a");
    auto w = watch();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->root_gone());
    if (moved) stdfs::rename(project, base / "moved-away");
    else stdfs::remove_all(project);
    const auto end = Clock::now() + 5s;
    while (!w->root_gone() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(w->root_gone()) << (moved ? "moved" : "deleted");
    stdfs::remove_all(base / "moved-away");
  }
}

TEST_F(TreeWatchTest, StartFailuresLeaveNothingWatched) {
  const std::string fifo = (base / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TreeWatch::start((base / "missing").string(), {}, collect()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(TreeWatch::start(fifo, {}, collect()).error(), kNeitherFileNorDir);

  // The watch limit reached on the third folder: the start fails and the descriptor holding the
  // first two watches is closed with them.
  stdfs::create_directories(project / "a/b/c");
  int seen_fd = -1, calls = 0;
  WatchOptions options;
  options.add_watch = [&](int fd, const char* path, std::uint32_t mask) {
    seen_fd = fd;
    if (++calls < 3) return ::inotify_add_watch(fd, path, mask);
    errno = ENOSPC;
    return -1;
  };
  auto failed = TreeWatch::start(stdfs::canonical(project).string(), options, collect());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "inotify 监听数已达系统上限 (fs.inotify.max_user_watches): " + at("a/b"));
  EXPECT_EQ(::fcntl(seen_fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(TreeWatchTest, DroppingTheHandleReturnsAtOnceAndNothingFollows) {
  WatchOptions options;
  options.timeout = 2s;
  auto w = watch(options);
  ASSERT_TRUE(w);
  write("pending.rs", "x");
  std::this_thread::sleep_for(50ms);  // the event is read and waits for its timeout
  const auto t0 = Clock::now();
  w.reset();
  EXPECT_LT(Clock::now() - t0, 200ms);  // no wait for the settling stage's 2 s
  write("after.rs", "y");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(batch_count(), 0u);
}

TEST_F(TreeWatchTest, IgnoredFoldersAndFilesAreNotWatchedAndNotReported) {
  stdfs::create_directories(project / "home/.ostrel/data");
  stdfs::create_directories(project / "logs");
  stdfs::create_directories(project / "src");
  WatchOptions options;
  options.ignored_folders = {at("home/.ostrel")};
  options.ignored_files = {at("logs/run.log")};
  options.drop = [this](const std::string& p) { return p == at("src/dropped.rs"); };
  auto w = watch(options);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->watched_folders(), 4u);  // the project, home, logs, src
  write("home/.ostrel/data/projects.json", "{}");
  stdfs::create_directories(project / "home/.ostrel/locks");
  write("logs/run.log", "line\n");
  write("logs/run.log.1", "old\n");
  write("src/dropped.rs", "x");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(batch_count(), 0u);
  write("logs/other.log", "counted\n");
  ASSERT_TRUE(wait_batches(1));
  EXPECT_EQ(paths_of(0), std::vector<std::string>{at("logs/other.log")});
}

TEST_F(TreeWatchTest, LostEventsComeAsAnErrorBatchAndFoldersMadeMeanwhileAreWatched) {
  std::size_t queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  // The reader is held inside its first event while the kernel's queue overflows.
  std::atomic<bool> hold{true}, held{false};
  WatchOptions options;
  options.drop = [&](const std::string&) {
    while (hold.load()) {
      held = true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  auto w = watch(options);
  ASSERT_TRUE(w);
  write("first.rs", "x");
  for (int i = 0; i < 500 && !held.load(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(held.load());
  for (std::size_t i = 0; i < queue_limit + 1000; ++i) std::ofstream(project / ("f" + std::to_string(i)));
  stdfs::create_directories(project / "made/while");  // its events are lost
  hold = false;

  ASSERT_TRUE(wait_batches(1));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(batches[0].events.empty());
    EXPECT_EQ(batches[0].errors, std::vector<std::string>{std::string(kOverflow)});
  }
  ASSERT_TRUE(wait_batches(2));  // what did arrive, settled
  EXPECT_FALSE(batches[1].events.empty());
  write("made/while/late.rs", "y");
  ASSERT_TRUE(wait_batches(3));
  EXPECT_EQ(paths_of(2), std::vector<std::string>{at("made/while/late.rs")});
}

TEST(ReindexQueue, HoldsAtMostItsCapacityAndDrainsAfterClosing) {
  ReindexQueue q(kQueueCapacity);
  for (std::size_t i = 0; i < kQueueCapacity; ++i) ASSERT_TRUE(q.try_push()) << i;
  EXPECT_FALSE(q.try_push());  // full: dropped, without waiting
  EXPECT_TRUE(q.pop());
  EXPECT_TRUE(q.try_push());
  q.close();
  EXPECT_FALSE(q.try_push());
  std::size_t drained = 0;
  while (q.pop()) ++drained;
  EXPECT_EQ(drained, kQueueCapacity);

  // A waiting receiver wakes for an element and for the close.
  ReindexQueue w;
  std::atomic<int> got{0};
  std::thread receiver([&] {
    while (w.pop()) ++got;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(w.try_push());
  std::this_thread::sleep_for(20ms);
  w.close();
  receiver.join();
  EXPECT_EQ(got.load(), 1);
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel::watcher
