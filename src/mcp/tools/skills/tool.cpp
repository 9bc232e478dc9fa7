/*
 * Describes the skill tools to the server and answers their calls. The entry built here holds the
 * fixed `skill_run` definition and two callbacks that run the lister for a project root, one
 * giving structured definitions and the other finished wire text. Both derive from skill_tool, so
 * the two forms agree as long as an entry's kept text was made by skill_tool_text. Calls to any of
 * these tools reach one lambda, which leaves it to skills::handle_skill_call to work out the skill
 * from the tool name and the request.
 */
#include "mcp/tools/skills/tool.hpp"

#include <variant>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/tools.hpp"
#include "mcp/tools/skills/skills.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp {

const json::RecordDesc<SkillRunRequest>& SkillRunRequest::record() {
  using json::field;
  // The function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe; the returned reference stays valid while the program runs.
  static const json::RecordDesc<SkillRunRequest> d{"struct SkillRunRequest", {
      field("skill_name", &SkillRunRequest::skill_name),
      field("action", &SkillRunRequest::action),
      field("query", &SkillRunRequest::query),
      field("args", &SkillRunRequest::args),
  }};
  return d;
}

json::Json skill_input_schema() {
  using json::Json;
  return Json{{"type", "object"},
              {"properties",
               Json{{"skill_name", Json{{"type", "string"}, {"description", "技能名称（仅 skill_run 需要）"}}},
                    {"action", Json{{"type", "string"}, {"description", "动作名称（如 search/design_system/custom）"}}},
                    {"query", Json{{"type", "string"}, {"description", "查询或输入（可选）"}}},
                    {"args", Json{{"type", "array"},
                                  {"items", Json{{"type", "string"}}},
                                  {"description", "追加参数（可选）"}}}}}};
}

ToolDefinition skill_run_tool() {
  return {"skill_run", std::nullopt, "通用技能执行工具，按名称调用指定 skill", skill_input_schema()};
}

ToolDefinition skill_tool(std::string_view key, const std::optional<std::string>& description) {
  // Only an absent description gets the default text; one that is present but empty is passed on
  // as it is.
  return {fmt::format("skill_{}", key), std::nullopt, description ? *description : std::string(skills::kDefaultDescription),
          skill_input_schema()};
}

std::string skill_tool_text(std::string_view key, const std::optional<std::string>& description) {
  return json::to_compact(skill_tool(key, description).to_json());
}

std::vector<SkillEntry> list_skill_tools(const std::string& root) { return skills::discover_tool_entries(root); }

skills::UiuxSkillHandler uiux_skill_handler() {
  return [](const skills::UiuxSkillCall& call) -> std::expected<CallToolResult, ErrorData> {
    // The built-in skill is the UI/UX tools by another door: it obeys their switch. An unreadable
    // settings file counts as on, as an absent switch does.
    if (auto config = config::load_standalone_config()) {
      const auto& tools = config->mcp_config.tools;
      // Refuses only when the switch is present and false, and does so before the UI/UX defaults
      // are loaded.
      if (auto it = tools.find(std::string(config::tool_switch::kUiux)); it != tools.end() && !it->second)
        return std::unexpected(ErrorData::internal_error(std::string(kUiuxDisabled)));
    }
    const uiux::UiuxDefaults defaults = uiux::load_uiux_defaults();
    if (auto* r = std::get_if<UiuxSearchRequest>(&call)) return uiux::handle_uiux_search(*r, defaults);
    if (auto* r = std::get_if<UiuxStackRequest>(&call)) return uiux::handle_uiux_stack(*r, defaults);
    return uiux::handle_uiux_design_system(std::get<UiuxDesignSystemRequest>(call), defaults);
  };
}

ToolEntry skills_entry(SkillLister list_skills, skills::UiuxSkillHandler uiux) {
  ToolDecl decl{.name = "skill_", .prefix = true, .definitions = {skill_run_tool()}, .runs = Runs::Long};
  // With an empty lister only `skill_run` is listed, yet the "skill_" prefix still belongs to this
  // entry.
  if (list_skills) {
    // Copies the lister because the next callback moves the original; swapping the two would leave
    // this one with a moved-from function.
    decl.found_definitions = [list = list_skills](const std::string& root) {
      std::vector<ToolDefinition> tools;
      for (const auto& skill : list(root)) tools.push_back(skill_tool(skill.name, skill.description));
      return tools;
    };
    decl.found_texts = [list = std::move(list_skills)](const std::string& root) {
      std::vector<FoundText> texts;
      for (auto& skill : list(root)) {
        // Reuses the text kept with the entry and renders it only when there is none. Key "pdf"
        // without kept text gives the pair "skill_pdf" and the JSON of skill_tool("pdf", ...).
        auto text = skill.definition ? std::move(skill.definition)
                                     : std::make_shared<const std::string>(skill_tool_text(skill.name, skill.description));
        texts.push_back({fmt::format("skill_{}", skill.name), std::move(text)});
      }
      return texts;
    };
  }
  return bind_tool<SkillRunRequest>(std::move(decl), [uiux = std::move(uiux)](const ToolCallContext& ctx,
                                                                                const SkillRunRequest& r) -> ToolOutcome {
    skills::SkillCallDeps deps;
    deps.root = ctx.project_root.empty() ? std::string(".") : ctx.project_root;
    // Copied, not moved: the lambda is const and has to serve later calls with the same handler.
    deps.uiux = uiux;
    return skills::handle_skill_call(ctx.name, r, deps);
  });
}

}  // namespace tv::mcp
