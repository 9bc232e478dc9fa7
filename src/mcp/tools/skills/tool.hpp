// The skill tools as the server sees them: `skill_run` and one `skill_<name>` per skill found in
// the project, all answered by one entry for the "skill_" prefix. Always on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/server/table.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

struct SkillRunRequest {
  std::optional<std::string> skill_name;
  std::optional<std::string> action;
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> args;
  static const json::RecordDesc<SkillRunRequest>& record();
};

// {"type":"object","properties":{skill_name, action, query, args}}; nothing required. Shared by
// `skill_run` and every per-skill tool.
json::Json skill_input_schema();
ToolDefinition skill_run_tool();
// The tool of the skill with this key ("skill_" + key), and its wire text.
ToolDefinition skill_tool(std::string_view key, const std::optional<std::string>& description);
std::string skill_tool_text(std::string_view key, const std::optional<std::string>& description);

// A skill found in the project, as the tool list shows it ("skill_" + name).
struct SkillEntry {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const std::string> definition{};  // skill_tool_text, when already made
};
using SkillLister = std::function<std::vector<SkillEntry>(const std::string& root)>;

// The skills as the tool list shows them. A skill whose key is "run" would list a second tool
// named `skill_run` (clients refuse duplicate names); it is left out of the list and stays
// reachable through `skill_run` with skill_name "run".
std::vector<SkillEntry> list_skill_tools(const std::string& root);

namespace skills {
// The built-in UI/UX skill asks one of three UI/UX handlers.
using UiuxSkillCall = std::variant<UiuxSearchRequest, UiuxStackRequest, UiuxDesignSystemRequest>;
// Answers a planned UI/UX skill call.
using UiuxSkillHandler = std::function<std::expected<CallToolResult, ErrorData>(const UiuxSkillCall&)>;
}  // namespace skills

// The built-in UI/UX skill answered by the UI/UX tools, with the settings' defaults of the call.
skills::UiuxSkillHandler uiux_skill_handler();

// `skill_run` and the listed skills after it. Scripts may run without limit, so each call gets a
// thread of its own. `uiux` answers the built-in UI/UX skill.
ToolEntry skills_entry(SkillLister list_skills = list_skill_tools, skills::UiuxSkillHandler uiux = uiux_skill_handler());

}  // namespace tv::mcp
