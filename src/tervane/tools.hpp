// The tools this build of Tervane serves, in the order `tools/list` shows them.
//
// Adding a tool: give it a folder under src/mcp/tools/<tool>/ with its argument record, its
// definition and a function returning its `ToolEntry` (see src/mcp/server/table.hpp), link the
// folder's module in src/tervane/CMakeLists.txt, and add that function as one line of
// `tervane_tools()`. If it has a switch, its key and default belong in src/config/tools.hpp.
#pragma once

#include <vector>

#include "mcp/server/table.hpp"

namespace tv::tervane {

std::vector<mcp::ToolEntry> tervane_tools();

}  // namespace tv::tervane
