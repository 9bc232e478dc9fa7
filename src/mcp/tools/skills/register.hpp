// Plugs the skills into the server: the handler behind `skill_run` and every `skill_` tool, and
// the catalogue's list of skill tools.
#pragma once

#include <string>
#include <vector>

#include "mcp/server/registry.hpp"
#include "mcp/server/server.hpp"
#include "mcp/tools/skills/skills.hpp"

namespace tv::mcp {

// The skills as the tool list shows them. A skill whose key is "run" would list a second tool
// named `skill_run` (clients refuse duplicate names); it is left out of the list and stays
// reachable through `skill_run` with skill_name "run".
std::vector<SkillEntry> list_skill_tools(const std::string& root);

// The built-in UI/UX skill answered by the UI/UX tools, with the settings' defaults of the call.
skills::UiuxSkillHandler uiux_skill_handler();

// Scripts may run without limit, so each skill call gets a thread of its own. `uiux` answers
// the built-in UI/UX skill.
void register_skill_tools(ToolRegistry& registry, skills::UiuxSkillHandler uiux = uiux_skill_handler());

}  // namespace tv::mcp
