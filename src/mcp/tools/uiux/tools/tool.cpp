/*
 * Describes the four uiux tools to the server and binds each to its handler. A record() maps JSON
 * argument keys to struct members, and the matching *_tool() function publishes the same keys as a
 * schema, so a key added or renamed in one must change in the other. uiux_tool joins a definition,
 * a record type and a handler into a table entry, which loads the defaults and calls the handler.
 * uiux_entries collects those entries and ends with a prefix entry for unknown names. The same
 * *_tool() functions feed both the listing and the entries.
 */
#include "mcp/tools/uiux/tools/tool.hpp"

#include <exception>

#include "config/tools.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"

namespace tv::mcp {

using json::field;
using json::required;

// The descriptor is a function-local static: it is built once, on the first call, and the returned
// reference stays valid for the life of the program. Keys given with required here are the ones in
// the schema's required list in search_tool.
const json::RecordDesc<UiuxSearchRequest>& UiuxSearchRequest::record() {
  static const json::RecordDesc<UiuxSearchRequest> d{"struct UiuxSearchRequest", {
      required("query", &UiuxSearchRequest::query),
      field("domain", &UiuxSearchRequest::domain),
      field("max_results", &UiuxSearchRequest::max_results),
      field("output_format", &UiuxSearchRequest::output_format),
      field("lang", &UiuxSearchRequest::lang),
      field("mode", &UiuxSearchRequest::mode),
  }};
  return d;
}

const json::RecordDesc<UiuxStackRequest>& UiuxStackRequest::record() {
  static const json::RecordDesc<UiuxStackRequest> d{"struct UiuxStackRequest", {
      required("query", &UiuxStackRequest::query),
      required("stack", &UiuxStackRequest::stack),
      field("max_results", &UiuxStackRequest::max_results),
      field("output_format", &UiuxStackRequest::output_format),
      field("lang", &UiuxStackRequest::lang),
  }};
  return d;
}

// Only query is required. The optional members stay std::optional so that the handler can tell an
// absent argument from a given one and apply its own default.
const json::RecordDesc<UiuxDesignSystemRequest>& UiuxDesignSystemRequest::record() {
  static const json::RecordDesc<UiuxDesignSystemRequest> d{"struct UiuxDesignSystemRequest", {
      required("query", &UiuxDesignSystemRequest::query),
      field("project_name", &UiuxDesignSystemRequest::project_name),
      field("format", &UiuxDesignSystemRequest::format),
      field("persist", &UiuxDesignSystemRequest::persist),
      field("page", &UiuxDesignSystemRequest::page),
      field("output_dir", &UiuxDesignSystemRequest::output_dir),
      field("output_format", &UiuxDesignSystemRequest::output_format),
      field("lang", &UiuxDesignSystemRequest::lang),
      field("mode", &UiuxDesignSystemRequest::mode),
  }};
  return d;
}

const json::RecordDesc<UiuxSuggestRequest>& UiuxSuggestRequest::record() {
  static const json::RecordDesc<UiuxSuggestRequest> d{"struct UiuxSuggestRequest", {
      required("text", &UiuxSuggestRequest::text),
      field("output_format", &UiuxSuggestRequest::output_format),
      field("lang", &UiuxSuggestRequest::lang),
  }};
  return d;
}

namespace {

using schema::choice;
using schema::prop;

// The schema gives no range: row_limit in tools.cpp raises 0 to 1 and applies the configured cap.
json::Json max_results() { return prop("number", "最大结果数（可选）"); }
// The two choices must match the spellings in EnumVariants<OutputFormat> in tool.hpp.
json::Json output_format() { return choice({"json", "text"}, "输出格式（json/text）"); }
json::Json lang() { return choice({"zh", "en"}, "输出语言（zh/en）"); }

// The mode choices are a subset of UiuxMode, which the design-system tool shares. The handler
// tests only for beautify, so leaving mode out means a search.
ToolDefinition search_tool() {
  return {"uiux_search", "UI/UX 搜索", "UI/UX 知识库检索（领域搜索）",
          schema::object(json::Json{{"query", prop("string", "搜索查询")},
                                    {"domain", prop("string", "领域（可选）")},
                                    {"max_results", max_results()},
                                    {"output_format", output_format()},
                                    {"lang", lang()},
                                    {"mode", choice({"search", "beautify"}, "模式（search/beautify）")}},
                         {"query"})};
}

ToolDefinition stack_tool() {
  return {"uiux_stack", "UI/UX 栈指南", "UI/UX 栈相关指南检索",
          schema::object(json::Json{{"query", prop("string", "搜索查询")},
                                    {"stack", prop("string", "技术栈（必填）")},
                                    {"max_results", max_results()},
                                    {"output_format", output_format()},
                                    {"lang", lang()}},
                         {"query", "stack"})};
}

// format and output_format are separate: format is a plain string handed on to the generator,
// while output_format decides whether the answer also carries legacy_text.
ToolDefinition design_system_tool() {
  return {"uiux_design_system", "UI/UX 设计系统", "生成完整设计系统建议",
          schema::object(json::Json{{"query", prop("string", "搜索查询")},
                                    {"project_name", prop("string", "项目名称（可选）")},
                                    {"format", choice({"ascii", "markdown"}, "输出格式（ascii/markdown）")},
                                    {"persist", prop("boolean", "是否写入设计系统文件")},
                                    {"page", prop("string", "页面名称（可选）")},
                                    {"output_dir", prop("string", "输出目录（可选）")},
                                    {"output_format", output_format()},
                                    {"lang", lang()},
                                    {"mode", choice({"design_system", "beautify"}, "模式（design_system/beautify）")}},
                         {"query"})};
}

ToolDefinition suggest_tool() {
  return {"uiux_suggest", "UI/UX 建议", "基于资料库关键词判断是否建议使用 UI/UX 技能",
          schema::object(json::Json{{"text", prop("string", "待分析的用户输入")},
                                    {"output_format", output_format()},
                                    {"lang", lang()}},
                         {"text"})};
}

// Gives every uiux entry the same switch key and disabled text, so one setting governs them all.
// Designated initializers must follow the member order of ToolDecl.
ToolDecl uiux_decl(std::string name, std::vector<ToolDefinition> definitions, bool prefix = false) {
  return {.name = std::move(name), .prefix = prefix, .switch_key = config::tool_switch::kUiux,
          .disabled_text = kUiuxDisabled, .definitions = std::move(definitions)};
}

// Every call reads the settings afresh for its defaults. Nothing in the engine is meant to
// throw; a stray exception answers as an internal error with its own text.
template <class Record>
ToolEntry uiux_tool(ToolDefinition definition,
                    ToolOutcome (*handle)(const Record&, const uiux::UiuxDefaults&)) {
  // The name is copied out first because definition is moved in the call below, and the order in
  // which arguments are evaluated is not fixed.
  std::string name = definition.name;
  return bind_tool<Record>(uiux_decl(std::move(name), {std::move(definition)}),
                           [handle](const ToolCallContext&, const Record& r) -> ToolOutcome {
                             try {
                               // Loading the defaults sits inside the try as well, so an exception
                               // from reading the settings is answered like one from the handler.
                               return handle(r, uiux::load_uiux_defaults());
                             } catch (const std::exception& e) {
                               return std::unexpected(ErrorData::internal_error(e.what()));
                             }
                           });
}

}  // namespace

std::vector<ToolDefinition> uiux_tool_definitions() {
  return {search_tool(), stack_tool(), design_system_tool(), suggest_tool()};
}

std::vector<ToolEntry> uiux_entries() {
  std::vector<ToolEntry> out;
  // Naming the record type fixes the expected function pointer type, which picks the two-argument
  // overload of the handler, the one that runs over the shared engine.
  out.push_back(uiux_tool<UiuxSearchRequest>(search_tool(), uiux::handle_uiux_search));
  out.push_back(uiux_tool<UiuxStackRequest>(stack_tool(), uiux::handle_uiux_stack));
  out.push_back(uiux_tool<UiuxDesignSystemRequest>(design_system_tool(), uiux::handle_uiux_design_system));
  out.push_back(uiux_tool<UiuxSuggestRequest>(suggest_tool(), uiux::handle_uiux_suggest));
  // Takes raw JSON rather than a typed record, since an unknown tool has no argument shape to
  // check, and carries no definitions, so it has no schema to offer.
  out.push_back(bind_tool<json::Json>(uiux_decl("uiux_", {}, /*prefix=*/true),
                                      [](const ToolCallContext& ctx, const json::Json&) -> ToolOutcome {
                                        // The message names the tool as it was called, for
                                        // instance uiux_foo. The format string is passed at run
                                        // time, so it must fit this single argument.
                                        return std::unexpected(ErrorData::invalid_params(
                                            fmt::format(fmt::runtime(kUnknownTool), ctx.name)));
                                      }));
  return out;
}

}  // namespace tv::mcp
