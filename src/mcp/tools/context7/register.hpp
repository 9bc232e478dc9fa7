// Plugs the context7 handler into the server's tool registry.
#pragma once

#include "mcp/server/registry.hpp"
#include "mcp/tools/context7/context7.hpp"

namespace tv::mcp {

inline void register_context7_tool(ToolRegistry& registry) {
  registry.set<Context7Request>(route::kContext7, [](const ToolCallContext&, const Context7Request& r) -> ToolOutcome {
    return context7::handle_context7(r);
  });
}

}  // namespace tv::mcp
