#include "mcp/tools/enhance/mcp/tool.hpp"

#include "config/tools.hpp"

namespace tv::mcp {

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

ToolDefinition enhance_tool() {
  using schema::prop;
  return {"enhance", std::nullopt,
          "提示词增强工具。将口语化的提示词转换为结构化、精确的专业提示词。利用项目代码上下文和对话历史提升增强质量。",
          schema::object(json::Json{{"prompt", prop("string", "要增强的原始提示词。工具将分析并改写为更清晰、具体、无歧义的专业提示词。")},
                                    {"project_root_path", prop("string", "项目根目录的绝对路径（可选）。如果提供，将利用项目的代码上下文来提升增强质量。")},
                                    {"include_history", prop("boolean", "是否包含对话历史（可选，默认 true）。")}},
                         {"prompt"})};
}

ToolEntry enhance_entry() {
  return bind_tool<EnhanceMcpRequest>({.name = "enhance",
                                       .switch_key = config::tool_switch::kEnhance,
                                       .disabled_text = kEnhanceDisabled,
                                       .definitions = {enhance_tool()}},
                                      not_built_handler<EnhanceMcpRequest>());
}

}  // namespace tv::mcp
