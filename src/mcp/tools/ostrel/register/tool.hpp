// The `sou` tool (code search) as the server sees it: its argument record, its definition and
// its entry, listed behind the `sou` switch. `sou_entry` answers a call whose arguments read with
// "not built yet"; `sou_search_entry` (register.hpp) is the same tool with the search bound.
#pragma once

#include <string>
#include <string_view>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kSouDisabled = "代码搜索工具已被禁用";

struct OstrelRequest {
  std::string project_root_path;
  std::string query;
  static const json::RecordDesc<OstrelRequest>& record();
};

ToolDefinition sou_tool();
ToolEntry sou_entry();

}  // namespace tv::mcp
