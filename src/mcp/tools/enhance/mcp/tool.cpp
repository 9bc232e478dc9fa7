/*
 * Connects the prompt enhancer to the tool server. enhance_entry() ties the argument record, the
 * published definition and the handler into one table entry. A call then has its arguments read
 * through EnhanceMcpRequest::record() and lands in handle_enhance(), which builds an enhancer for
 * that call, runs it and, when a project root was given, appends the exchange to that project's
 * chat history. Setup and execution failures leave as internal errors, while a run that itself
 * reports failure leaves as ordinary result text.
 */
#include "mcp/tools/enhance/mcp/tool.hpp"

#include <fmt/format.h>

#include "config/tools.hpp"
#include "mcp/tools/enhance/core/enhancer.hpp"
#include "mcp/tools/enhance/history/history.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp {

// Built once on first use and shared afterwards, so the returned reference stays valid. Only
// prompt must be present. selected_history_ids is read here but is not among the properties
// enhance_tool() publishes.
const json::RecordDesc<EnhanceMcpRequest>& EnhanceMcpRequest::record() {
  using json::field;
  using json::required;
  static const json::RecordDesc<EnhanceMcpRequest> d{"struct EnhanceMcpRequest", {
      required("prompt", &EnhanceMcpRequest::prompt),
      field("project_root_path", &EnhanceMcpRequest::project_root_path),
      field("include_history", &EnhanceMcpRequest::include_history),
      field("selected_history_ids", &EnhanceMcpRequest::selected_history_ids),
  }};
  return d;
}

// The last list names the required arguments and has to agree with the required() keys in
// record().
ToolDefinition enhance_tool() {
  using schema::prop;
  return {"enhance", std::nullopt,
          "提示词增强工具。将口语化的提示词转换为结构化、精确的专业提示词。利用项目代码上下文和对话历史提升增强质量。",
          schema::object(json::Json{{"prompt", prop("string", "要增强的原始提示词。工具将分析并改写为更清晰、具体、无歧义的专业提示词。")},
                                    {"project_root_path", prop("string", "项目根目录的绝对路径（可选）。如果提供，将利用项目的代码上下文来提升增强质量。")},
                                    {"include_history", prop("boolean", "是否包含对话历史（可选，默认 true）。")}},
                         {"prompt"})};
}

ToolOutcome handle_enhance(const EnhanceMcpRequest& r) {
  TV_INFO(kEnhanceMcpTarget, "MCP enhance 工具被调用: prompt_len={}", r.prompt.size());
  auto enhancer = enhance::new_prompt_enhancer();
  if (!enhancer) return std::unexpected(ErrorData::internal_error(fmt::format("初始化增强器失败: {}", enhancer.error())));
  // An absent include_history becomes true, the default that the schema text promises.
  enhance::EnhanceRequest request{.prompt = r.prompt,
                                  .project_root_path = r.project_root_path,
                                  .current_file_path = std::nullopt,
                                  .include_history = r.include_history.value_or(true),
                                  .selected_history_ids = r.selected_history_ids};
  auto answer = enhance::run_enhancement(*enhancer, request);
  if (!answer) return std::unexpected(ErrorData::internal_error(fmt::format("增强执行失败: {}", answer.error())));
  // This return comes before the history step, so a failed enhancement is never recorded.
  if (!answer->success)
    return CallToolResult::success({Content::text_item(fmt::format("增强失败: {}", answer->error.value_or("未知错误")))});
  if (r.project_root_path) {
    // The answer stands whether or not the history could be written.
    auto added = enhance::add_chat_entry(enhance::chat_history_new(*r.project_root_path), r.prompt,
                                         answer->enhanced_prompt, "mcp");
    if (!added) TV_DEBUG(kEnhanceMcpTarget, "对话历史记录失败: {}", added.error());
  }
  return CallToolResult::success({Content::text_item(
      fmt::format("## 增强后的提示词\n\n{}\n\n---\n*使用了 {} 个代码上下文块，{} 条对话历史*", answer->enhanced_prompt,
                  answer->blob_count, answer->history_count))});
}

ToolEntry enhance_entry() {
  return bind_tool<EnhanceMcpRequest>({.name = "enhance",
                                       .switch_key = config::tool_switch::kEnhance,
                                       .disabled_text = kEnhanceDisabled,
                                       .definitions = {enhance_tool()},
                                       .runs = Runs::Long},
                                      [](const ToolCallContext&, const EnhanceMcpRequest& r) { return handle_enhance(r); });
}

}  // namespace tv::mcp
