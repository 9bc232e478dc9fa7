// One-time migration of the older layout: one Markdown list per category.
#include <fmt/format.h>

#include "mcp/tools/memory/memory.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::memory {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kLog = "tervane::mcp::tools::memory::migration";

// The table's order is also the order in which entries are collected. Deduplication keeps the
// earliest, so a line in rules.md wins over a near-duplicate in context.md.
struct LegacyFile {
  std::string_view name;
  MemoryCategory category;
};
constexpr LegacyFile kLegacyFiles[] = {
    {"rules.md", MemoryCategory::Rule},
    {"preferences.md", MemoryCategory::Preference},
    {"patterns.md", MemoryCategory::Pattern},
    {"context.md", MemoryCategory::Context},
};

// Migration threshold is fixed: the old layout had no settings.
constexpr double kMigrationThreshold = 0.7;

// Anything at that name counts, a link included. Such a link therefore starts a migration, which
// then fails at read_file instead of passing over it.
bool present(const fs::Dir& dir, std::string_view name) { return dir.kind(name) != fs::EntryKind::Missing; }

// Used for log text only; a path that cannot be resolved is shown as given.
std::string resolved(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  return display_path(ec ? p : c);
}

}  // namespace

bool has_legacy_layout(const fs::Dir& memory_dir) {
  if (present(memory_dir, kStoreFileName)) return false;
  for (const auto& f : kLegacyFiles)
    if (present(memory_dir, f.name)) return true;
  return false;
}

// All files are read before anything is written, and the old files move only after the new store
// is on disk. A failure up to that write leaves the Markdown files where they were.
std::expected<MigrationResult, std::string> migrate_legacy_layout(const fs::Dir& memory_dir,
                                                                  std::string_view project_path) {
  MigrationResult result;
  if (!has_legacy_layout(memory_dir)) {
    TV_DEBUG(kLog, "无需迁移：已存在 memories.json 或没有旧版 MD 文件");
    return result;
  }
  TV_DEBUG(kLog, "开始迁移记忆格式...");

  std::vector<MemoryEntry> collected;
  for (const auto& f : kLegacyFiles) {
    if (!present(memory_dir, f.name)) continue;
    // By descriptor and without following a link: a linked file is not copied into the store.
    auto text = memory_dir.read_file(f.name);
    if (!text) return std::unexpected(text.error());
    if (!text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      // Without a further newline `nl` is npos, so substr takes all that remains and the last line
      // is handled like the others.
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = text::trim_unicode_space(line);
      // Only "- " items count: "  - use tabs\r" yields "use tabs", while headings, "* x" and
      // continuation lines are skipped. A bare "- " has been trimmed to "-" and fails the prefix
      // test.
      if (!line.starts_with("- ") || line.size() < 3) continue;
      std::string_view content = text::trim_unicode_space(line.substr(2));
      if (content.empty()) continue;
      MemoryEntry e;
      e.id = crypto::uuid_v4();
      e.content = std::string(content);
      e.content_normalized = normalize_content(content);
      e.category = f.category;
      e.created_at = time::now();
      e.updated_at = time::now();
      collected.push_back(std::move(e));
    }
  }
  result.read_count = collected.size();
  TV_DEBUG(kLog, "从 MD 文件读取了 {} 条记忆", result.read_count);

  auto dedup = dedup_entries(std::move(collected), kMigrationThreshold);
  result.kept_count = dedup.remaining_count;
  result.removed_count = dedup.removed_count;
  TV_DEBUG(kLog, "去重完成：移除 {} 条重复，保留 {} 条", dedup.removed_count, dedup.remaining_count);

  MemoryStore store = new_store(std::string(project_path));
  store.entries = std::move(dedup.kept);
  // No dedup record is written here; the open that started the migration loads this file and
  // records it with its own save when the entries are known clean.
  if (auto w = write_store(memory_dir, store); !w) return std::unexpected(w.error());
  TV_DEBUG(kLog, "已写入新版存储文件: {}", resolved(memory_dir.path() / kStoreFileName));

  auto backup = memory_dir.child("backup", true);
  if (!backup) return std::unexpected(backup.error());
  for (const auto& f : kLegacyFiles) {
    if (!present(memory_dir, f.name)) continue;
    if (auto moved = memory_dir.rename(f.name, *backup, f.name); !moved) return std::unexpected(moved.error());
    TV_DEBUG(kLog, "已备份: {} -> {}", f.name, resolved(backup->path() / f.name));
    result.moved_files.emplace_back(f.name);
  }
  // metadata.json is moved without being read, and does not start a migration by itself.
  // moved_files lists its old name, not the ".bak" one.
  if (present(memory_dir, "metadata.json")) {
    if (auto moved = memory_dir.rename("metadata.json", *backup, "metadata.json.bak"); !moved)
      return std::unexpected(moved.error());
    result.moved_files.emplace_back("metadata.json");
  }
  TV_DEBUG(kLog, "迁移完成！");
  return result;
}

}  // namespace tv::mcp::tools::memory
