// The input schema shared by `skill_run` and every per-skill tool.
#pragma once

#include "utils/json/json.hpp"

namespace tv::mcp {

// {"type":"object","properties":{skill_name, action, query, args}}; nothing required.
json::Json skill_input_schema();

}  // namespace tv::mcp
