/*
 * Connects the tool's route to the store: the registered handler copies the parsed request into
 * the store's arguments, runs the store and turns its answer into a tool result or an error.
 */
#include "mcp/tools/memory/register/register.hpp"

namespace tv::mcp {

tools::memory::JiArgs ji_args(const JiyiRequest& request) {
  tools::memory::JiArgs a;
  a.action = request.action;
  a.project_path = request.project_path;
  a.content = request.content;
  a.category = request.category;
  // `a.config` stays at its default unless the request carries a config.
  if (request.config)
    a.config = tools::memory::MemoryConfigUpdate{request.config->similarity_threshold, request.config->dedup_on_startup,
                                                 request.config->enable_dedup};
  a.memory_id = request.memory_id;
  return a;
}

ToolOutcome ji_outcome(const std::expected<std::string, tools::memory::JiError>& answer) {
  if (answer) return CallToolResult::success({Content::text_item(*answer)});
  const auto& e = answer.error();
  // `kInvalidParams` alone becomes an invalid-parameters error; other codes become a failed call
  // with the same message.
  return fail(e.code == tools::memory::kInvalidParams ? ToolError::invalid_params(e.message) : ToolError::failed(e.message));
}

void register_memory_tools(ToolRegistry& registry) {
  registry.set<JiyiRequest>(route::kJi, [](const ToolCallContext&, const JiyiRequest& request) -> ToolOutcome {
    return ji_outcome(tools::memory::handle_ji(ji_args(request)));
  });
}

}  // namespace tv::mcp
