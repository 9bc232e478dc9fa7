#include "mcp/tools/ostrel/register/register.hpp"

namespace tv::mcp {

ToolOutcome sou_outcome(const std::expected<tools::ostrel::SearchAnswer, std::string>& answer) {
  if (!answer) return fail(ToolError::failed(answer.error()));
  CallToolResult result{{Content::text_item(answer->text)}, std::nullopt};
  if (answer->is_error) result.is_error = true;
  return result;
}

void register_sou_tool(ToolRegistry& registry) {
  registry.set<OstrelRequest>(
      route::kSou,
      [](const ToolCallContext&, const OstrelRequest& request) -> ToolOutcome {
        return sou_outcome(tools::ostrel::search_context({request.project_root_path, request.query}));
      },
      Runs::Long);
}

}  // namespace tv::mcp
