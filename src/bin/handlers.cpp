#include "bin/handlers.hpp"

namespace tv::bin {

void register_tool_handlers(mcp::ToolRegistry& registry) {
  (void)registry;
  // One line per tool module, e.g. mcp::register_popup_tools(registry);
}

}  // namespace tv::bin
