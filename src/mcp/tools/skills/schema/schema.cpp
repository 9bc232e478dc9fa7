/*
 * Builds a new JSON schema on each call; it has no `required` array, so a `skill_run` call without
 * skill_name still fits the schema and the missing name must be caught while handling the call.
 */
#include "mcp/tools/skills/schema/schema.hpp"

namespace tv::mcp {

json::Json skill_input_schema() {
  using json::Json;
  return Json{{"type", "object"},
              {"properties",
               Json{{"skill_name", Json{{"type", "string"}, {"description", "技能名称（仅 skill_run 需要）"}}},
                    {"action", Json{{"type", "string"}, {"description", "动作名称（如 search/design_system/custom）"}}},
                    {"query", Json{{"type", "string"}, {"description", "查询或输入（可选）"}}},
                    {"args", Json{{"type", "array"},
                                  {"items", Json{{"type", "string"}}},
                                  {"description", "追加参数（可选）"}}}}}};
}

}  // namespace tv::mcp
