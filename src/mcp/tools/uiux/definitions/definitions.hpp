// The four UI/UX tool definitions as `tools/list` shows them, in listing order.
#pragma once

#include <vector>

#include "mcp/types/tool/tool.hpp"

namespace tv::mcp {

// uiux_search, uiux_stack, uiux_design_system, uiux_suggest.
std::vector<ToolDefinition> uiux_tool_definitions();

}  // namespace tv::mcp
