// The `narv` tool as the server sees it: its argument record, its definition and its entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

struct NarvRequest {
  std::string message;
  std::vector<std::string> predefined_options;
  bool is_markdown = true;
  std::optional<std::string> project_root_path;
  std::optional<std::string> uiux_intent;
  std::optional<std::string> uiux_context_policy;
  std::optional<std::string> uiux_reason;
  static const json::RecordDesc<NarvRequest>& record();
};

ToolDefinition narv_tool();
// Always on, and waits for the popup without a time limit (`Runs::Long`).
ToolEntry narv_entry();

}  // namespace tv::mcp
