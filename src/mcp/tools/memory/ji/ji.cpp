// The `ji` tool: path checks, one store per call, one branch per action.
#include <fmt/format.h>

#include "config/config.hpp"
#include "mcp/tools/memory/ji/ji.hpp"
#include "mcp/tools/memory/project_path.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::memory {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kMcpLog = "tervane::mcp::tools::memory::mcp";

// Starts with a blank line, as does the Git note, so both can be appended straight to an answer.
constexpr std::string_view kIndexHint = "\n\n💡 已为当前项目后台启动代码索引，以便后续 sou 工具使用。";

// The action words are part of the tool's interface: `handle_ji` compares them exactly, without
// trimming. A new word also belongs in the list inside `kUnknownAction`.
constexpr std::string_view kActionRemember = "记忆";
constexpr std::string_view kActionRecall = "回忆";
constexpr std::string_view kActionTidy = "整理";
constexpr std::string_view kActionList = "列表";
constexpr std::string_view kActionPreview = "预览相似";
constexpr std::string_view kActionConfig = "配置";
constexpr std::string_view kActionDelete = "删除";

constexpr std::string_view kGitNote =
    "\n\n⚠️ 当前目录非 Git 仓库，记忆已存储在项目根目录 `.tervane-memory` 文件夹中。\n💡 建议初始化 Git 以获得更好的项目记忆隔离：`git init`";

constexpr const char* kPathErrorFormat =
    "路径验证失败: {}\n原始路径: {}\n请检查路径格式是否正确，特别是 Windows 路径应使用正确的盘符格式（如 C:\\path）";
constexpr const char* kUnknownAction =
    "未知的操作类型: {}。支持的操作: 记忆 | 回忆 | 整理 | 列表 | 预览相似 | 配置 | 删除";

// Compared with the length in bytes, so a path of 87 three-byte characters (261 bytes) is already
// refused.
constexpr std::size_t kMaxPathBytes = 260;

// Fixes the order of the groups in the recall text and which categories start with a zero count in
// `list`.
constexpr MemoryCategory kCategoryOrder[] = {MemoryCategory::Rule, MemoryCategory::Preference, MemoryCategory::Pattern,
                                             MemoryCategory::Context};

// `invalid` is for mistakes the caller can correct, `failed` for errors from the store; the
// JSON-RPC code tells the client which one it got.
JiError invalid(std::string message) { return JiError{kInvalidParams, std::move(message)}; }
JiError failed(std::string message) { return JiError{kInternalError, std::move(message)}; }

// Turns a score between 0 and 1 into a percentage without the sign: 0.876 becomes "87.6".
std::string percent_one_decimal(double score) { return fmt::format("{:.1f}", score * 100.0); }

json::Json config_json(const MemoryConfig& c) {
  json::Json j = json::Json::object();
  j["dedup_on_startup"] = c.dedup_on_startup;
  j["enable_dedup"] = c.enable_dedup;
  j["similarity_threshold"] = c.similarity_threshold;
  return j;
}

// Stores one memory. Blank content is refused, but the text is stored and echoed untrimmed.
std::expected<std::string, JiError> remember(MemoryManager& m, const JiArgs& args, std::string_view notes) {
  if (text::trim_unicode_space(args.content).empty()) return std::unexpected(invalid("缺少记忆内容"));
  const MemoryCategory category = category_from_word(args.category);
  auto added = m.add_memory(args.content, category);
  if (!added) return std::unexpected(failed(fmt::format("添加记忆失败: {}", added.error())));
  // The result has three outcomes: an error, handled above; an id for a new entry; or an empty
  // optional when a similar entry exists. The last is answered as a success with a warning.
  if (*added)
    return fmt::format("✅ 记忆已添加，ID: {}\n📝 内容: {}\n📂 分类: {}{}", **added, args.content, category_label(category), notes);
  return fmt::format("⚠️ 记忆已存在相似内容，未重复添加\n📝 内容: {}\n📂 分类: {}{}", args.content, category_label(category), notes);
}

// Puts all memories on one line, grouped by category: contents are joined with "; " and groups
// with " | ". Two rules a and b and one context c give "**rule label**: a; b | **context label**:
// c". Categories without usable content are left out.
std::string recall(const MemoryManager& m, std::string_view notes) {
  const auto& entries = m.store.entries;
  std::string text;
  if (entries.empty()) {
    text = "📭 暂无项目记忆";
  } else {
    std::vector<std::string> parts;
    for (MemoryCategory category : kCategoryOrder) {
      std::vector<std::string> contents;
      for (const auto& e : entries) {
        if (e.category != category) continue;
        // Line breaks inside an entry would break the one-line form. Entries with nothing left are
        // skipped, which is why a store with entries can still end in the "no valid memories"
        // text.
        std::string c = collapse_white_space(e.content);
        if (!c.empty()) contents.push_back(std::move(c));
      }
      if (!contents.empty()) parts.push_back(fmt::format("**{}**: {}", category_label(category), fmt::join(contents, "; ")));
    }
    text = parts.empty() ? std::string("📭 暂无有效项目记忆") : fmt::format("📚 项目记忆总览: {}", fmt::join(parts, " | "));
  }
  return text + std::string(notes);
}

