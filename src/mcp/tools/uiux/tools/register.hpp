// Plugs the UI/UX tools into the server's tool registry: the route takes the raw arguments and
// the handler picks the record by tool name.
#pragma once

#include "mcp/server/registry.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"

namespace tv::mcp {

inline void register_uiux_tools(ToolRegistry& registry) {
  registry.set<json::Json>(route::kUiux, [](const ToolCallContext& ctx, const json::Json& arguments) -> ToolOutcome {
    return uiux::route_uiux_call(ctx.name, arguments);
  });
}

}  // namespace tv::mcp
