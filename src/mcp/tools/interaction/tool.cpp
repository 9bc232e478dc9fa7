/*
 * Presents the narv tool to the server and connects it to `handle_narv`. Incoming arguments are
 * read through the record into a NarvRequest, and the handler's result or error is returned as a
 * ToolOutcome. The call blocks for as long as the popup is open.
 */
#include "mcp/tools/interaction/tool.hpp"

#include "mcp/tools/interaction/interaction.hpp"

namespace tv::mcp {

const json::RecordDesc<NarvRequest>& NarvRequest::record() {
  using json::field;
  using json::required;
  // Only `message` must be present for a call to be read. The third argument of `is_markdown` is
  // its value when the key is absent and should stay equal to the member's initializer.
  static const json::RecordDesc<NarvRequest> d{"struct NarvRequest", {
      required("message", &NarvRequest::message),
      field("predefined_options", &NarvRequest::predefined_options),
      field("is_markdown", &NarvRequest::is_markdown, true),
      field("project_root_path", &NarvRequest::project_root_path),
      field("uiux_intent", &NarvRequest::uiux_intent),
      field("uiux_context_policy", &NarvRequest::uiux_context_policy),
      field("uiux_reason", &NarvRequest::uiux_reason),
  }};
  return d;
}

ToolDefinition narv_tool() {
  using schema::prop;
  json::Json options = prop("array", "预定义的选项列表（可选）");
  // Tells clients that the options are plain strings, as the vector in NarvRequest expects.
  options["items"] = json::Json{{"type", "string"}};
  return {"narv", std::nullopt, "智能代码审查交互工具，支持预定义选项、自由文本输入和图片上传",
          schema::object(json::Json{{"message", prop("string", "要显示给用户的消息")},
                                    {"predefined_options", std::move(options)},
                                    {"is_markdown", prop("boolean", "消息是否为Markdown格式，默认为true")},
                                    {"project_root_path", prop("string", "项目根目录绝对路径（必填）")}},
                         {"message", "project_root_path"})};
}

ToolEntry narv_entry() {
  return bind_tool<NarvRequest>({.name = "narv", .definitions = {narv_tool()}, .runs = Runs::Long},
                                [](const ToolCallContext&, const NarvRequest& r) -> ToolOutcome {
                                  auto result = handle_narv(r);
                                  if (!result) return fail(result.error());
                                  return std::move(*result);
                                });
}

}  // namespace tv::mcp