// Runs deduplication on request and reports the counts and the removed ids, so the caller can see
// which entries are gone.
std::expected<std::string, JiError> tidy(MemoryManager& m) {
  auto deduped = m.deduplicate_store();
  if (!deduped) return std::unexpected(failed(fmt::format("去重整理失败: {}", deduped.error())));
  const DedupResult& result = *deduped;
  json::Json j = json::Json::object();
  j["original_count"] = result.original_count;
  j["remaining_count"] = result.remaining_count;
  j["removed_count"] = result.removed_count;
  j["removed_ids"] = result.removed_ids;
  j["success"] = true;
  return fmt::format("✅ 去重整理完成\n{}", json::to_pretty(j));
}

std::string list(const MemoryManager& m) {
  json::Json by_category = json::Json::object();
  // Starting all categories at 0 makes unused ones show up in the answer, and gives the count
  // below a number to read.
  for (MemoryCategory c : kCategoryOrder) by_category[std::string(category_label(c))] = 0;
  json::Json entries = json::Json::array();
  for (const auto& e : m.store.entries) {
    auto& count = by_category[std::string(category_label(e.category))];
    count = count.get<std::size_t>() + 1;
    json::Json item = json::Json::object();
    item["category"] = std::string(category_label(e.category));
    item["content"] = e.content;
    item["created_at"] = time::to_rfc3339(e.created_at, false);
    item["id"] = e.id;
    entries.push_back(std::move(item));
  }
  json::Json j = json::Json::object();
  j["by_category"] = std::move(by_category);
  j["entries"] = std::move(entries);
  j["total"] = m.store.entries.size();
  return json::to_pretty(j);
}

// Dry run of the similarity check: the manager is const and nothing is stored. The content is
// trimmed before comparing.
std::expected<std::string, JiError> preview(const MemoryManager& m, const JiArgs& args) {
  const std::string_view content = text::trim_unicode_space(args.content);
  if (content.empty()) return std::unexpected(invalid("缺少待检测内容"));
  auto match = find_most_similar(content, m.store.entries, clamp_threshold(m.store.config.similarity_threshold));
  json::Json j = json::Json::object();
  j["is_duplicate"] = match.is_duplicate;
  // Without a match the keys stay in the answer with null, so clients can rely on their presence.
  j["matched_content"] = match.matched_content ? json::Json(*match.matched_content) : json::Json(nullptr);
  j["matched_id"] = match.matched_id ? json::Json(*match.matched_id) : json::Json(nullptr);
  // Similarity is given twice, as text for reading ("87.6%") and below as the raw number for
  // programs.
  j["similarity"] = percent_one_decimal(match.similarity) + "%";
  j["similarity_value"] = match.similarity;
  j["threshold"] = m.store.config.similarity_threshold;
  if (match.is_duplicate)
    return fmt::format("⚠️ 检测到相似内容 (相似度: {}%)\n{}", percent_one_decimal(match.similarity), json::to_pretty(j));
  return fmt::format("✅ 未检测到相似内容 (最高相似度: {}%)\n{}", percent_one_decimal(match.similarity), json::to_pretty(j));
}

// Without a `config` argument this only shows the current settings and writes nothing. With one,
// just the fields that are set change, and the rest keep their values.
std::expected<std::string, JiError> configure(MemoryManager& m, const JiArgs& args) {
  auto& c = m.store.config;
  if (!args.config) return fmt::format("📋 当前配置\n{}", json::to_pretty(config_json(c)));
  const auto& u = *args.config;
  // Values outside the range are pulled to its edge instead of being refused: 0.3 becomes 0.5 and
  // 1.0 becomes 0.95. The answer shows the value in effect.
  if (u.similarity_threshold) c.similarity_threshold = clamp_threshold(*u.similarity_threshold, 0.5, 0.95);
  if (u.dedup_on_startup) c.dedup_on_startup = *u.dedup_on_startup;
  if (u.enable_dedup) c.enable_dedup = *u.enable_dedup;
  // One save after all changes. The new values sit only in this call's manager until then, so
  // success is reported only once they are written.
  if (auto saved = m.save_store(); !saved) return std::unexpected(failed(fmt::format("更新配置失败: {}", saved.error())));
  json::Json j = json::Json::object();
  j["config"] = config_json(c);
  j["message"] = "配置已更新";
  j["success"] = true;
  return fmt::format("✅ 配置已更新\n{}", json::to_pretty(j));
}

