// The tool handlers this build of Tervane serves. A tool module plugs in by adding its
// registration call to `register_tool_handlers`; routes left out answer "not built yet".
#pragma once

#include "mcp/server/registry.hpp"

namespace tv::tervane {

void register_tool_handlers(mcp::ToolRegistry& registry);

}  // namespace tv::tervane
