// The memory commands of the settings application: list, counts, the deduplication settings, a
// similarity test, a deduplication run and single deletions on one project's memory store.
//
// Every command opens the store afresh with `MemoryManager::open` and drops it at its end, so the
// store's lock serialises them with each other and with Tervane's `ji`; nothing is kept between
// calls. Opening may already deduplicate (when the store asks for it) and always writes the file.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::pendra::memory {

inline constexpr std::string_view kTarget = "tervane::mcp::commands";
inline constexpr std::string_view kOpenFailed = "创建记忆管理器失败: {}";
inline constexpr std::string_view kSaveFailed = "保存配置失败: {}";
inline constexpr std::string_view kDedupFailed = "去重失败: {}";
inline constexpr std::string_view kNotFound = "未找到指定 ID 的记忆: {}";
inline constexpr std::string_view kDeleteFailed = "删除记忆失败: {}";
inline constexpr std::string_view kConfigSavedLog = "记忆配置已更新: {}";
inline constexpr std::string_view kDeletedLog = "已删除记忆: {} - {}";

// The range a saved threshold is kept in.
inline constexpr double kMinThreshold = 0.5;
inline constexpr double kMaxThreshold = 0.95;

struct MemoryEntryDto {
  std::string id;
  std::string content;
  std::string category;    // the category's label (规范, 偏好, 模式, 背景)
  std::string created_at;  // RFC 3339 UTC with "+00:00"
  static const json::RecordDesc<MemoryEntryDto>& record();
};

struct MemoryStatsDto {
  std::size_t total = 0;
  std::size_t rules = 0;
  std::size_t preferences = 0;
  std::size_t patterns = 0;
  std::size_t contexts = 0;
  static const json::RecordDesc<MemoryStatsDto>& record();
};

struct MemoryConfigDto {
  double similarity_threshold = 0.7;
  bool dedup_on_startup = true;
  bool enable_dedup = true;
  static const json::RecordDesc<MemoryConfigDto>& record();
};
// "MemoryConfigDto { similarity_threshold: 0.3, dedup_on_startup: true, enable_dedup: false }"
std::string debug_form(const MemoryConfigDto& config);

struct SimilarityPreviewDto {
  bool is_duplicate = false;
  double similarity = 0.0;
  std::optional<std::string> matched_id;
  std::optional<std::string> matched_content;
  double threshold = 0.0;  // as stored, not clamped
  static const json::RecordDesc<SimilarityPreviewDto>& record();
};

struct DedupResultDto {
  std::size_t original_count = 0;
  std::size_t removed_count = 0;
  std::size_t remaining_count = 0;
  std::vector<std::string> removed_ids;
  static const json::RecordDesc<DedupResultDto>& record();
};

using Result = std::expected<json::Json, std::string>;

Result get_memory_list(std::string_view project_path);
Result get_memory_stats(std::string_view project_path);
Result get_memory_config(std::string_view project_path);
Result save_memory_config(std::string_view project_path, const MemoryConfigDto& config);
Result preview_similarity(std::string_view project_path, std::string_view content);
Result deduplicate_memories(std::string_view project_path);
Result delete_memory(std::string_view project_path, std::string_view memory_id);

void serve_memory_commands(app::CommandRegistry& registry);

}  // namespace tv::pendra::memory
