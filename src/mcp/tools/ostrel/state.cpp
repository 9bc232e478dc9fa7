/*
 * Keeps the two JSON state files and derives a project's index state from them. Writers take the
 * state lock, load the file afresh, change one project's entry and replace the file atomically.
 * Readers take no state lock: the status file comes through a snapshot cached in the process, the
 * blob names from disk on each call. A stored status is only half the answer, since
 * `settle_interrupted_run` weighs it against the project's run lock.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/stamp.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

// RFC 3339 in UTC with "Z" on writing; any offset on reading; null stays absent.
struct OptionalTimeCodec {
  static json::Status read(json::Reader& r, std::optional<time::TimePoint>& v) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
      v.reset();
      return {};
    }
    std::string text;
    if (auto st = r.read_string(text); !st) return st;
    auto parsed = time::parse_rfc3339(text);
    if (!parsed) return std::unexpected(r.error(fmt::format("invalid value: string \"{}\", expected an RFC 3339 time", text)));
    v = *parsed;
    return {};
  }
  static json::OrderedJson write(const std::optional<time::TimePoint>& v) {
    return v ? json::OrderedJson(time::to_rfc3339(*v, true)) : json::OrderedJson(nullptr);
  }
};

// Two counts as an array of exactly two numbers.
struct CountPairCodec {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // A third element is refused inside the loop, a missing one by the count after it: [3, 7] gives
  // first 3 and second 7, [3] stops with count 1, and [3, 7, 9] fails at index 2.
  static json::Status read(json::Reader& r, Pair& v) {
    std::size_t count = 0;
    auto st = r.array([&](std::size_t index) -> json::Status {
      ++count;
      if (index >= 2) return std::unexpected(r.error("invalid length, expected a tuple of size 2"));
      std::uint64_t x = 0;
      if (auto s = r.read_unsigned(x, UINT64_MAX, "u64"); !s) return s;
      (index == 0 ? v.first : v.second) = x;
      return {};
    });
    if (!st) return st;
    if (count != 2) return std::unexpected(r.error(fmt::format("invalid length {}, expected a tuple of size 2", count)));
    return {};
  }
  static json::OrderedJson write(const Pair& v) { return json::OrderedJson::array({v.first, v.second}); }
};

struct DirectoryStatsCodec {
  using Map = std::map<std::string, CountPairCodec::Pair>;
  static json::Status read(json::Reader& r, Map& v) {
    v.clear();
    return r.object([&](const std::string& key) -> json::Status {
      CountPairCodec::Pair p{};
      if (auto st = CountPairCodec::read(r, p); !st) return st;
      v[key] = p;
      return {};
    });
  }
  static json::OrderedJson write(const Map& v) {
    json::OrderedJson o = json::OrderedJson::object();
    for (const auto& [k, p] : v) o[k] = CountPairCodec::write(p);
    return o;
  }
};


void ensure_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);  // a failure shows at the read or write that follows
}

// Tells a missing file from a damaged one: both leave `value` empty, but only `unreadable` makes a
// writer set the old file aside.
struct LoadedStatus {
  ProjectsIndexStatus value;
  bool unreadable = false;
};

LoadedStatus load_status_file(const stdfs::path& path, bool log_lines) {
  LoadedStatus out;
  if (log_lines) TV_DEBUG(kTarget, "📂 [load_projects_status] 状态文件路径: {}", text::path_text(path));
  std::error_code ec;
  if (!stdfs::exists(path, ec)) {
    if (log_lines) TV_DEBUG(kTarget, "📭 [load_projects_status] 状态文件不存在，返回空列表");
    return out;
  }
  auto text = fs::read_file(path);
  // A failed read goes on as empty text, which is no valid JSON, so it ends as unreadable just as
  // a damaged file does.
  const std::string content = text ? std::move(*text) : std::string();
  if (log_lines) TV_DEBUG(kTarget, "📄 [load_projects_status] 读取到状态文件，大小: {} 字节", content.size());
  auto parsed = json::read_text<ProjectsIndexStatus>(content);
  if (!parsed) {
    if (log_lines) TV_DEBUG(kTarget, "⚠️ [load_projects_status] 解析失败: {}", parsed.error());
    out.unreadable = true;
    return out;
  }
  if (log_lines) TV_DEBUG(kTarget, "✅ [load_projects_status] 解析成功，项目数: {}", parsed->projects.size());
  out.value = std::move(*parsed);
  return out;
}

// The status file as last parsed, reused while the file's stamp stays the same and had settled
// when it was read: the page polls the whole file every few seconds, and a watched project's
// every change asks for its entry, while the file changes only when a run writes it.
struct StatusSnapshot {
  // Guards the three fields below, which are replaced together. The path is part of the match, so
  // a changed home folder cannot bring back another folder's data.
  std::mutex mutex;
  std::string path;
  fs::FileStamp stamp;
  std::shared_ptr<const ProjectsIndexStatus> value;
};
StatusSnapshot& status_snapshot() {
  static StatusSnapshot* s = new StatusSnapshot();  // never destroyed: runs may outlive main
  return *s;
}

std::shared_ptr<const ProjectsIndexStatus> read_status_snapshot() {
  static const auto empty = std::make_shared<const ProjectsIndexStatus>();
  auto path = projects_status_file_path();
  if (!path) return empty;
  const std::string path_key = path->string();
  // Stamp first, then read: a change during the read shows as a new stamp next time.
  const auto stamp = fs::file_stamp(*path);
  if (stamp) {
    StatusSnapshot& snap = status_snapshot();
    std::shared_ptr<const ProjectsIndexStatus> hit;
    {
      // The lock covers only the compare and the pointer copy; parsing runs outside it, so two
      // readers may both parse after a change.
      std::lock_guard lock(snap.mutex);
      if (snap.value && snap.path == path_key && snap.stamp == *stamp) hit = snap.value;
    }
    if (hit) {
      TV_DEBUG(kTarget, "📂 [load_projects_status] 状态文件路径: {}", text::path_text(*path));
      TV_DEBUG(kTarget, "📄 [load_projects_status] 读取到状态文件，大小: {} 字节", stamp->size);
      TV_DEBUG(kTarget, "✅ [load_projects_status] 解析成功，项目数: {}", hit->projects.size());
      return hit;
    }
  }
  const std::int64_t read_ns = fs::realtime_ns();
  LoadedStatus loaded = load_status_file(*path, true);
  auto value = std::make_shared<const ProjectsIndexStatus>(std::move(loaded.value));
  // Without a stamp, after a failed parse or with a stamp still too fresh, the result is not
  // cached and the next reader loads the file again.
  if (stamp && !loaded.unreadable && fs::stamp_settled(*stamp, read_ns)) {
    StatusSnapshot& snap = status_snapshot();
    std::lock_guard lock(snap.mutex);
    snap.path = path_key;
    snap.stamp = *stamp;
    // Only the pointer is replaced, so readers still holding the former object keep it unchanged.
    snap.value = value;
  }
  return value;
}

// A missing file is an empty map, not a failure; one that cannot be read or parsed gives nothing
// and sets `unreadable`, so a writer can tell the two apart.
std::optional<BlobNameMap> read_blob_names(const stdfs::path& path, bool& unreadable) {
  unreadable = false;
  std::error_code ec;
  if (!stdfs::exists(path, ec)) return BlobNameMap{};
  auto text = fs::read_file(path);
  auto parsed = json::read_text<BlobNameMap>(text ? *text : std::string());
  if (!parsed) {
    unreadable = true;
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Callers hold the state lock and stop when this fails, so an unreadable file is not overwritten
// before it is kept under another name.
std::expected<void, std::string> set_aside(const stdfs::path& path) {
  auto moved = fs::set_aside_corrupt(path);
  if (!moved) return std::unexpected(moved.error());
  TV_DEBUG(kTarget, "已将无法读取的索引状态文件另存为: {}", text::path_text(*moved));
  return {};
}

}  // namespace

std::string_view index_state_name(IndexState state) {
  switch (state) {
    case IndexState::Missing: return "Missing";
    case IndexState::Idle: return "Idle";
    case IndexState::Synced: return "Synced";
    case IndexState::Indexing: return "Indexing";
    case IndexState::Failed: return "Failed";
  }
  return "Idle";
}

const json::RecordDesc<ProjectIndexStatus>& ProjectIndexStatus::record() {
  using S = ProjectIndexStatus;
  // These names are the keys of the stored file: renaming a required one makes files already on
  // disk fail to parse, and the next update sets them aside.
  static const json::RecordDesc<S> d{"struct ProjectIndexStatus", {
      json::required("project_root", &S::project_root),
      json::required("status", &S::status),
      json::required("progress", &S::progress),
      json::required("total_files", &S::total_files),
      json::required("indexed_files", &S::indexed_files),
      json::required("pending_files", &S::pending_files),
      json::required("failed_files", &S::failed_files),
      json::field<OptionalTimeCodec>("last_success_time", &S::last_success_time),
      json::field<OptionalTimeCodec>("last_failure_time", &S::last_failure_time),
      json::field("last_error", &S::last_error),
      json::required<DirectoryStatsCodec>("directory_stats", &S::directory_stats),
      json::field("recent_indexed_files", &S::recent_indexed_files),
  }};
  return d;
}

const json::RecordDesc<ProjectsIndexStatus>& ProjectsIndexStatus::record() {
  static const json::RecordDesc<ProjectsIndexStatus> d{"struct ProjectsIndexStatus", {
      json::required("projects", &ProjectsIndexStatus::projects),
  }};
  return d;
}

// Gives one folder one spelling in the state files: `\\?\C:\work\app` loses its first four
// characters and ends as `C:/work/app`.
std::string normalize_project_root(std::string_view path) {
  std::string out(path);
  if (out.starts_with("//?/") || out.starts_with("\\\\?\\")) out.erase(0, 4);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Resolving follows links and drops "..", so different spellings of one folder share a key. It
// needs an existing path; otherwise the key depends on how the caller spelt it.
std::string project_key(std::string_view path) {
  std::error_code ec;
  const stdfs::path resolved = stdfs::canonical(stdfs::path(std::string(path)), ec);
  return normalize_project_root(ec ? text::utf8_lossy(std::string(path)) : text::path_text(resolved));
}

ProjectIndexStatus fresh_status(const std::string& key) {
  ProjectIndexStatus s;
  s.project_root = key;
  return s;
}

std::expected<stdfs::path, std::string> ostrel_dir() {
  auto home = fs::home_dir();
  if (!home) return std::unexpected(std::string(kNoHome));
  return *home / ".ostrel";
}

std::expected<stdfs::path, std::string> projects_file_path() {
  auto dir = ostrel_dir();
  if (!dir) return dir;
  ensure_dir(*dir / "data");
  return *dir / "data" / "projects.json";
}

std::expected<stdfs::path, std::string> projects_status_file_path() {
  auto dir = ostrel_dir();
  if (!dir) return dir;
  ensure_dir(*dir / "data");
  return *dir / "data" / "projects_status.json";
}

// Needs no lock, since writers replace the file atomically and a reader meets either the old
// version or the new one. An unknown home folder or an unreadable file comes back empty, which the
// search reports as not indexed.
BlobNameMap load_blob_name_map() {
  auto path = projects_file_path();
  if (!path) return {};
  bool unreadable = false;
  auto map = read_blob_names(*path, unreadable);
  return map ? std::move(*map) : BlobNameMap{};
}

ProjectsIndexStatus load_projects_status() { return *read_status_snapshot(); }

std::shared_ptr<const ProjectsIndexStatus> projects_status_snapshot() { return read_status_snapshot(); }

std::string serialize_projects_status(const ProjectsIndexStatus& all) { return json::to_pretty(json::to_ordered(all)); }

std::expected<void, std::string> save_projects_status(const ProjectsIndexStatus& all) {
  auto path = projects_status_file_path();
  if (!path) return std::unexpected(path.error());
  std::string text;
  // The text is complete before the file is touched, so an exception while building it leaves the
  // stored file as it was.
  try {
    text = serialize_projects_status(all);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return fs::write_atomic(*path, text, 0600);
}

// One lock serves both files, which lets `update_blob_names` check the status entry and write the
// names with no other update in between.
std::expected<fs::FileLock, std::string> acquire_state_lock() {
  auto dir = ostrel_dir();
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path locks = *dir / "locks";
  ensure_dir(locks);
  return fs::FileLock::acquire(locks / "state.lock");
}

namespace {

std::string write_error(std::string_view file, const std::string& error, const stdfs::path& path) {
  return fmt::format("写入 {} 失败: {} (路径: {})", file, error, text::path_text(path));
}

// The lock comes before the load: if two runs loaded first, the later save would put back the
// earlier one's old entry. The file is read directly, not through the snapshot, because `change`
// needs a copy it may modify.
std::expected<void, std::string> change_status(std::string_view root, const std::function<void(ProjectIndexStatus&)>& change,
                                               bool create) {
  auto lock = acquire_state_lock();
  if (!lock) return std::unexpected(lock.error());
  auto path = projects_status_file_path();
  if (!path) return std::unexpected(path.error());
  LoadedStatus loaded = load_status_file(*path, false);
  if (loaded.unreadable)
    if (auto st = set_aside(*path); !st) return st;
  const std::string key = project_key(root);
  auto it = loaded.value.projects.find(key);
  if (it == loaded.value.projects.end()) {
    // Leaves before `change` runs and before a save, so a deleted record does not come back.
    if (!create) return std::unexpected(std::string(kRecordRemoved));
    it = loaded.value.projects.emplace(key, fresh_status(key)).first;
  }
  // `change` runs while the state lock is held, so it must be short and must not call the update
  // functions itself.
  change(it->second);
  if (auto saved = save_projects_status(loaded.value); !saved)
    return std::unexpected(write_error("projects_status.json", saved.error(), *path));
  return {};
}

}  // namespace

std::expected<void, std::string> update_project_status(std::string_view root,
                                                       const std::function<void(ProjectIndexStatus&)>& change) {
  return change_status(root, change, true);
}

std::expected<void, std::string> update_recorded_project_status(std::string_view root,
                                                                const std::function<void(ProjectIndexStatus&)>& change) {
  return change_status(root, change, false);
}

// Only this project's list is replaced; the rest is written back as loaded. The comparison with
// the stored list respects order, so the same names in another order count as a change.
std::expected<void, std::string> update_blob_names(const std::string& key, const std::vector<std::string>& names,
                                                   bool only_if_recorded) {
  auto lock = acquire_state_lock();
  if (!lock) return std::unexpected(lock.error());
  // Checked under the same lock as the write, so no other update can remove the entry between the
  // two. An unreadable status file loads as empty and is refused the same way, with projects.json
  // untouched.
  if (only_if_recorded) {
    auto status_path = projects_status_file_path();
    if (!status_path) return std::unexpected(status_path.error());
    if (!load_status_file(*status_path, false).value.projects.contains(key))
      return std::unexpected(std::string(kRecordRemoved));
  }
  auto path = projects_file_path();
  if (!path) return std::unexpected(path.error());
  bool unreadable = false;
  auto map = read_blob_names(*path, unreadable);
  if (unreadable)
    if (auto st = set_aside(*path); !st) return st;
  BlobNameMap all = map ? std::move(*map) : BlobNameMap{};
  // An unchanged project (the common rerun) leaves the file as it is: no write, no fsync.
  if (auto it = all.find(key); !unreadable && it != all.end() && it->second == names) return {};
  // An empty list is stored as well; the search then treats the project as not indexed.
  all[key] = names;
  std::string text;
  try {
    json::OrderedJson o = json::OrderedJson::object();
    for (const auto& [k, v] : all) o[k] = v;
    text = json::to_pretty(o);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto written = fs::write_atomic(*path, text, 0600); !written)
    return std::unexpected(write_error("projects.json", written.error(), *path));
  return {};
}

std::expected<stdfs::path, std::string> project_lock_path(const std::string& key) {
  auto dir = ostrel_dir();
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path locks = *dir / "locks";
  ensure_dir(locks);
  // A key holds slashes and can be long, so its hash names the file, cut to 16 of 64 hex digits.
  // Processes that compute the same key meet at the same file.
  return locks / fmt::format("project-{}.lock", crypto::sha256_hex(key).substr(0, 16));
}

// Probes by taking the lock for a moment and letting it go on return. An unknown home folder or an
// open error counts as free; only an empty result means a run holds it.
bool project_lock_is_free(const std::string& key) {
  auto path = project_lock_path(key);
  if (!path) return true;
  auto lock = fs::FileLock::try_acquire(*path);
  // A lock that cannot even be opened is held by nobody we could wait for.
  return !lock || lock->has_value();
}

ProjectIndexStatus get_project_status(std::string_view root) {
  const auto all = read_status_snapshot();
  const std::string key = project_key(root);
  auto it = all->projects.find(key);
  if (it == all->projects.end()) return fresh_status(key);
  // A copy, because the snapshot is shared with other readers and the settled status must not
  // reach it.
  ProjectIndexStatus status = it->second;
  settle_interrupted_run(key, status);
  return status;
}

void settle_interrupted_run(const std::string& key, ProjectIndexStatus& status) {
  // The lock is probed only for an "indexing" entry. Progress and counts stay as the killed run
  // left them; only the status and error text change.
  if (status.status == IndexStatus::Indexing && project_lock_is_free(key)) {
    status.status = IndexStatus::Failed;
    status.last_error = std::string(kInterrupted);
  }
}

// Works on the settled status: a killed run comes out as Failed, so the search starts a new run
// and does not wait for one that has ended.
IndexState project_index_state(std::string_view root) {
  const ProjectIndexStatus s = get_project_status(root);
  switch (s.status) {
    case IndexStatus::Idle: return s.total_files != 0 ? IndexState::Missing : IndexState::Idle;
    case IndexStatus::Synced: return IndexState::Synced;
    case IndexStatus::Indexing: return IndexState::Indexing;
    case IndexStatus::Failed: return IndexState::Failed;
  }
  return IndexState::Idle;
}

}  // namespace tv::mcp::tools::ostrel
