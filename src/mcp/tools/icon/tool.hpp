// The `tu` tool (the icon picker) as the server sees it: its argument record, its definition and
// its entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kTuDisabled = "图标工坊工具已被禁用";

struct TuRequest {
  std::optional<std::string> query;
  std::optional<std::string> style;
  std::optional<std::string> save_path;
  std::optional<std::string> project_root;
  static const json::RecordDesc<TuRequest>& record();
};

ToolDefinition tu_tool();
// Behind the `icon` switch; waits for the picker window without a time limit (`Runs::Long`).
ToolEntry tu_entry();

}  // namespace tv::mcp
