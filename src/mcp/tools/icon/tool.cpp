/*
 * Makes the icon picker callable by a client: the record reads the JSON arguments into a
 * TuRequest, the definition publishes their schema, and the entry ties both to `handle_tu`. A key
 * changed in the record must be changed in the schema too, since the two lists are written out
 * separately.
 */
#include "mcp/tools/icon/tool.hpp"

#include "config/tools.hpp"
#include "mcp/tools/icon/icon.hpp"

namespace tv::mcp {

// Built once, on the first call; later calls get a reference to the same descriptor.
const json::RecordDesc<TuRequest>& TuRequest::record() {
  using json::field;
  static const json::RecordDesc<TuRequest> d{"struct TuRequest", {
      field("query", &TuRequest::query),
      field("style", &TuRequest::style),
      field("save_path", &TuRequest::save_path),
      field("project_root", &TuRequest::project_root),
  }};
  return d;
}

ToolDefinition tu_tool() {
  using schema::prop;
  return {"tu", std::string("图标工坊"),
          "交互式图标选择工具。打开可视化界面让用户搜索、预览、选择并保存 Iconfont 图标。支持筛选风格、分页浏览和批量保存。",
          schema::object_without_required(json::Json{
              {"query", prop("string", "预设的搜索关键词（可选，用户可在界面中修改）")},
              {"style", schema::choice({"line", "fill", "flat", "all"}, "预设的图标风格：line(线性)、fill(面性)、flat(扁平)、all(全部)")},
              {"save_path", prop("string", "建议的保存路径（相对于项目根目录，如 assets/icons）")},
              {"project_root", prop("string", "项目根目录路径（用于计算相对路径）")}})};
}

ToolEntry tu_entry() {
  return bind_tool<TuRequest>({.name = "tu",
                               .switch_key = config::tool_switch::kIcon,
                               .disabled_text = kTuDisabled,
                               .definitions = {tu_tool()},
                               .runs = Runs::Long},
                              [](const ToolCallContext&, const TuRequest& r) -> ToolOutcome {
                                auto result = handle_tu(r);
                                // The handler's error becomes a failed outcome here, so a call
                                // answers through ToolOutcome either way.
                                if (!result) return fail(result.error());
                                return std::move(*result);
                              });
}

}  // namespace tv::mcp
