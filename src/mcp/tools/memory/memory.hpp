// Per-project memory store behind the `ji` tool, shared with the settings application.
//
// A project's memories live in `<git root or project>/.tervane-memory/memories.json`.
// `MemoryManager::open` (memory_manager_new) resolves the folder, migrates the older Markdown
// layout, loads the file (an unreadable one is set aside first), deduplicates and saves. An open
// manager holds the store's lock (a mutex per store in this process plus a flock on
// `.tervane-memory/memories.lock` between processes) until it is destroyed, so one operation's
// read-modify-write never interleaves with another's. The folder and its files are opened by
// descriptor without following links: a link in their place fails the open, and is never read
// through, copied or replaced. Keep a manager for one operation only, and
// never open a second manager on the same store from a thread that still holds one.
//
// Dedup at open compares every pair of entries, which grows with the square of the store. A store
// already deduplicated needs no second pass (a pass over its own result removes nothing), so every
// save that knows its entries hold no duplicates at the store's threshold records the SHA-256 of
// the bytes it wrote and that threshold in `.tervane-memory/memories.dedup.json`, under the lock.
// An open whose file hashes to the record and whose threshold matches it skips the pass and, the
// file being exactly what it would write, the save; any other writer or a hand edit changes the
// hash, and the next open deduplicates in full. The record only ever vouches for bytes it hashed.
//
// The `ji` tool itself is a module of its own (ji/ji.hpp), so that the code index can write to
// the store while `ji` starts the code index.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fs/fs.hpp"
#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::tools::memory {

// ---- records ----

enum class MemoryCategory { Rule, Preference, Pattern, Context };

// Name stored in the file ("Rule", ...).
std::string_view category_name(MemoryCategory category);
// Label shown by the tool (规范, 偏好, 模式, 背景).
std::string_view category_label(MemoryCategory category);
// The tool's category words after Unicode lower-casing; anything else is Rule.
MemoryCategory category_from_word(std::string_view word);

// Stored as RFC 3339 UTC with "Z"; read with any offset.
struct TimeCodec {
  static json::Status read(json::Reader& r, time::TimePoint& v);
  static json::OrderedJson write(const time::TimePoint& v);
};

struct MemoryEntry {
  std::string id;
  std::string content;
  std::string content_normalized;
  MemoryCategory category = MemoryCategory::Rule;
  time::TimePoint created_at{};
  time::TimePoint updated_at{};
  static const json::RecordDesc<MemoryEntry>& record();
};

struct MemoryConfig {
  double similarity_threshold = 0.7;
  bool dedup_on_startup = true;
  bool enable_dedup = true;
  static const json::RecordDesc<MemoryConfig>& record();
};

inline constexpr std::string_view kStoreVersion = "2.0";
inline constexpr std::string_view kMemoryDirName = ".tervane-memory";
inline constexpr std::string_view kStoreFileName = "memories.json";
inline constexpr std::string_view kLockFileName = "memories.lock";
inline constexpr std::string_view kDedupRecordFileName = "memories.dedup.json";

struct MemoryStore {
  std::string version;
  std::string project_path;
  std::vector<MemoryEntry> entries;
  time::TimePoint last_dedup_at{};
  MemoryConfig config;
  static const json::RecordDesc<MemoryStore>& record();
};

// A fresh store: version "2.0", no entries, `last_dedup_at` now, default config.
MemoryStore new_store(std::string project_path);
// The file's text: pretty JSON in declared member order.
std::string serialize_store(const MemoryStore& store);
// Writes the store whole and atomically (0600) to `memory_dir`/memories.json. Anything but a
// regular file at that name (a link above all) is refused and left as it is.
std::expected<void, std::string> write_store(const fs::Dir& memory_dir, const MemoryStore& store);
std::expected<void, std::string> write_store(const std::filesystem::path& memory_dir, const MemoryStore& store);

// The open's errors for a link (or anything else) in place of the store's folder or file.
inline constexpr std::string_view kStoreDirNotAFolder = "记忆目录不是普通文件夹（不会跟随符号链接）: {}";
inline constexpr std::string_view kStoreFileNotAFile = "记忆存储文件不是普通文件（不会跟随符号链接）: {}";

// Path as text with a leading "\\?\" or "//?/" removed.
std::string display_path(const std::filesystem::path& path);

// ---- similarity ----

// Collapses every run of white space into one blank and trims.
std::string collapse_white_space(std::string_view text);

std::string normalize_content(std::string_view text);
// Score in 0..1 between two raw texts.
double calculate_similarity(std::string_view a, std::string_view b);
// Clamped into [lo, hi]; used for the threshold wherever it matches.
double clamp_threshold(double value, double lo = 0.0, double hi = 1.0);

