// The recursive inotify watch and its settling stage.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp::tools::ostrel::watcher {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kChangeMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFolderMask = kChangeMask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A folder reached through a link: the watch goes on the folder the link names.
constexpr std::uint32_t kLinkedFolderMask = kChangeMask | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t kFileMask = kChangeMask | IN_EXCL_UNLINK;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool under(const std::string& path, const std::string& folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

struct TreeWatch::Shared {
  WatchOptions options;
  int inotify_fd = -1;
  int stop_fd = -1;
  std::atomic<bool> stopping{false};

  // Reader thread only (and `start` before the threads run).
  std::unordered_map<int, std::string> folders;
  std::atomic<std::size_t> folder_count{0};
  bool single_file = false;
  int root_wd = -1;
  // Paths of the folder links followed, so that their watches go with the link.
  std::unordered_set<std::string> links;
  // The watched root was deleted, moved away or lost its watch: nothing is watched any more.
  std::atomic<bool> root_gone{false};

  // The settling stage.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<WatchEvent> pending;
  std::unordered_map<std::string, std::size_t> pending_index;
  std::vector<std::string> errors;
  Clock::time_point first_at{}, last_at{};
  BatchHandler handler;

  ~Shared() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  bool ignored(const std::string& path) const {
    for (const auto& f : options.ignored_folders)
      if (under(path, f)) return true;
    for (const auto& f : options.ignored_files)
      if (path == f || (path.starts_with(f) && path.size() > f.size() && path[f.size()] == '.')) return true;
    return false;
  }

  int add_watch(const std::string& path, std::uint32_t mask) {
    return options.add_watch ? options.add_watch(inotify_fd, path.c_str(), mask)
                             : ::inotify_add_watch(inotify_fd, path.c_str(), mask);
  }

  void record(std::string path, std::uint32_t mask) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    if (pending.empty()) {
      first_at = now;
      wake.notify_one();
    }
    last_at = now;
    auto [it, added] = pending_index.try_emplace(path, pending.size());
    if (added) pending.push_back(WatchEvent{std::move(path), mask});
    else pending[it->second].mask |= mask;
  }

  void report(std::string error) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
    wake.notify_one();
  }

  // A link to a folder that collection follows too: not ignored by its own path or by the
  // folder it names, and not left out by the watch's link rule.
  bool follows_link(const std::string& path) const {
    if (options.follow_link && !options.follow_link(path)) return false;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string target(resolved);
    std::free(resolved);
    return !ignored(target);
  }

  // Watches `top` and every folder below it that is not ignored, following folder links as
  // collection does. A folder already watched under another path (a link loop, a second link
  // to it: the kernel gives one watch per device and inode) is not entered again. With
  // `announce`, what is found inside counts as created now: it appeared before its folder was
  // watched. A watch limit reached stops the walk with kWatchLimit; folders that vanish or
  // cannot be read are passed over.
  std::expected<void, std::string> add_tree(const std::string& top, bool announce, bool top_is_link = false) {
    std::vector<std::pair<std::string, bool>> stack{{top, top_is_link}};
    while (!stack.empty()) {
      auto [folder, is_link] = std::move(stack.back());
      stack.pop_back();
      const int wd = add_watch(folder, is_link ? kLinkedFolderMask : kFolderMask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) return std::unexpected(fmt::format(fmt::runtime(kWatchLimit), folder));
        if (folder == top && !announce) return std::unexpected(os_error(err));
        TV_DEBUG(kWatcherTarget, "无法监听目录 {}: {}", folder, os_error(err));
        continue;
      }
      if (auto known = folders.find(wd); known != folders.end() && known->second != folder) continue;
      if (folders.insert_or_assign(wd, folder).second) folder_count.fetch_add(1, std::memory_order_relaxed);
      if (folder == root_path && root_wd < 0) root_wd = wd;
      if (is_link) links.insert(folder);
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) continue;
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        std::string full = join(folder, name);
        if (ignored(full)) continue;
        bool is_dir = e->d_type == DT_DIR;
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
          link = !is_dir && S_ISLNK(st.st_mode);
        }
        if (link) {
          struct stat st {};
          link = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && follows_link(full);
        }
        if (announce && !(options.drop && options.drop(full))) record(full, IN_CREATE | (is_dir ? IN_ISDIR : 0u));
        if (is_dir || link) stack.emplace_back(std::move(full), link);
      }
      ::closedir(dir);
    }
    return {};
  }

  // A link made or moved in that names a folder is followed like the folders found at the start.
  bool is_followed_folder_link(const std::string& path) const {
    struct stat lst {}, st {};
    return ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && follows_link(path);
  }

  // A folder moved away or deleted: its watches and those below it go.
  void forget_tree(const std::string& top) {
    for (auto it = links.begin(); it != links.end();) it = under(*it, top) ? links.erase(it) : std::next(it);
    for (auto it = folders.begin(); it != folders.end();) {
      if (under(it->second, top)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
        folder_count.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      report(std::string(kOverflow));
      // Folders made while events were lost are not watched yet.
      if (!single_file)
        if (auto rescanned = add_tree(root_path, false); !rescanned) report(rescanned.error());
      return;
    }
    const auto it = folders.find(ev.wd);
    if (it == folders.end()) return;
    if (ev.wd == root_wd && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
      TV_INFO(kWatcherTarget, "监听的项目根目录已被删除或移走: {}", root_path);
      root_gone.store(true, std::memory_order_release);
      return;
    }
    if (ev.mask & IN_IGNORED) {
      folders.erase(it);
      folder_count.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    std::string path = ev.len > 0 && ev.name[0] != '\0' ? join(it->second, ev.name) : it->second;
    if (ignored(path)) return;
    if (ev.mask & IN_ISDIR) {
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (auto added = add_tree(path, true); !added) report(added.error());
      } else if (ev.mask & IN_MOVED_FROM) {
        forget_tree(path);
      }
    } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && !single_file && is_followed_folder_link(path)) {
      if (auto added = add_tree(path, true, true); !added) report(added.error());
    } else if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) && links.contains(path)) {
      forget_tree(path);
    }
    if (options.drop && options.drop(path)) return;
    record(std::move(path), ev.mask & ~IN_ISDIR);
  }

  std::string root_path;

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (!stopping.load(std::memory_order_acquire)) {
      fds[0].revents = fds[1].revents = 0;
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        report(os_error(errno));
        break;
      }
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
      for (;;) {
        const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          break;
        }
        for (ssize_t at = 0; at < got && !root_gone.load(std::memory_order_acquire);) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
          handle(*ev);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (stopping.load(std::memory_order_acquire) || root_gone.load(std::memory_order_acquire)) break;
      }
      if (root_gone.load(std::memory_order_acquire)) break;
    }
    // The kernel's watches go with the descriptor, now, not when the last reference goes.
    std::lock_guard lock(mutex);
    ::close(inotify_fd);
    inotify_fd = -1;
  }

  // Hands over errors at once and events once the tree has been quiet for the timeout. A tree
  // that never rests is still handed over after ten timeouts, so one busy file cannot hold
  // back the project's re-indexing for ever.
  void settle_loop() {
    const auto timeout = options.timeout;
    const auto longest = timeout * 10;
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping.load(std::memory_order_acquire)) break;
      WatchBatch batch;
      if (!errors.empty()) {
        batch.errors = std::move(errors);
        errors.clear();
      } else if (pending.empty()) {
        wake.wait(lock);
        continue;
      } else {
        const auto due = std::min(last_at + timeout, first_at + longest);
        if (Clock::now() < due) {
          wake.wait_until(lock, due);
          continue;
        }
        batch.events = std::move(pending);
        pending.clear();
        pending_index.clear();
      }
      BatchHandler h = handler;
      lock.unlock();
      if (h) h(std::move(batch));
      lock.lock();
    }
    // Releasing the handler closes whatever it feeds.
    BatchHandler gone = std::move(handler);
    handler = nullptr;
    lock.unlock();
  }
};

