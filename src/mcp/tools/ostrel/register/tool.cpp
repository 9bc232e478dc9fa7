/*
 * Describes the `sou` tool to the server: how its arguments are read, the schema the client sees,
 * and an entry that joins the two behind a switch. The handler bound here is only a placeholder
 * for the search.
 */
#include "mcp/tools/ostrel/register/tool.hpp"

#include "config/tools.hpp"

namespace tv::mcp {

const json::RecordDesc<OstrelRequest>& OstrelRequest::record() {
  using json::required;
  static const json::RecordDesc<OstrelRequest> d{"struct OstrelRequest", {
      required("project_root_path", &OstrelRequest::project_root_path),
      required("query", &OstrelRequest::query),
  }};
  return d;
}

ToolDefinition sou_tool() {
  using schema::prop;
  // The property names and the required list must match the keys in `OstrelRequest::record()`,
  // since clients build their arguments from this schema.
  return {"sou", std::nullopt,
          "基于查询在特定项目中搜索相关的代码上下文。依赖后台增量索引与文件监听机制维护索引，并在索引进行中通过智能等待在实时性和响应速度之间做平衡。返回代码库中与查询语义相关的格式化文本片段。",
          schema::object(json::Json{{"project_root_path", prop("string", "项目根目录的绝对路径，使用正斜杠(/)作为分隔符。例如：C:/Users/username/projects/myproject")},
                                    {"query", prop("string", "用于查找相关代码上下文的自然语言搜索查询。此工具执行语义搜索并返回与查询匹配的代码片段。例如：'日志配置设置初始化logger'（查找日志设置代码）、'用户认证登录'（查找认证相关代码）、'数据库连接池'（查找数据库连接代码）、'错误处理异常'（查找错误处理模式）、'API端点路由'（查找API路由定义）。工具返回带有文件路径和行号的格式化文本片段，显示相关代码的位置。")}},
                         {"project_root_path", "query"})};
}

ToolEntry sou_entry() {
  return bind_tool<OstrelRequest>(
      {.name = "sou", .switch_key = config::tool_switch::kSou, .disabled_text = kSouDisabled, .definitions = {sou_tool()}},
      not_built_handler<OstrelRequest>());
}

}  // namespace tv::mcp
