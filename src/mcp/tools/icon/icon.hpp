// The tu round trip: `pendra --icon-search ...` opens the icon picker and reports on its standard
// output which icons it saved where; that report becomes a short text for the agent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools/icon/tool.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kIconFailed = "图标选择失败: {}";
inline constexpr std::string_view kIconProcessFailed = "图标选择进程失败: {}";
inline constexpr std::string_view kIconParseFailed = "解析图标保存响应失败: {}";
inline constexpr std::string_view kIconCancelled = "用户取消了图标选择操作";
inline constexpr std::string_view kIconNoneChosen = "用户未选择任何图标";

struct IconSaveResponse {
  std::uint32_t saved_count = 0;
  std::string save_path;
  std::vector<std::string> saved_names;
  bool cancelled = false;

  static const json::RecordDesc<IconSaveResponse>& record();
};

struct IconSearchOptions {
  std::optional<std::string> query, style, save_path, project_root;
};

// "--icon-search" then each "--flag value" pair whose value is present and not empty.
std::vector<std::string> icon_search_args(const IconSearchOptions& options);

// The answer text for the picker's standard output, or the inner failure text
// ("解析图标保存响应失败: ...").
std::expected<std::string, std::string> icon_answer_text(std::string stdout_bytes);

// Locates and runs the picker, waits for it and yields the answer text, or the inner failure text
// (not-found message, start failure, "图标选择进程失败: ...", parse failure).
std::expected<std::string, std::string> run_icon_picker(const IconSearchOptions& options);

// The tu handler: one text item, or `Failed` with "图标选择失败: {}". Blocks until the picker closes.
std::expected<CallToolResult, ToolError> handle_tu(const TuRequest& request);

}  // namespace tv::mcp
