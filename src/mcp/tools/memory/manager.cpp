// The memory store file, opening a project's store, and its changes.
#include <map>
#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "mcp/tools/memory/memory.hpp"
#include "mcp/tools/memory/project_path.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::memory {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kLog = "tervane::mcp::tools::memory::manager";

// One row per category; category_name and category_label both walk this table. EnumVariants in
// memory.hpp spells the same four names separately, so a new category needs an entry in both
// places.
struct CategoryInfo {
  MemoryCategory category;
  std::string_view name;
  std::string_view label;
};
constexpr CategoryInfo kCategories[] = {
    {MemoryCategory::Rule, "Rule", "规范"},
    {MemoryCategory::Preference, "Preference", "偏好"},
    {MemoryCategory::Pattern, "Pattern", "模式"},
    {MemoryCategory::Context, "Context", "背景"},
};


// One mutex per store folder, for the threads of this process; the flock covers other processes.
std::mutex& store_mutex(const std::string& key) {
  // registry_mutex guards only the lookup and insertion, so a thread waiting for one store does
  // not hold up the others. Slots are not erased, which keeps the returned reference valid after
  // the guard is gone.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// "." components dropped, each ".." removing the component before it.
stdfs::path clean_lexically(const stdfs::path& p) {
  // The root is kept out of `parts`, so surplus ".." components cannot climb above it:
  // "/a/../../b" pushes "a", pops it, ignores the second ".." and gives "/b".
  stdfs::path root = p.root_path();
  std::vector<stdfs::path> parts;
  for (const auto& part : p.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  stdfs::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

// What the last save that knew its entries clean wrote: the file's SHA-256 and the threshold.
struct DedupRecord {
  std::string sha256;
  double threshold = 0;
  static const json::RecordDesc<DedupRecord>& record() {
    static const json::RecordDesc<DedupRecord> d{"struct DedupRecord",
                                                 {
                                                     json::required("sha256", &DedupRecord::sha256),
                                                     json::required("threshold", &DedupRecord::threshold),
                                                 }};
    return d;
  }
};

// The threshold the store's entries are matched with.
double match_threshold(const MemoryStore& store) { return clamp_threshold(store.config.similarity_threshold); }

// True when the entries' contents are `clean` with some (or none) left out, in order.
bool contents_within(const std::vector<MemoryEntry>& entries, const std::vector<std::string>& clean) {
  // One forward walk over both lists: `k` skips clean contents that were left out and never goes
  // back. With clean [A, B, C], entries [A, C] pass, while [C, A] fail because nothing is left
  // after C. An empty entry list passes.
  std::size_t k = 0;
  for (const auto& e : entries) {
    while (k < clean.size() && clean[k] != e.content) ++k;
    if (k == clean.size()) return false;
    ++k;
  }
  return true;
}

// A missing, unreadable or foreign record vouches for nothing (read_file refuses anything but a
// regular file).
std::optional<DedupRecord> read_dedup_record(const fs::Dir& dir) {
  auto text = dir.read_file(kDedupRecordFileName);
  if (!text) return std::nullopt;
  auto record = json::read_text<DedupRecord>(*text);
  // Having no record is an ordinary state and returns silently above; only text that does not
  // parse is logged. Either way the caller treats the store as not vouched for.
  if (!record) {
    TV_DEBUG(kLog, "去重记录无法解析，将完整去重: {}", record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

// The record is a shortcut, never the store: failing to write it only costs the next open a pass.
void write_dedup_record(const fs::Dir& dir, std::string_view store_text, double threshold) {
  const auto kind = dir.kind(kDedupRecordFileName);
  if (kind != fs::EntryKind::Missing && kind != fs::EntryKind::Regular) return;
  // `store_text` must be the very string that went to the store file, since open compares this
  // hash with one taken over the file's bytes.
  const DedupRecord record{crypto::sha256_hex(store_text), threshold};
  if (auto w = dir.write_atomic(kDedupRecordFileName, json::to_pretty(json::to_ordered(record)), 0600); !w)
    TV_DEBUG(kLog, "写入去重记录失败: {}", w.error());
}

// save_store calls this with text it has already serialized, because it needs the same bytes again
// for the record's hash; write_store serializes just for the call.
std::expected<void, std::string> write_store_text(const fs::Dir& memory_dir, std::string_view text) {
  const auto kind = memory_dir.kind(kStoreFileName);
  if (kind != fs::EntryKind::Missing && kind != fs::EntryKind::Regular)
    return std::unexpected(fmt::format(fmt::runtime(kStoreFileNotAFile), display_path(memory_dir.path() / kStoreFileName)));
  return memory_dir.write_atomic(kStoreFileName, text, 0600);
}

// symlink_status does not follow links, so a folder, a plain file (as in Git worktrees) or a
// dangling link at this path counts as existing. A failed lookup counts as absent, and the search
// for a root moves on upward.
bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found && !ec;
}

}  // namespace

std::string_view category_name(MemoryCategory category) {
  for (const auto& c : kCategories)
    if (c.category == category) return c.name;
  // Reached only for a value outside the enumeration; the fallback agrees with category_from_word,
  // which also ends in Rule.
  return "Rule";
}

std::string_view category_label(MemoryCategory category) {
  for (const auto& c : kCategories)
    if (c.category == category) return c.label;
  return "规范";
}

// The root locale keeps the lower-casing independent of the machine's language settings.
// Surrounding blanks are not stripped, so "PATTERN" gives Pattern but " pattern" falls through to
// Rule.
MemoryCategory category_from_word(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  if (lower == "rule" || lower == "规范" || lower == "规则") return MemoryCategory::Rule;
  if (lower == "preference" || lower == "偏好") return MemoryCategory::Preference;
  if (lower == "pattern" || lower == "模式" || lower == "最佳实践") return MemoryCategory::Pattern;
  if (lower == "context" || lower == "背景" || lower == "上下文") return MemoryCategory::Context;
  return MemoryCategory::Rule;
}

// `v` is assigned only once the text has parsed, so a failed read leaves the caller's value as it
// was.
json::Status TimeCodec::read(json::Reader& r, time::TimePoint& v) {
  std::string text;
  if (auto st = r.read_string(text); !st) return st;
  auto t = time::parse_rfc3339(text);
  if (!t) return std::unexpected(r.error(t.error()));
  v = *t;
  return {};
}

json::OrderedJson TimeCodec::write(const time::TimePoint& v) { return time::to_rfc3339(v, true); }

const json::RecordDesc<MemoryEntry>& MemoryEntry::record() {
  static const json::RecordDesc<MemoryEntry> d{"struct MemoryEntry",
                                               {
                                                   json::required("id", &MemoryEntry::id),
                                                   json::required("content", &MemoryEntry::content),
                                                   json::field("content_normalized", &MemoryEntry::content_normalized),
                                                   json::required("category", &MemoryEntry::category),
                                                   json::required<TimeCodec>("created_at", &MemoryEntry::created_at),
                                                   json::required<TimeCodec>("updated_at", &MemoryEntry::updated_at),
                                               }};
  return d;
}

// These defaults repeat the member initialisers in memory.hpp and must stay equal to them:
// new_store takes the initialisers, while a file that leaves a setting out takes the values given
// here.
const json::RecordDesc<MemoryConfig>& MemoryConfig::record() {
  static const json::RecordDesc<MemoryConfig> d{"struct MemoryConfig",
                                                {
                                                    json::field("similarity_threshold", &MemoryConfig::similarity_threshold, 0.7),
                                                    json::field("dedup_on_startup", &MemoryConfig::dedup_on_startup, true),
                                                    json::field("enable_dedup", &MemoryConfig::enable_dedup, true),
                                                }};
  return d;
}

// `config` itself is required although each of its members has a default. A file that fails this
// description is handled by open like any other unreadable store: set aside and replaced by a new
// one.
const json::RecordDesc<MemoryStore>& MemoryStore::record() {
  static const json::RecordDesc<MemoryStore> d{"struct MemoryStore",
                                               {
                                                   json::required("version", &MemoryStore::version),
                                                   json::required("project_path", &MemoryStore::project_path),
                                                   json::required("entries", &MemoryStore::entries),
                                                   json::required<TimeCodec>("last_dedup_at", &MemoryStore::last_dedup_at),
                                                   json::required("config", &MemoryStore::config),
                                               },
                                               true};
  return d;
}

MemoryStore new_store(std::string project_path) {
  MemoryStore s;
  s.version = std::string(kStoreVersion);
  s.project_path = std::move(project_path);
  s.last_dedup_at = time::now();
  return s;
}

std::string serialize_store(const MemoryStore& store) { return json::to_pretty(json::to_ordered(store)); }

// This path leaves the dedup record alone, so the next open does not find the file vouched for
// unless its bytes match an earlier record. MemoryManager saves through save_store, which keeps
// the two in step.
std::expected<void, std::string> write_store(const fs::Dir& memory_dir, const MemoryStore& store) {
  return write_store_text(memory_dir, serialize_store(store));
}

std::expected<void, std::string> write_store(const stdfs::path& memory_dir, const MemoryStore& store) {
  auto dir = fs::Dir::open(memory_dir);
  if (!dir) return std::unexpected(dir.error());
  return write_store(*dir, store);
}

// Both prefixes are four characters long, hence the fixed erase: "\\?\C:\work" becomes "C:\work".
// Other paths pass through unchanged.
std::string display_path(const stdfs::path& path) {
  std::string s = path.string();
  if (s.starts_with("\\\\?\\") || s.starts_with("//?/")) s.erase(0, 4);
  return s;
}

// The steps depend on their order: the path is resolved before the root is searched, the folder is
// opened before it can hold the lock file, and the lock is taken before anything in the store is
// read. Migration precedes the load because it produces the file that is loaded, and deduplication
// precedes the save so that the save can record its result.
std::expected<MemoryManager, std::string> MemoryManager::open(std::string_view given) {
  auto normalized_or = mcp::normalize_project_path(given);
  if (!normalized_or) return std::unexpected(fmt::format("路径格式错误: {}", normalized_or.error()));
  const std::string& normalized = *normalized_or;
  // Every caller, not only the tool's checks: the system would read the path only up to a NUL.
  if (normalized.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("路径格式错误: 路径包含非法字符 '\\0': {}", normalized));

  stdfs::path path(normalized);
  // The lexical fallback below drops a ".." that has nothing before it, so a relative path has to
  // be joined to the working directory first.
  if (!path.is_absolute()) {
    std::error_code ec;
    stdfs::path cwd = stdfs::current_path(ec);
    if (ec) return std::unexpected(ec.message());
    path = cwd / path;
  }
  stdfs::path resolved;
  {
    std::error_code ec;
    // canonical resolves links, so different spellings of one project lead to the same folder and
    // the same mutex key. It fails for a path that does not exist; the lexical form then serves
    // the error message.
    resolved = stdfs::canonical(path, ec);
    if (ec) resolved = clean_lexically(path);
  }
  {
    std::error_code ec;
    if (!stdfs::exists(resolved, ec))
      return std::unexpected(fmt::format("项目路径不存在: {}\n原始输入: {}\n规范化后: {}", display_path(resolved), given, normalized));
    if (!stdfs::is_directory(resolved, ec))
      return std::unexpected(fmt::format("项目路径不是目录: {}", display_path(resolved)));
  }

  MemoryManager m;
  stdfs::path root;
  // The nearest ".git" wins: for "/w/app/src" with "/w/app/.git", the root is "/w/app". The walk
  // stops at the filesystem root, whose parent is itself, and leaves `root` empty.
  for (stdfs::path dir = resolved;; dir = dir.parent_path()) {
    if (entry_exists(dir / ".git")) {
      root = dir;
      break;
    }
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  if (root.empty()) {
    root = resolved;
    m.no_git_repo = true;
    TV_DEBUG(kLog, "未检测到 Git 仓库，使用项目目录作为记忆存储位置: {}", display_path(resolved));
  }

  m.memory_dir = root / kMemoryDirName;
  {
    // The folder is made and opened from the project folder by descriptor, never through a link.
    auto root_dir = fs::Dir::open(root);
    std::expected<fs::Dir, std::string> dir =
        root_dir ? root_dir->child(kMemoryDirName, true) : std::unexpected(root_dir.error());
    if (!dir) {
      // The kind is looked up only after a failure, to choose the message. If the root folder
      // itself did not open, Missing stands in and the general message is used.
      const auto kind = root_dir ? root_dir->kind(kMemoryDirName) : fs::EntryKind::Missing;
      if (kind == fs::EntryKind::Symlink || kind == fs::EntryKind::Other)
        return std::unexpected(fmt::format(fmt::runtime(kStoreDirNotAFolder), display_path(m.memory_dir)));
      return std::unexpected(fmt::format("无法创建记忆目录: {}\n错误: {}\n这可能是因为项目目录没有写入权限。",
                                         display_path(m.memory_dir), dir.error()));
    }
    m.dir_ = std::move(*dir);
  }
  // This is the root that was found, not the path the caller gave. It goes into a new or migrated
  // store; a loaded store keeps the project_path from its file.
  m.project_path = display_path(root);

  // Everything from here to the caller's last save happens under the store's lock.
  m.thread_lock_ = std::unique_lock(store_mutex(m.memory_dir.string()));
  // The process mutex is already held here, so one thread per store at a time gets as far as the
  // file lock. Returning an error destroys `m` and releases whatever it holds.
  auto file_lock = m.dir_.lock(kLockFileName);
  if (!file_lock) return std::unexpected(fmt::format("无法锁定记忆存储: {}", file_lock.error()));
  m.file_lock_.emplace(std::move(*file_lock));

  // A failed migration does not fail the open: the load below takes whatever memories.json exists
  // by then, or starts a new store.
  if (has_legacy_layout(m.dir_)) {
    TV_DEBUG(kLog, "检测到旧版记忆格式，开始迁移...");
    auto migrated = migrate_legacy_layout(m.dir_, m.project_path);
    if (migrated)
      TV_DEBUG(kLog, "迁移完成: 读取 {} 条，去重后 {} 条，移除 {} 条重复", migrated->read_count, migrated->kept_count,
               migrated->removed_count);
    else
      TV_DEBUG(kLog, "迁移失败（将使用空存储）: {}", migrated.error());
  }

  const stdfs::path file = m.memory_dir / kStoreFileName;
  bool loaded = false;
  // True when the file is, byte for byte, what a save that knew its entries clean at the store's
  // threshold wrote: a pass would remove nothing and the save would write the same bytes.
  bool vouched = false;
  switch (m.dir_.kind(kStoreFileName)) {
    case fs::EntryKind::Missing: break;
    case fs::EntryKind::Regular: {
      auto text = m.dir_.read_file(kStoreFileName);
      // A file that cannot be read ends the open, unlike one that reads but does not parse. No new
      // store is written over it.
      if (!text) return std::unexpected(text.error());
      // Bytes that are no UTF-8 make the store as unreadable as bad JSON does.
      std::expected<MemoryStore, std::string> parsed = std::unexpected(std::string("stream did not contain valid UTF-8"));
      if (text::is_valid_utf8(*text)) parsed = json::read_text<MemoryStore>(*text);
      if (parsed) {
        m.store = std::move(*parsed);
        loaded = true;
        // The threshold is compared first, so the file is hashed only when the record could still
        // vouch for it.
        if (auto record = read_dedup_record(m.dir_))
          vouched = record->threshold == match_threshold(m.store) && record->sha256 == crypto::sha256_hex(*text);
      } else {
        TV_DEBUG(kLog, "解析存储文件失败，使用默认值: {}", parsed.error());
        // The new store is saved below: keep what could not be read.
        auto aside = m.dir_.set_aside_corrupt(kStoreFileName);
        // Going on would let the save below replace the only copy of the unreadable text, so the
        // open fails instead.
        if (!aside) return std::unexpected(fmt::format("无法保留无法解析的存储文件: {}", aside.error()));
        TV_WARN(kLog, "无法解析的存储文件已另存为: {}", display_path(*aside));
      }
      break;
    }
    default: return std::unexpected(fmt::format(fmt::runtime(kStoreFileNotAFile), display_path(file)));
  }
  if (!loaded) m.store = new_store(m.project_path);

  // This has to precede the save, which writes a record only for entries known clean. An empty
  // list holds no duplicates, so a new store gets its record at once. With dedup_on_startup off
  // and no matching record, a store with entries stays unmarked.
  if (vouched || m.store.entries.empty()) m.mark_clean();
  if (m.store.config.dedup_on_startup && !m.store.entries.empty() && !vouched) {
    // Moving the entries out in the same call is fine because match_threshold reads only the
    // config.
    auto result = dedup_entries(std::move(m.store.entries), match_threshold(m.store));
    m.store.entries = std::move(result.kept);
    m.dedup_pass_ran_ = true;
    m.mark_clean();
    // Here last_dedup_at changes only when something was removed, whereas deduplicate_store stamps
    // it on each successful pass or skip.
    if (result.removed_count > 0) {
      TV_DEBUG(kLog, "启动时去重: 移除 {} 条重复记忆，保留 {} 条", result.removed_count, result.remaining_count);
      m.store.last_dedup_at = time::now();
    }
  }

  // A vouched file already holds the bytes this save would write.
  if (!vouched)
    if (auto saved = m.save_store(); !saved) return std::unexpected(saved.error());
  // Both locks move into the result with `m`, so the store stays locked for as long as the caller
  // keeps the manager.
  return m;
}

// `store` is public, so a caller may have changed its entries or config since the snapshot was
// taken. Comparing against the snapshot catches an edited, added or reordered content and a
// changed threshold; removals alone keep the answer true.
bool MemoryManager::known_clean() const {
  return clean_ && clean_->threshold == match_threshold(store) && contents_within(store.entries, clean_->contents);
}

bool MemoryManager::still_clean() {
  if (!known_clean()) {
    clean_.reset();
    return false;
  }
  // known_clean has shown the entries to be the snapshot with some left out, so equal sizes mean
  // equal lists. With 5 contents and 3 entries left, the snapshot is rebuilt with 3, which lets
  // add_memory append to both lists in parallel.
  if (clean_->contents.size() != store.entries.size()) mark_clean();
  return true;
}

// Nothing is checked here: the caller must already know that the entries hold no duplicates at the
// current threshold.
void MemoryManager::mark_clean() {
  CleanEntries clean{match_threshold(store), {}};
  clean.contents.reserve(store.entries.size());
  for (const auto& e : store.entries) clean.contents.push_back(e.content);
  clean_ = std::move(clean);
}

std::expected<void, std::string> MemoryManager::save_store() const {
  const std::string text = serialize_store(store);
  // The store is written before the record. If the process stops in between, the old record still
  // carries the hash of the earlier bytes and does not match the new file. A failed record write
  // does not fail the save.
  if (auto w = write_store_text(dir_, text); !w) return w;
  if (known_clean()) write_dedup_record(dir_, text, match_threshold(store));
  return {};
}


std::expected<std::optional<std::string>, std::string> MemoryManager::add_memory(std::string_view content,
                                                                                MemoryCategory category) {
  const std::string_view trimmed = text::trim_unicode_space(content);
  if (trimmed.empty()) return std::unexpected(std::string("记忆内容不能为空"));
  // Taken before the new entry is pushed, so that the snapshot, if there is one, lines up with the
  // entries as they stand.
  const bool was_clean = still_clean();
  // Take a threshold of 0.7. With enable_dedup on, a best score of 0.85 is rejected, and 0.55 is
  // stored and extends the snapshot. With it off, 0.85 is stored too but the snapshot is dropped.
  // The comparison in that second branch only decides whether the snapshot survives, so it is
  // skipped when there is none to keep.
  if (store.config.enable_dedup) {
    auto match = find_most_similar(trimmed, store.entries, match_threshold(store));
    if (match.is_duplicate) {
      TV_DEBUG(kLog, "记忆去重: 新内容与现有记忆相似度 {:.1f}%，静默拒绝。匹配内容: {}", match.similarity * 100.0,
               text::debug_optional(match.matched_content));
      // A rejection is a success without an id, not an error, and nothing is written.
      return std::optional<std::string>{};
    }
  } else if (was_clean && (!store.config.dedup_on_startup ||
                           find_most_similar(trimmed, store.entries, match_threshold(store)).is_duplicate)) {
    // Kept although it is a duplicate (or nobody dedups at open to care): the next open's pass
    // decides, as it would have without the record.
    clean_.reset();
  }
  // Not a duplicate of any entry: with it the entries still hold none.
  if (clean_) clean_->contents.emplace_back(trimmed);
  MemoryEntry e;
  e.id = crypto::uuid_v4();
  e.content = std::string(trimmed);
  e.content_normalized = normalize_content(trimmed);
  e.category = category;
  e.created_at = time::now();
  e.updated_at = e.created_at;
  store.entries.push_back(e);
  // save_store serializes `store`, so the entry must already be in it. If the save fails, the last
  // element of both lists is this entry, and popping both keeps them aligned.
  if (auto saved = save_store(); !saved) {
    store.entries.pop_back();
    if (clean_) clean_->contents.pop_back();
    return std::unexpected(saved.error());
  }
  TV_DEBUG(kLog, "已添加记忆: {} ({})", e.id, category_name(category));
  return std::optional<std::string>(e.id);
}

std::optional<std::string> MemoryManager::remove_by_id(std::string_view id) {
  std::optional<std::string> removed;
  std::vector<MemoryEntry> kept;
  kept.reserve(store.entries.size());
  // The survivors keep their order, which known_clean relies on: the snapshot needs no update here
  // and still covers the shorter list.
  for (auto& e : store.entries) {
    if (e.id == id) removed = e.content;
    else kept.push_back(std::move(e));
  }
  store.entries = std::move(kept);
  return removed;
}

std::expected<DedupResult, std::string> MemoryManager::deduplicate_store() {
  DedupResult result;
  if (still_clean()) {
    // Entries known to hold no duplicates at this threshold: a pass would keep every one.
    result.original_count = result.remaining_count = store.entries.size();
  } else {
    result = dedup_entries(std::move(store.entries), match_threshold(store));
    store.entries = std::move(result.kept);
    // The entries were moved out just above; clearing makes the emptiness of `kept` definite
    // rather than a matter of the moved-from state.
    result.kept.clear();
    mark_clean();
  }
  // The new stamp changes the file's bytes, so the save is needed even when no entry went, and it
  // renews the record's hash with them.
  store.last_dedup_at = time::now();
  if (auto saved = save_store(); !saved) return std::unexpected(saved.error());
  TV_DEBUG(kLog, "手动去重完成: 移除 {} 条重复记忆", result.removed_count);
  return result;
}

// There are three outcomes: the removed content, an empty optional when no entry had the id, or
// the save's error. Deleting from a clean store leaves it clean, so the save also renews the
// record and the next open can skip its pass.
std::expected<std::optional<std::string>, std::string> MemoryManager::delete_memory_entry(std::string_view id) {
  auto removed = remove_by_id(id);
  if (!removed) return std::optional<std::string>{};
  if (auto saved = save_store(); !saved) return std::unexpected(saved.error());
  TV_DEBUG(kLog, "已删除记忆: {}", id);
  return removed;
}

}  // namespace tv::mcp::tools::memory
