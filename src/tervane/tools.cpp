#include "tervane/tools.hpp"

#include "mcp/tools/context7/tool.hpp"
#include "mcp/tools/enhance/mcp/tool.hpp"
#include "mcp/tools/icon/tool.hpp"
#include "mcp/tools/interaction/tool.hpp"
#include "mcp/tools/memory/register/tool.hpp"
#include "mcp/tools/ostrel/register/register.hpp"
#include "mcp/tools/skills/tool.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"

namespace tv::tervane {

std::vector<mcp::ToolEntry> tervane_tools() {
  std::vector<mcp::ToolEntry> tools{
      mcp::narv_entry(),
      mcp::ji_entry(),
      mcp::sou_search_entry(),
      mcp::context7_entry(),
      mcp::tu_entry(),
  };
  for (auto& e : mcp::uiux_entries()) tools.push_back(std::move(e));
  tools.push_back(mcp::enhance_entry());
  // Last: the project's skills are listed after `skill_run`, at the end of the list.
  tools.push_back(mcp::skills_entry());
  return tools;
}

}  // namespace tv::tervane
