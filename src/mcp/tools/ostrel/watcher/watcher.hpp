// The code index's file watcher: while a project is watched, every settled batch of changes in
// its folder makes the project's re-index loop run `index_codebase` again.
//
// Two layers:
//   TreeWatch       our recursive inotify watch with its settling stage. Per watch a reader
//                   thread (inotify + an eventfd to stop it; new folders are watched and
//                   rescanned; IN_Q_OVERFLOW comes out as an error batch) and a settling thread
//                   that hands over one batch once the tree has been quiet for the timeout.
//                   Destroying the handle stops both and never waits for them.
//   WatcherManager  the process-wide registry (`watcher_manager()`): watcher key -> watch, the
//                   automatic-indexing switch (from `ostrel_auto_index_enabled`, else true, read
//                   once at first use), and per watch a queue of 100 and a re-index loop on a
//                   thread of its own. The two locks are never held together.
//
//   auto& m = watcher::watcher_manager();
//   if (auto st = m.start_watching(config, "/work/app", 300); !st) ... st.error();
//   m.stop_watching("/work/app");
//
// Folder links are followed as collection follows them (its exclusions and the root's
// .gitignore apply to the link). A watch whose root folder is deleted or moved away ends, and
// the registry forgets it.
//
// Events under ~/.ostrel (state files, run locks), the log folder and the MCP_LOG_FILE file are
// dropped, and so are changes to a memory folder while a run of its project holds the run lock
// or within two seconds of one's success (its closing note): a run's own writes never start
// another run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools/ostrel/ostrel.hpp"

namespace tv::mcp::tools::ostrel::watcher {

inline constexpr std::string_view kWatcherTarget = "tervane::mcp::tools::ostrel::watcher";
inline constexpr std::uint64_t kDefaultDebounceMs = 180000;
inline constexpr std::size_t kQueueCapacity = 100;
inline constexpr std::string_view kWatchLimit = "inotify 监听数已达系统上限 (fs.inotify.max_user_watches): {}";
inline constexpr std::string_view kNeitherFileNorDir = "Input watch path is neither a file nor a directory.";
inline constexpr std::string_view kOverflow = "inotify 事件队列溢出，部分变更未能送达";
// The folder where the memory store of a project keeps its file.
inline constexpr std::string_view kMemoryFolder = ".tervane-memory";

// ---------------------------------------------------------------- recursive inotify layer

struct WatchEvent {
  std::string path;
  std::uint32_t mask = 0;  // the inotify bits seen for the path, merged
};

// Either settled events or errors, never both.
struct WatchBatch {
  std::vector<WatchEvent> events;
  std::vector<std::string> errors;
};
using BatchHandler = std::function<void(WatchBatch)>;

// inotify_add_watch; a seam for the watch limit.
using AddWatch = std::function<int(int fd, const char* path, std::uint32_t mask)>;

struct WatchOptions {
  std::chrono::milliseconds timeout{kDefaultDebounceMs};
  // Folders whose events are dropped and which are never watched (absolute, canonical).
  std::vector<std::string> ignored_folders;
  // Single files whose events are dropped, together with names that begin with them (rotations).
  std::vector<std::string> ignored_files;
  // Further events to drop, asked on the reader thread as each event arrives.
  std::function<bool(const std::string& path)> drop;
  // Whether a link to a folder, found at `path` inside the tree, is followed (empty: every one
  // that is not ignored).
  std::function<bool(const std::string& path)> follow_link;
  AddWatch add_watch;  // empty: the real call
};

class TreeWatch {
 public:
  // Watches `path` (a folder recursively, or one file). Fails with the system's reason, with
  // kNeitherFileNorDir, or with kWatchLimit when the watch limit is reached; nothing stays
  // watched after a failure.
  static std::expected<std::unique_ptr<TreeWatch>, std::string> start(const std::string& path, WatchOptions options,
                                                                      BatchHandler handler);
  ~TreeWatch();  // tells both threads to stop; does not wait
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  std::size_t watched_folders() const;
  // The watched root was deleted or moved away: the watch has ended.
  bool root_gone() const;
  struct Shared;

 private:
  explicit TreeWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------- re-index queue

// Bounded, no payload: each element only says "re-index now". Closed when the sending side goes.
class ReindexQueue {
 public:
  explicit ReindexQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {}
  bool try_push();  // false when full or closed; never waits
  bool pop();       // waits for an element; false once closed and empty
  void close();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  bool closed_ = false;
};

// ---------------------------------------------------------------- registry

// The canonical path (unchanged when it cannot be resolved), as text with U+FFFD for what is no
// UTF-8, "\" turned into "/".
std::string watcher_key(std::string_view path);

// `ostrel_auto_index_enabled`, else true (also when the settings cannot be read).
bool initial_switch_value(const std::expected<config::AppConfig, std::string>& settings);

// One indexing run for a watched project; its blob names or the error.
using Runner = std::function<std::expected<std::vector<std::string>, std::string>(const OstrelConfig&, const std::string& root)>;

struct ManagerOptions {
  std::function<bool()> initial_switch;                          // empty: from the settings file
  Runner run;                                                    // empty: index_codebase
  std::function<std::expected<OstrelConfig, std::string>()> reload;  // empty: load_ostrel_config
  AddWatch add_watch;                                            // empty: the real call
};

class WatcherManager {
 public:
  explicit WatcherManager(ManagerOptions options = {});
  WatcherManager(const WatcherManager&) = delete;
  WatcherManager& operator=(const WatcherManager&) = delete;

  bool is_auto_index_enabled() const;
  void set_auto_index_switch(bool enabled);

  bool is_watching(std::string_view root) const;
  // No debounce: 180000 ms. Success without a watch when the switch is off or the project is
  // already watched.
  std::expected<void, std::string> start_watching(const OstrelConfig& config, std::string_view root,
                                                  std::optional<std::uint64_t> debounce_ms = std::nullopt);
  void stop_watching(std::string_view root);
  // The number of watches stopped.
  std::size_t stop_all_watchers();
  std::vector<std::string> watched_project_keys() const;

  struct Entry;

 private:
  // Drops the watches whose root went away (logged), so that no list names a project that is
  // no longer watched and a new start is not taken for a repeat. Called with watchers_mutex_.
  void forget_gone_roots() const;

  ManagerOptions options_;
  mutable std::mutex watchers_mutex_;
  mutable std::map<std::string, std::shared_ptr<Entry>> watchers_;
  mutable std::mutex switch_mutex_;
  bool auto_index_enabled_ = true;
};

// The process-wide registry, created on first call and never destroyed.
WatcherManager& watcher_manager();

// Lets the code search start watching through the process-wide registry (both programs call it
// at start).
void install_watch_hook();

}  // namespace tv::mcp::tools::ostrel::watcher
