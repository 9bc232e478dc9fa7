/*
 * Describes one tool to the server and carries its calls to the store. The record descriptions tie
 * JSON names to struct members, while the definition tells clients the same names in a schema; the
 * two are written separately, so a changed argument must be changed in both. On a call, the bound
 * handler turns the parsed request into store arguments, runs the store and converts its answer.
 */
#include "mcp/tools/memory/register/tool.hpp"

#include "config/tools.hpp"

namespace tv::mcp {

// Used by the member initializer and by the record's `category` field, so both take their default
// from one place.
std::string default_category() { return "context"; }

const json::RecordDesc<MemoryConfigRequest>& MemoryConfigRequest::record() {
  using json::field;
  // Built on the first call and kept until the program ends, which keeps the returned reference
  // valid.
  static const json::RecordDesc<MemoryConfigRequest> d{"struct MemoryConfigRequest", {
      field("similarity_threshold", &MemoryConfigRequest::similarity_threshold),
      field("dedup_on_startup", &MemoryConfigRequest::dedup_on_startup),
      field("enable_dedup", &MemoryConfigRequest::enable_dedup),
  }, /*array_needs_all=*/true};
  return d;
}

const json::RecordDesc<JiyiRequest>& JiyiRequest::record() {
  using json::field;
  using json::field_with;
  using json::required;
  static const json::RecordDesc<JiyiRequest> d{"struct JiyiRequest", {
      required("action", &JiyiRequest::action),
      required("project_path", &JiyiRequest::project_path),
      field("content", &JiyiRequest::content),
      field_with("category", &JiyiRequest::category, default_category),
      field("config", &JiyiRequest::config),
      field("memory_id", &JiyiRequest::memory_id),
  }};
  return d;
}

ToolDefinition ji_tool() {
  using schema::prop;
  json::Json config = prop("object", "配置参数（配置操作时使用）");
  config["properties"] = json::Json{{"similarity_threshold", prop("number", "相似度阈值 (0.5~0.95)，超过此值视为重复")},
                                    {"dedup_on_startup", prop("boolean", "启动时自动去重")},
                                    {"enable_dedup", prop("boolean", "启用去重检测")}};
  // The schema requires just the action and the project path. That content or a memory id is
  // needed for some actions is told in the descriptions alone, not enforced by the schema.
  return {"ji", std::nullopt, "全局记忆管理工具，用于存储和管理重要的开发规范、用户偏好和最佳实践",
          schema::object(json::Json{{"action", prop("string", "操作类型：记忆(添加) | 回忆(查询) | 整理(去重) | 列表(全部记忆) | 预览相似(检测相似度) | 配置(获取/更新) | 删除(移除记忆)")},
                                    {"project_path", prop("string", "项目路径（必需）")},
                                    {"content", prop("string", "记忆内容（记忆/预览相似操作时必需）")},
                                    {"category", prop("string", "记忆分类：rule(规范规则), preference(用户偏好), pattern(最佳实践), context(项目上下文)")},
                                    {"config", std::move(config)},
                                    {"memory_id", prop("string", "记忆ID（删除操作时必需）")}},
                         {"action", "project_path"})};
}

tools::memory::JiArgs ji_args(const JiyiRequest& request) {
  tools::memory::JiArgs a;
  a.action = request.action;
  a.project_path = request.project_path;
  a.content = request.content;
  a.category = request.category;
  // An absent config is not the same as one with empty members: the first leaves `a.config`
  // untouched, the second sets it to an update whose three values are all absent.
  if (request.config)
    a.config = tools::memory::MemoryConfigUpdate{request.config->similarity_threshold, request.config->dedup_on_startup,
                                                 request.config->enable_dedup};
  a.memory_id = request.memory_id;
  return a;
}

ToolOutcome ji_outcome(const std::expected<std::string, tools::memory::JiError>& answer) {
  if (answer) return CallToolResult::success({Content::text_item(*answer)});
  const auto& e = answer.error();
  // The error code picks the kind of error; the message passes through unchanged in both cases.
  return fail(e.code == tools::memory::kInvalidParams ? ToolError::invalid_params(e.message) : ToolError::failed(e.message));
}

ToolEntry ji_entry() {
  return bind_tool<JiyiRequest>(
      {.name = "ji", .switch_key = config::tool_switch::kJi, .disabled_text = kJiDisabled, .definitions = {ji_tool()}},
      [](const ToolCallContext&, const JiyiRequest& request) -> ToolOutcome {
        return ji_outcome(tools::memory::handle_ji(ji_args(request)));
      });
}

}  // namespace tv::mcp
