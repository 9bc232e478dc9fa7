// Plugs the `sou` search into the server's tool registry. The search may retry and wait for a
// running index (up to five seconds), so it runs as a long call on a thread of its own.
#pragma once

#include "mcp/server/registry.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"

namespace tv::mcp {

// A search answer as the client sees it: an error-flagged text, a plain text (no `isError`
// key), or the -32603 error when the settings cannot be read.
ToolOutcome sou_outcome(const std::expected<tools::ostrel::SearchAnswer, std::string>& answer);

void register_sou_tool(ToolRegistry& registry);

}  // namespace tv::mcp
