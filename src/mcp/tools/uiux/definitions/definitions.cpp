/*
 * Builds the listed definitions of the UI/UX tools from small JSON helpers. prop makes a typed
 * property, choice adds the permitted values to one, and schema wraps the properties with the list
 * of required names. The parameters that several tools share have helpers of their own, so their
 * wording and permitted values stay the same across tools.
 */
#include "mcp/tools/uiux/definitions/definitions.hpp"

namespace tv::mcp {
namespace {

using json::Json;

Json prop(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// Extends a string property with `enum`: choice({"zh", "en"}, d) gives type "string", description
// d and enum ["zh","en"].
Json choice(std::initializer_list<const char*> values, const char* description) {
  Json p = prop("string", description);
  // Set to an array first, so that an empty value list would give [] and not a missing key.
  p["enum"] = Json::array();
  for (const char* v : values) p["enum"].push_back(v);
  return p;
}

// Names in `required` are not checked against `properties`, so a renamed property must be changed
// in both places.
Json schema(Json properties, std::initializer_list<const char*> required) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}};
  // Written even when nothing is required, as an empty array.
  s["required"] = Json::array();
  for (const char* r : required) s["required"].push_back(r);
  return s;
}

Json max_results() { return prop("number", "最大结果数（可选）"); }
Json output_format() { return choice({"json", "text"}, "输出格式（json/text）"); }
Json lang() { return choice({"zh", "en"}, "输出语言（zh/en）"); }

}  // namespace

// Clients see the tools in the order of these pushes. The parameter names are the keys clients
// will send, so they must match what the request types read.
std::vector<ToolDefinition> uiux_tool_definitions() {
  std::vector<ToolDefinition> out;
  out.push_back({"uiux_search", "UI/UX 搜索", "UI/UX 知识库检索（领域搜索）",
                 schema(Json{{"query", prop("string", "搜索查询")},
                             {"domain", prop("string", "领域（可选）")},
                             {"max_results", max_results()},
                             {"output_format", output_format()},
                             {"lang", lang()},
                             {"mode", choice({"search", "beautify"}, "模式（search/beautify）")}},
                        {"query"})});
  // Besides the query this tool requires `stack`; uiux_search can do without its `domain`.
  out.push_back({"uiux_stack", "UI/UX 栈指南", "UI/UX 栈相关指南检索",
                 schema(Json{{"query", prop("string", "搜索查询")},
                             {"stack", prop("string", "技术栈（必填）")},
                             {"max_results", max_results()},
                             {"output_format", output_format()},
                             {"lang", lang()}},
                        {"query", "stack"})});
  out.push_back({"uiux_design_system", "UI/UX 设计系统", "生成完整设计系统建议",
                 schema(Json{{"query", prop("string", "搜索查询")},
                             {"project_name", prop("string", "项目名称（可选）")},
                             {"format", choice({"ascii", "markdown"}, "输出格式（ascii/markdown）")},
                             {"persist", prop("boolean", "是否写入设计系统文件")},
                             {"page", prop("string", "页面名称（可选）")},
                             {"output_dir", prop("string", "输出目录（可选）")},
                             {"output_format", output_format()},
                             {"lang", lang()},
                             {"mode", choice({"design_system", "beautify"}, "模式（design_system/beautify）")}},
                        {"query"})});
  // Takes `text` where the others take `query`, since it judges a user's input and does not search
  // for one.
  out.push_back({"uiux_suggest", "UI/UX 建议", "基于资料库关键词判断是否建议使用 UI/UX 技能",
                 schema(Json{{"text", prop("string", "待分析的用户输入")},
                             {"output_format", output_format()},
                             {"lang", lang()}},
                        {"text"})});
  return out;
}

}  // namespace tv::mcp
