// Plugs the `ji` handler into the server's tool registry. Kept apart from the store so that the
// desktop program links the store without the server.
#pragma once

#include "mcp/server/registry.hpp"
#include "mcp/tools/memory/memory.hpp"

namespace tv::mcp {

// The dispatch's argument record as the store's handler takes it.
tools::memory::JiArgs ji_args(const JiyiRequest& request);
// A handler's answer as the tool result or JSON-RPC error the client sees.
ToolOutcome ji_outcome(const std::expected<std::string, tools::memory::JiError>& answer);

void register_memory_tools(ToolRegistry& registry);

}  // namespace tv::mcp