struct SimilarityMatch {
  std::optional<std::string> matched_id;
  std::optional<std::string> matched_content;
  double similarity = 0.0;
  bool is_duplicate = false;
};
// Best score over `entries` (first entry with the highest score). A duplicate needs an entry at or
// above the threshold: an empty list is never a duplicate, whatever the threshold.
SimilarityMatch find_most_similar(std::string_view content, const std::vector<MemoryEntry>& entries, double threshold);

struct DedupResult {
  std::vector<MemoryEntry> kept;
  std::vector<std::string> removed_ids;
  std::size_t original_count = 0;
  std::size_t removed_count = 0;
  std::size_t remaining_count = 0;
};
// Keeps the earliest of each group of near-duplicates; the threshold is used as given.
DedupResult dedup_entries(std::vector<MemoryEntry> entries, double threshold);

// ---- migration of the Markdown layout ----

struct MigrationResult {
  std::size_t read_count = 0;
  std::size_t kept_count = 0;
  std::size_t removed_count = 0;
  std::vector<std::string> moved_files;
};
// True when `memory_dir` has no memories.json but at least one of rules.md, preferences.md,
// patterns.md, context.md.
bool has_legacy_layout(const fs::Dir& memory_dir);
// Reads the Markdown files into a new store, writes memories.json and moves the old files into
// "backup". The caller holds the store's lock.
std::expected<MigrationResult, std::string> migrate_legacy_layout(const fs::Dir& memory_dir,
                                                                  std::string_view project_path);

// ---- manager ----

class MemoryManager {
 public:
  // Opens the store of the project given as the caller received it (memory_manager_new).
  static std::expected<MemoryManager, std::string> open(std::string_view project_path);

  MemoryManager(MemoryManager&&) noexcept = default;
  MemoryManager& operator=(MemoryManager&&) noexcept = default;

  std::expected<void, std::string> save_store() const;
  // The new entry's id; nothing when rejected as a duplicate; an error text otherwise.
  std::expected<std::optional<std::string>, std::string> add_memory(std::string_view content, MemoryCategory category);
  // Drops every entry whose id equals `id`; returns the content of the (last) removed one, or
  // nothing when none matched. Does not save.
  std::optional<std::string> remove_by_id(std::string_view id);
  // Drops the near-duplicates with the stored threshold (clamped into 0..1), stamps
  // `last_dedup_at` now (also when nothing went) and saves; the save's error otherwise. Entries
  // known to hold no duplicates at that threshold are not compared again: nothing is removed, as
  // a pass over them would remove nothing. The result's `kept` is left empty (the entries are).
  std::expected<DedupResult, std::string> deduplicate_store();
  // `remove_by_id`, then a save when something was removed (nothing is written otherwise).
  std::expected<std::optional<std::string>, std::string> delete_memory_entry(std::string_view id);
  // Whether the open compared the entries pair by pair (false when the record vouched for them or
  // nothing was to be deduplicated).
  bool dedup_pass_ran() const { return dedup_pass_ran_; }

  std::filesystem::path memory_dir;
  std::string project_path;
  MemoryStore store;
  bool no_git_repo = false;

 private:
  MemoryManager() = default;
  // The memory folder, opened from the project folder without following a link: every read and
  // write of the store goes through it.
  fs::Dir dir_;
  // The entries' contents at a moment they were known to hold no duplicates at `threshold`; the
  // entries still hold none while their contents are these, or these with some left out.
  struct CleanEntries {
    double threshold = 0;
    std::vector<std::string> contents;
  };
  std::optional<CleanEntries> clean_;
  bool dedup_pass_ran_ = false;
  // True when the entries are still known clean at the store's threshold.
  bool known_clean() const;
  // As known_clean, and `clean_` then holds exactly the entries' contents (else it is dropped).
  bool still_clean();
  void mark_clean();
  // Released in reverse order: the file lock first, then this process's mutex.
  std::unique_lock<std::mutex> thread_lock_;
  std::optional<fs::FileLock> file_lock_;
};

inline std::expected<MemoryManager, std::string> memory_manager_new(std::string_view project_path) {
  return MemoryManager::open(project_path);
}

}  // namespace tv::mcp::tools::memory

template <>
struct tv::json::EnumVariants<tv::mcp::tools::memory::MemoryCategory> {
  using C = tv::mcp::tools::memory::MemoryCategory;
  static constexpr std::array<std::pair<std::string_view, C>, 4> list{
      {{"Rule", C::Rule}, {"Preference", C::Preference}, {"Pattern", C::Pattern}, {"Context", C::Context}}};
};
