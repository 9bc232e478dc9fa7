/*
 * Connects discovered skills to the tool registry. Discovery results become list entries; a tool
 * call goes through the registered lambda, which bundles the project root and the UI/UX handler
 * into SkillCallDeps and passes them to skills::handle_skill_call. The UI/UX handler asks for the
 * settings inside each call, not at registration.
 */
#include "mcp/tools/skills/register.hpp"

#include <variant>

#include "config/config.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp {

std::vector<SkillEntry> list_skill_tools(const std::string& root) {
  std::vector<SkillEntry> entries;
  for (auto& skill : skills::discover_skills(root)) {
    if (skill.name == "run") {
      TV_DEBUG("tervane::mcp::tools::skills", "技能 {} 与 skill_run 同名，未列入工具列表: {}", skill.name,
               skill.dir.string());
      continue;
    }
    // Moving is fine because the skills belong to the temporary vector of this loop, and nothing
    // reads them afterwards.
    entries.push_back({std::move(skill.name), std::move(skill.description)});
  }
  return entries;
}

skills::UiuxSkillHandler uiux_skill_handler() {
  return [](const skills::UiuxSkillCall& call) -> std::expected<CallToolResult, ErrorData> {
    // The built-in skill is the UI/UX tools by another door: it obeys their switch. An unreadable
    // settings file counts as on, as an absent switch does.
    if (auto config = config::load_standalone_config()) {
      const auto& tools = config->mcp_config.tools;
      if (auto it = tools.find("uiux"); it != tools.end() && !it->second)
        return std::unexpected(ErrorData::internal_error("UI/UX 工具已被禁用"));
    }
    const uiux::UiuxDefaults defaults = uiux::load_uiux_defaults();
    if (auto* r = std::get_if<UiuxSearchRequest>(&call)) return uiux::handle_uiux_search(*r, defaults);
    if (auto* r = std::get_if<UiuxStackRequest>(&call)) return uiux::handle_uiux_stack(*r, defaults);
    // The two tests above leave one alternative of the variant, so this std::get does not throw
    // for a call that holds a value.
    return uiux::handle_uiux_design_system(std::get<UiuxDesignSystemRequest>(call), defaults);
  };
}

void register_skill_tools(ToolRegistry& registry, skills::UiuxSkillHandler uiux) {
  registry.set<SkillRunRequest>(
      route::kSkill,
      [uiux = std::move(uiux)](const ToolCallContext& ctx, const SkillRunRequest& r) -> ToolOutcome {
        skills::SkillCallDeps deps;
        // An empty project root becomes ".", so discovery starts from the process's working
        // directory.
        deps.root = ctx.project_root.empty() ? std::string(".") : ctx.project_root;
        deps.uiux = uiux;
        return skills::handle_skill_call(ctx.name, r, deps);
      },
      Runs::Long);
}

}  // namespace tv::mcp
