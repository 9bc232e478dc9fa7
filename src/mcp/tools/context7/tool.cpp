/*
 * Describes the documentation tool to the server: how its arguments are read, which schema clients
 * see and which handler answers. The record descriptor and the schema list the same arguments
 * independently, so adding or renaming one means changing both. The entry then ties the definition
 * and the record type to the handler.
 */
#include "mcp/tools/context7/tool.hpp"

#include "config/tools.hpp"
#include "mcp/tools/context7/context7.hpp"

namespace tv::mcp {

const json::RecordDesc<Context7Request>& Context7Request::record() {
  using json::field;
  using json::required;
  static const json::RecordDesc<Context7Request> d{"struct Context7Request", {
      required("library", &Context7Request::library),
      field("topic", &Context7Request::topic),
      field("version", &Context7Request::version),
      field("page", &Context7Request::page),
  }};
  return d;
}

ToolDefinition context7_tool() {
  using schema::prop;
  json::Json page = prop("integer", "分页页码 (可选，默认1，最大10)");
  // `prop` writes only a type and a description, so the bounds are added here, before the object
  // is moved into the schema.
  page["minimum"] = 1;
  page["maximum"] = 10;
  return {"context7", std::nullopt,
          "查询最新的框架和库文档，支持 Next.js、React、Vue、Spring 等主流框架。免费使用无需配置，配置 API Key 后可获得更高速率限制。",
          schema::object(json::Json{{"library", prop("string", "库标识符，格式: owner/repo (例如: vercel/next.js, facebook/react, spring-projects/spring-framework)")},
                                    {"topic", prop("string", "查询主题 (可选，例如: routing, authentication, core)")},
                                    {"version", prop("string", "版本号 (可选，例如: v15.1.8)")},
                                    {"page", std::move(page)}},
                         {"library"})};
}

ToolEntry context7_entry() {
  // This name must equal the one in the definition, or clients would call a listed tool that the
  // table can't find. `prefix` stays false, so only the exact name matches.
  return bind_tool<Context7Request>({.name = "context7",
                                     .switch_key = config::tool_switch::kContext7,
                                     .disabled_text = kContext7Disabled,
                                     .definitions = {context7_tool()},
                                     .runs = Runs::Long},
                                    [](const ToolCallContext&, const Context7Request& r) -> ToolOutcome {
                                      return context7::handle_context7(r);
                                    });
}

}  // namespace tv::mcp
