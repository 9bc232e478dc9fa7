// The watcher registry, the queue between a watch and its re-index loop, and the loop itself.
#include "mcp/tools/ostrel/watcher/watcher.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::watcher {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- queue

bool ReindexQueue::try_push() {
  std::lock_guard lock(mutex_);
  if (closed_ || count_ >= capacity_) return false;
  ++count_;
  ready_.notify_one();
  return true;
}

bool ReindexQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return count_ > 0 || closed_; });
  if (count_ == 0) return false;
  --count_;
  return true;
}

void ReindexQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

std::size_t ReindexQueue::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// ---------------------------------------------------------------- keys and settings

namespace {

// The path as the user gave it, in one spelling: absolute, "." and ".." and repeated or
// trailing "/" gone. What `stop_watching` still matches when the folder no longer resolves.
std::string given_form(std::string_view path) {
  std::string s = text::utf8_lossy(std::string(path));
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty()) return s;
  std::error_code ec;
  stdfs::path p = stdfs::absolute(stdfs::path(s), ec);
  if (ec) p = stdfs::path(s);
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string weakly_canonical_text(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::weakly_canonical(p, ec);
  std::string s = (ec ? p : c).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string watcher_key(std::string_view path) {
  std::error_code ec;
  const stdfs::path canonical = stdfs::canonical(stdfs::path(std::string(path)), ec);
  std::string key = text::utf8_lossy(ec ? std::string(path) : canonical.string());
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

bool initial_switch_value(const std::expected<config::AppConfig, std::string>& settings) {
  if (settings && settings->mcp_config.ostrel_auto_index_enabled) return *settings->mcp_config.ostrel_auto_index_enabled;
  return true;
}

// ---------------------------------------------------------------- the run's own writes

namespace {

// When this watch's own run went on, so that what it wrote into the memory folder is known.
struct RunMarks {
  std::atomic<bool> running{false};
  std::atomic<std::int64_t> ended_ns{0};
};

constexpr auto kOwnWriteGrace = std::chrono::seconds(2);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The folder holding the memory folder that `path` lies in, or nothing.
std::optional<std::string> memory_owner(const std::string& path) {
  const std::string mark = fmt::format("/{}", kMemoryFolder);
  for (std::size_t at = path.find(mark); at != std::string::npos; at = path.find(mark, at + 1)) {
    const std::size_t end = at + mark.size();
    if (end == path.size() || path[end] == '/') return path.substr(0, at);
  }
  return std::nullopt;
}

// True while a run of the project holds its lock, in this process or another, and for a short
// while after one succeeded: its closing note is written just after the status.
bool run_is_writing(const std::string& key) {
  if (!project_lock_is_free(key)) return true;
  const ProjectIndexStatus status = get_project_status(key);
  if (!status.last_success_time) return false;
  const auto since = time::now() - *status.last_success_time;
  return since >= std::chrono::nanoseconds(0) && since < kOwnWriteGrace;
}

// A change to a memory folder made by a run of its project is the run's closing note, not the
// user's work: it must not start another run. Anything else is a change like any other.
bool is_own_memory_write(const std::string& path, const std::string& root, const RunMarks& marks) {
  const auto owner = memory_owner(path);
  if (!owner) return false;
  if (marks.running.load(std::memory_order_acquire)) return true;
  const std::int64_t ended = marks.ended_ns.load(std::memory_order_acquire);
  if (ended != 0 && now_ns() - ended < std::chrono::nanoseconds(kOwnWriteGrace).count()) return true;
  const std::string owner_key = project_key(*owner);
  const std::string root_key = project_key(root);
  return run_is_writing(owner_key) || (root_key != owner_key && run_is_writing(root_key));
}

// The state files, run locks and logs live outside most projects, but not always (a project
// at the home folder, a log file inside the project): a run writes them all the time.
void add_ignored(WatchOptions& options) {
  if (auto dir = ostrel_dir()) options.ignored_folders.push_back(weakly_canonical_text(*dir));
  if (auto config = fs::config_dir()) options.ignored_folders.push_back(weakly_canonical_text(*config / "tervane" / "log"));
  if (const char* file = std::getenv(log::kLogFileEnv); file != nullptr && *file != '\0')
    options.ignored_files.push_back(weakly_canonical_text(stdfs::path(file)));
}

// Collection leaves out a folder link that its exclusions or the root's .gitignore name; the
// watch then leaves it alone too.
std::function<bool(const std::string&)> link_rule(const std::string& folder, const OstrelConfig& config) {
  auto globs = std::make_shared<std::vector<glob::Pattern>>(
      config.exclude_patterns && !config.exclude_patterns->empty() ? build_exclude_matcher(*config.exclude_patterns)
                                                                   : std::vector<glob::Pattern>{});
  auto gitignore = std::make_shared<std::optional<glob::Gitignore>>(build_gitignore_matcher(stdfs::path(folder)));
  return [folder, globs, gitignore](const std::string& path) {
    if (!path.starts_with(folder) || path.size() <= folder.size() + 1) return true;
    const std::string rel = text::utf8_lossy(path.substr(folder.back() == '/' ? folder.size() : folder.size() + 1));
    if (*gitignore && (*gitignore)->is_ignored(rel, true)) return false;
    return !is_path_excluded(rel, *globs);
  };
}

// Closes the queue when the last copy of the watch's handler goes.
struct QueueSender {
  std::shared_ptr<ReindexQueue> queue;
  explicit QueueSender(std::shared_ptr<ReindexQueue> q) : queue(std::move(q)) {}
  ~QueueSender() { queue->close(); }
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
};

void on_watch_events(const WatchBatch& batch, ReindexQueue& queue) {
  if (!batch.errors.empty()) {
    TV_DEBUG(kWatcherTarget, "文件监听错误: {}", text::debug_list(batch.errors));
    return;
  }
  if (batch.events.empty()) return;
  TV_DEBUG(kWatcherTarget, "检测到文件变更事件，共 {} 个", batch.events.size());
  (void)queue.try_push();  // a full queue already holds enough runs
}

struct LoopContext {
  OstrelConfig start_config;
  std::string key;
  std::string root;  // the watched folder itself
  std::shared_ptr<ReindexQueue> queue;
  std::shared_ptr<RunMarks> marks;
  Runner run;
  std::function<std::expected<OstrelConfig, std::string>()> reload;
};

void reindex_task(const LoopContext& c) {
  while (c.queue->pop()) {
    TV_INFO(kWatcherTarget, "触发自动索引更新: project_root={}", c.key);
    OstrelConfig config = c.start_config;
    if (auto fresh = c.reload(); fresh)
      config = std::move(*fresh);
    else
      TV_DEBUG(kWatcherTarget, "获取最新 ostrel 配置失败，将使用启动监听时的配置（不影响索引）: {}", fresh.error());
    // As the search reads it, so a scheme-less address works here too.
    if (config.base_url) config.base_url = normalize_search_base_url(*config.base_url);
    c.marks->running.store(true, std::memory_order_release);
    std::expected<std::vector<std::string>, std::string> result;
    {
      BackgroundRunScope counted(c.root);
      try {
        result = c.run(config, c.root);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
    }
    c.marks->ended_ns.store(now_ns(), std::memory_order_release);
    c.marks->running.store(false, std::memory_order_release);
    if (result)
      TV_INFO(kWatcherTarget, "自动索引更新成功: project_root={}, blobs={}", c.key, result->size());
    else
      TV_INFO(kWatcherTarget, "自动索引更新失败: project_root={}, error={}", c.key, result.error());
  }
}

}  // namespace

// ---------------------------------------------------------------- registry

struct WatcherManager::Entry {
  std::unique_ptr<TreeWatch> watch;
  std::string given;  // given_form of the path the watch was started with
};

WatcherManager::WatcherManager(ManagerOptions options) : options_(std::move(options)) {
  if (!options_.run)
    options_.run = [](const OstrelConfig& c, const std::string& root) { return index_codebase(c, root); };
  if (!options_.reload) options_.reload = [] { return load_ostrel_config(); };
  auto_index_enabled_ =
      options_.initial_switch ? options_.initial_switch() : initial_switch_value(config::load_standalone_config());
  TV_DEBUG(kWatcherTarget, "初始化自动索引开关: {}", auto_index_enabled_);
}

bool WatcherManager::is_auto_index_enabled() const {
  std::lock_guard lock(switch_mutex_);
  return auto_index_enabled_;
}

void WatcherManager::set_auto_index_switch(bool enabled) {
  {
    std::lock_guard lock(switch_mutex_);
    auto_index_enabled_ = enabled;
  }
  TV_INFO(kWatcherTarget, "全局自动索引开关已{}", enabled ? "启用" : "禁用");
}

void WatcherManager::forget_gone_roots() const {
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    if (it->second->watch && it->second->watch->root_gone()) {
      TV_INFO(kWatcherTarget, "项目根目录已不存在，已移除文件监听: {}", it->first);
      it = watchers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WatcherManager::is_watching(std::string_view root) const {
  const std::string key = watcher_key(root);
  std::lock_guard lock(watchers_mutex_);
  forget_gone_roots();
  return watchers_.contains(key);
}

std::expected<void, std::string> WatcherManager::start_watching(const OstrelConfig& config, std::string_view root,
                                                               std::optional<std::uint64_t> debounce_ms) {
  if (!is_auto_index_enabled()) {
    TV_DEBUG(kWatcherTarget, "全局自动索引已禁用，跳过启动文件监听");
    return {};
  }
  const std::string key = watcher_key(root);
  std::error_code ec;
  const stdfs::path canonical = stdfs::canonical(stdfs::path(std::string(root)), ec);
  const std::string folder = ec ? std::string(root) : canonical.string();
  {
    std::lock_guard lock(watchers_mutex_);
    forget_gone_roots();
    if (watchers_.contains(key)) {
      TV_DEBUG(kWatcherTarget, "项目 {} 已在监听中，跳过重复启动", key);
      return {};
    }
  }
  TV_INFO(kWatcherTarget, "启动文件监听: project_root={}", key);

  auto queue = std::make_shared<ReindexQueue>(kQueueCapacity);
  const std::uint64_t debounce = debounce_ms.value_or(kDefaultDebounceMs);
  TV_INFO(kWatcherTarget, "文件监听防抖延迟: {}ms", debounce);

  auto marks = std::make_shared<RunMarks>();
  WatchOptions options;
  options.timeout = std::chrono::milliseconds(debounce);
  options.add_watch = options_.add_watch;
  add_ignored(options);
  options.drop = [folder, marks](const std::string& path) { return is_own_memory_write(path, folder, *marks); };
  options.follow_link = link_rule(folder, config);
  auto sender = std::make_shared<QueueSender>(queue);
  auto watch = TreeWatch::start(folder, std::move(options),
                                [sender](WatchBatch batch) { on_watch_events(batch, *sender->queue); });
  sender.reset();
  if (!watch) return std::unexpected(watch.error());
  TV_INFO(kWatcherTarget, "文件监听已启动: {}", key);

  auto entry = std::make_shared<Entry>();
  entry->watch = std::move(*watch);
  entry->given = given_form(root);
  {
    std::lock_guard lock(watchers_mutex_);
    watchers_.insert_or_assign(key, std::move(entry));  // a racing start's watch is dropped here
  }

  LoopContext context{config, key, folder, queue, marks, options_.run, options_.reload};
  try {
    std::thread([context = std::move(context)] { reindex_task(context); }).detach();
  } catch (const std::exception& e) {
    std::lock_guard lock(watchers_mutex_);
    watchers_.erase(key);
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void WatcherManager::stop_watching(std::string_view root) {
  const std::string key = watcher_key(root);
  std::lock_guard lock(watchers_mutex_);
  auto it = watchers_.find(key);
  if (it == watchers_.end()) {
    // A folder that is gone no longer resolves to its key: match it as it was given.
    const std::string given = given_form(root);
    it = watchers_.find(given);
    for (auto e = watchers_.begin(); it == watchers_.end() && e != watchers_.end(); ++e)
      if (e->second->given == given) it = e;
  }
  if (it == watchers_.end()) {
    TV_DEBUG(kWatcherTarget, "项目 {} 未在监听中", key);
    return;
  }
  TV_INFO(kWatcherTarget, "已停止文件监听: {}", it->first);
  watchers_.erase(it);
}

std::size_t WatcherManager::stop_all_watchers() {
  std::lock_guard lock(watchers_mutex_);
  const std::size_t count = watchers_.size();
  watchers_.clear();
  TV_INFO(kWatcherTarget, "已停止所有文件监听，共 {} 个项目", count);
  return count;
}

std::vector<std::string> WatcherManager::watched_project_keys() const {
  std::lock_guard lock(watchers_mutex_);
  forget_gone_roots();
  std::vector<std::string> keys;
  keys.reserve(watchers_.size());
  for (const auto& [key, entry] : watchers_) keys.push_back(key);
  return keys;
}

WatcherManager& watcher_manager() {
  static WatcherManager* manager = new WatcherManager();  // never destroyed: its threads may outlive main
  return *manager;
}

void install_watch_hook() {
  set_watch_hook(WatchHook{
      [](const std::string& root) { return watcher_manager().is_watching(root); },
      [](const OstrelConfig& config, const std::string& root) {
        return watcher_manager().start_watching(config, root, std::nullopt);
      },
  });
}

}  // namespace tv::mcp::tools::ostrel::watcher