// A missing id is a caller error, while an id that matches nothing is a normal answer with a
// warning. A successful delete returns the removed content, so the user can see what was lost.
std::expected<std::string, JiError> remove(MemoryManager& m, const JiArgs& args) {
  if (!args.memory_id) return std::unexpected(invalid("缺少 memory_id 参数"));
  const std::string& id = *args.memory_id;
  auto removed = m.delete_memory_entry(id);
  if (!removed) return std::unexpected(failed(fmt::format("删除记忆失败: {}", removed.error())));
  if (!*removed) return fmt::format("⚠️ 未找到指定 ID 的记忆: {}", id);
  return fmt::format("✅ 已删除记忆\n🆔 ID: {}\n📝 内容: {}", id, **removed);
}

}  // namespace

std::expected<void, std::string> check_project_path(std::string_view normalized) {
  // Characters that Windows does not allow in file names; they are refused here on the other
  // platforms too.
  for (char c : {'<', '>', '"', '|', '?', '*'})
    if (normalized.find(c) != std::string_view::npos)
      return std::unexpected(fmt::format("路径包含非法字符 '{}': {}", c, normalized));
  // The system would read the path only up to a NUL ("/etc\0/x" as "/etc").
  if (normalized.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("路径包含非法字符 '\\0': {}", normalized));
  if (normalized.size() > kMaxPathBytes) return std::unexpected(fmt::format("路径过长（超过260字符）: {}", normalized));
  const stdfs::path path{std::string(normalized)};
  std::error_code ec;
  // The error-code overloads do not throw for file system errors: a path that cannot be examined
  // counts as missing.
  if (!stdfs::exists(path, ec)) return std::unexpected(fmt::format("项目路径不存在: {}", normalized));
  if (!stdfs::is_directory(path, ec)) return std::unexpected(fmt::format("项目路径不是目录: {}", normalized));
  return {};
}

// Runs one call: check the path, open the store, possibly start indexing, then branch on the
// action. The checks come before opening, so a bad path never reaches the store.
std::expected<std::string, JiError> handle_ji(const JiArgs& args) {
  auto normalized = mcp::normalize_project_path(args.project_path);
  // Merges a failed normalization and a failed check into one value, so both give the same message
  // with the original path.
  std::expected<void, std::string> checked =
      normalized ? check_project_path(*normalized) : std::unexpected(normalized.error());
  if (!checked) return std::unexpected(invalid(fmt::format(kPathErrorFormat, checked.error(), args.project_path)));

  auto opened = MemoryManager::open(args.project_path);
  if (!opened) return std::unexpected(failed(fmt::format("创建记忆管理器失败: {}", opened.error())));
  MemoryManager& m = *opened;

  // With `sou` on, the project gets indexed in the background for its later searches.
  std::string notes;
  // Indexing is a side job: settings that cannot be loaded, or a switch that is absent or off,
  // just skip it and the memory action still runs.
  if (auto settings = config::load_standalone_config(); settings) {
    const auto sou = settings->mcp_config.tools.find("sou");
    if (sou != settings->mcp_config.tools.end() && sou->second) {
      auto index_config = ostrel::load_ostrel_config();
      if (!index_config) {
        TV_DEBUG(kMcpLog, "触发后台索引失败（不影响记忆操作）: {}", index_config.error());
      } else {
        const ostrel::IndexState state = ostrel::project_index_state(args.project_path);
        // Any other state is left alone, so repeated calls do not ask for another run. A failed
        // index is tried again on the next call.
        if (state == ostrel::IndexState::Idle || state == ostrel::IndexState::Missing ||
            state == ostrel::IndexState::Failed)
          ostrel::ensure_background_index(*index_config, args.project_path);
        notes = kIndexHint;
      }
    }
  }
  // Must come after the index hint, which is assigned and would overwrite this note. Only the
  // remember and recall answers carry the notes.
  if (m.no_git_repo) notes += kGitNote;

  const std::string_view action = args.action;
  if (action == kActionRemember) return remember(m, args, notes);
  if (action == kActionRecall) return recall(m, notes);
  if (action == kActionTidy) return tidy(m);
  if (action == kActionList) return list(m);
  if (action == kActionPreview) return preview(m, args);
  if (action == kActionConfig) return configure(m, args);
  if (action == kActionDelete) return remove(m, args);
  // Reached after the store was opened, so an unknown action with a bad path reports the path
  // first.
  return std::unexpected(invalid(fmt::format(kUnknownAction, args.action)));
}

}  // namespace tv::mcp::tools::memory
