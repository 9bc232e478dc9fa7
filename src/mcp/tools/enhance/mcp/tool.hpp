// The `enhance` tool (prompt enhancement) as the server sees it: its argument record, its
// definition and its entry. Listed behind the `enhance` switch; a call may wait up to two
// minutes on the chat service, so it runs as a long call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kEnhanceMcpTarget = "tervane::mcp::tools::enhance::mcp";
inline constexpr std::string_view kEnhanceDisabled = "提示词增强工具已被禁用";

struct EnhanceMcpRequest {
  std::string prompt;
  std::optional<std::string> project_root_path;
  std::optional<bool> include_history;
  std::optional<std::vector<std::string>> selected_history_ids;
  static const json::RecordDesc<EnhanceMcpRequest>& record();
};

ToolDefinition enhance_tool();
ToolOutcome handle_enhance(const EnhanceMcpRequest& request);
ToolEntry enhance_entry();

}  // namespace tv::mcp
