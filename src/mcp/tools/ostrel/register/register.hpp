// The `sou` search as a tool call. The search may retry and wait for a running index (up to five
// seconds), so its entry runs as a long call on a thread of its own.
#pragma once

#include "mcp/server/table.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"

namespace tv::mcp {

// A search answer as the client sees it: an error-flagged text, a plain text (no `isError`
// key), or the -32603 error when the settings cannot be read.
ToolOutcome sou_outcome(const std::expected<tools::ostrel::SearchAnswer, std::string>& answer);

// The `sou` declaration of tool.hpp with the search bound (`Runs::Long`).
ToolEntry sou_search_entry();

}  // namespace tv::mcp
