// The definitions of the tools the server defines itself. Texts are shown to the AI client and
// are kept exactly.
#include "mcp/server/server.hpp"
#include "mcp/tools/skills/schema/schema.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// Gives just a type and a description; callers add `items`, `properties`, `enum` or bounds to the
// result before moving it into a schema.
Json prop(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// `required` must repeat keys of `properties` exactly, as nothing here compares the two. With
// `with_required` false the list is ignored and the schema has no "required" key at all, which
// differs in the output from an empty array.
Json schema(Json properties, std::initializer_list<const char*> required, bool with_required = true) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}};
  if (with_required) {
    // Set to an array before the loop so that an empty list would give [] rather than null.
    s["required"] = Json::array();
    for (const char* r : required) s["required"].push_back(r);
  }
  return s;
}

}  // namespace

// The initialiser is positional: name, optional title, description, input schema. The default of
// `is_markdown` is told to the client in the description text; the schema carries no `default`
// entry for it.
ToolDefinition narv_tool() {
  Json options = prop("array", "预定义的选项列表（可选）");
  options["items"] = Json{{"type", "string"}};
  return {"narv", std::nullopt, "智能代码审查交互工具，支持预定义选项、自由文本输入和图片上传",
          schema(Json{{"message", prop("string", "要显示给用户的消息")},
                      {"predefined_options", std::move(options)},
                      {"is_markdown", prop("boolean", "消息是否为Markdown格式，默认为true")},
                      {"project_root_path", prop("string", "项目根目录绝对路径（必填）")}},
                 {"message", "project_root_path"})};
}

// `content` and `memory_id` are needed by some actions only, so their descriptions say when, and
// `required` holds just the two keys common to all actions. The threshold range 0.5 to 0.95 is
// likewise stated in words, without schema bounds.
ToolDefinition ji_tool() {
  Json config = prop("object", "配置参数（配置操作时使用）");
  config["properties"] = Json{{"similarity_threshold", prop("number", "相似度阈值 (0.5~0.95)，超过此值视为重复")},
                              {"dedup_on_startup", prop("boolean", "启动时自动去重")},
                              {"enable_dedup", prop("boolean", "启用去重检测")}};
  return {"ji", std::nullopt, "全局记忆管理工具，用于存储和管理重要的开发规范、用户偏好和最佳实践",
          schema(Json{{"action", prop("string", "操作类型：记忆(添加) | 回忆(查询) | 整理(去重) | 列表(全部记忆) | 预览相似(检测相似度) | 配置(获取/更新) | 删除(移除记忆)")},
                      {"project_path", prop("string", "项目路径（必需）")},
                      {"content", prop("string", "记忆内容（记忆/预览相似操作时必需）")},
                      {"category", prop("string", "记忆分类：rule(规范规则), preference(用户偏好), pattern(最佳实践), context(项目上下文)")},
                      {"config", std::move(config)},
                      {"memory_id", prop("string", "记忆ID（删除操作时必需）")}},
                 {"action", "project_path"})};
}

// Both arguments are required. The path description asks for forward slashes and the query
// description gives sample searches, since this text is what the client has to go by when filling
// them in.
ToolDefinition sou_tool() {
  return {"sou", std::nullopt,
          "基于查询在特定项目中搜索相关的代码上下文。依赖后台增量索引与文件监听机制维护索引，并在索引进行中通过智能等待在实时性和响应速度之间做平衡。返回代码库中与查询语义相关的格式化文本片段。",
          schema(Json{{"project_root_path", prop("string", "项目根目录的绝对路径，使用正斜杠(/)作为分隔符。例如：C:/Users/username/projects/myproject")},
                      {"query", prop("string", "用于查找相关代码上下文的自然语言搜索查询。此工具执行语义搜索并返回与查询匹配的代码片段。例如：'日志配置设置初始化logger'（查找日志设置代码）、'用户认证登录'（查找认证相关代码）、'数据库连接池'（查找数据库连接代码）、'错误处理异常'（查找错误处理模式）、'API端点路由'（查找API路由定义）。工具返回带有文件路径和行号的格式化文本片段，显示相关代码的位置。")}},
                 {"project_root_path", "query"})};
}

ToolDefinition context7_tool() {
  Json page = prop("integer", "分页页码 (可选，默认1，最大10)");
  // The bounds repeat the range named in the description, so change both together. They are
  // inclusive: pages 1 and 10 are both valid.
  page["minimum"] = 1;
  page["maximum"] = 10;
  return {"context7", std::nullopt,
          "查询最新的框架和库文档，支持 Next.js、React、Vue、Spring 等主流框架。免费使用无需配置，配置 API Key 后可获得更高速率限制。",
          schema(Json{{"library", prop("string", "库标识符，格式: owner/repo (例如: vercel/next.js, facebook/react, spring-projects/spring-framework)")},
                      {"topic", prop("string", "查询主题 (可选，例如: routing, authentication, core)")},
                      {"version", prop("string", "版本号 (可选，例如: v15.1.8)")},
                      {"page", std::move(page)}},
                 {"library"})};
}

// Every argument is optional because the user can search and choose in the window, so the schema
// is built without a "required" key. This tool is named `tu` here, but its switch in the settings
// is `icon`. It also fills in the title that the other definitions in this file leave empty.
ToolDefinition tu_tool() {
  Json style = prop("string", "预设的图标风格：line(线性)、fill(面性)、flat(扁平)、all(全部)");
  // These four values are also explained one by one in the description above; a new style has to
  // be added in both places.
  style["enum"] = Json::array({"line", "fill", "flat", "all"});
  return {"tu", std::string("图标工坊"),
          "交互式图标选择工具。打开可视化界面让用户搜索、预览、选择并保存 Iconfont 图标。支持筛选风格、分页浏览和批量保存。",
          schema(Json{{"query", prop("string", "预设的搜索关键词（可选，用户可在界面中修改）")},
                      {"style", std::move(style)},
                      {"save_path", prop("string", "建议的保存路径（相对于项目根目录，如 assets/icons）")},
                      {"project_root", prop("string", "项目根目录路径（用于计算相对路径）")}},
                 {}, /*with_required=*/false)};
}

// Only the prompt is required. Unlike in `narv_tool` and `sou_tool`, the project root may be left
// out, and it then adds no code context.
ToolDefinition enhance_tool() {
  return {"enhance", std::nullopt,
          "提示词增强工具。将口语化的提示词转换为结构化、精确的专业提示词。利用项目代码上下文和对话历史提升增强质量。",
          schema(Json{{"prompt", prop("string", "要增强的原始提示词。工具将分析并改写为更清晰、具体、无歧义的专业提示词。")},
                      {"project_root_path", prop("string", "项目根目录的绝对路径（可选）。如果提供，将利用项目的代码上下文来提升增强质量。")},
                      {"include_history", prop("boolean", "是否包含对话历史（可选，默认 true）。")}},
                 {"prompt"})};
}

// The input schema comes from the skills module instead of the helpers above, so changes to the
// arguments belong there.
ToolDefinition skill_run_tool() {
  return {"skill_run", std::nullopt, "通用技能执行工具，按名称调用指定 skill", skill_input_schema()};
}

}  // namespace tv::mcp
