/*
 * Turns the result of a code search into a tool answer and binds that search to the `sou` entry.
 * The declaration comes from `sou_entry`, so both entries share one name, switch and schema.
 */
#include "mcp/tools/ostrel/register/register.hpp"

#include "mcp/tools/ostrel/register/tool.hpp"

namespace tv::mcp {

ToolOutcome sou_outcome(const std::expected<tools::ostrel::SearchAnswer, std::string>& answer) {
  if (!answer) return fail(ToolError::failed(answer.error()));
  CallToolResult result{{Content::text_item(answer->text)}, std::nullopt};
  if (answer->is_error) result.is_error = true;
  return result;
}

ToolEntry sou_search_entry() {
  ToolDecl decl = sou_entry().decl;
  decl.runs = Runs::Long;
  return bind_tool<OstrelRequest>(std::move(decl), [](const ToolCallContext&, const OstrelRequest& request) -> ToolOutcome {
    return sou_outcome(tools::ostrel::search_context({request.project_root_path, request.query}));
  });
}

}  // namespace tv::mcp