std::expected<std::unique_ptr<TreeWatch>, std::string> TreeWatch::start(const std::string& path, WatchOptions options,
                                                                       BatchHandler handler) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->handler = std::move(handler);
  shared->root_path = path;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::unexpected(std::string(kNeitherFileNorDir));

  shared->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (shared->inotify_fd < 0) return std::unexpected(os_error(errno));
  shared->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared->stop_fd < 0) return std::unexpected(os_error(errno));

  if (S_ISDIR(st.st_mode)) {
    // A failure closes the descriptor with `shared`, which removes every watch added so far.
    if (auto added = shared->add_tree(path, false); !added) return std::unexpected(added.error());
  } else {
    shared->single_file = true;
    const int wd = shared->add_watch(path, kFileMask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC) return std::unexpected(fmt::format(fmt::runtime(kWatchLimit), path));
      return std::unexpected(os_error(err));
    }
    shared->folders.emplace(wd, path);
    shared->folder_count.store(1);
    shared->root_wd = wd;
  }

  try {
    std::thread([shared] { shared->read_loop(); }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  try {
    std::thread([shared] { shared->settle_loop(); }).detach();
  } catch (const std::exception& e) {
    shared->stopping.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    (void)!::write(shared->stop_fd, &one, sizeof one);
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<TreeWatch>(new TreeWatch(std::move(shared)));
}

TreeWatch::~TreeWatch() {
  shared_->stopping.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  (void)!::write(shared_->stop_fd, &one, sizeof one);
  std::lock_guard lock(shared_->mutex);
  shared_->wake.notify_all();
}

std::size_t TreeWatch::watched_folders() const { return shared_->folder_count.load(std::memory_order_relaxed); }

bool TreeWatch::root_gone() const { return shared_->root_gone.load(std::memory_order_acquire); }

}  // namespace tv::mcp::tools::ostrel::watcher
