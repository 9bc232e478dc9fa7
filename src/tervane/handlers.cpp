/*
 * Passes one registry by reference through each tool module's registration function in turn, so
 * whatever a module adds lands in the caller's object and nothing is kept here.
 */
#include "tervane/handlers.hpp"

#include "mcp/tools/context7/register.hpp"
#include "mcp/tools/interaction/register.hpp"
#include "mcp/tools/memory/register/register.hpp"
#include "mcp/tools/skills/register.hpp"
#include "mcp/tools/uiux/tools/register.hpp"

namespace tv::tervane {

void register_tool_handlers(mcp::ToolRegistry& registry) {
  // One line per tool module.
  mcp::register_popup_tools(registry);
  mcp::register_memory_tools(registry);
  mcp::register_uiux_tools(registry);
  mcp::register_context7_tool(registry);
  mcp::register_skill_tools(registry);
}

}  // namespace tv::tervane
