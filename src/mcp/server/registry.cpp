/*
 * Covers the routes the registry's table cannot serve: a lookup miss counts as a short call, and
 * both error builders return internal errors that name the route.
 */
#include "mcp/server/registry.hpp"

#include <fmt/format.h>

namespace tv::mcp {

Runs ToolRegistry::runs(std::string_view route_name) const {
  // The map's transparent comparator lets find take the view without building a string.
  auto it = entries_.find(route_name);
  return it == entries_.end() ? Runs::Short : it->second.runs;
}

ErrorData ToolRegistry::not_built(std::string_view route_name) {
  return ErrorData::internal_error(fmt::format("not built yet: the `{}` tool has no handler in this build of Tervane", route_name));
}

ErrorData ToolRegistry::wrong_record(std::string_view route_name) {
  return ErrorData::internal_error(fmt::format("the `{}` handler was registered for another argument record", route_name));
}

}  // namespace tv::mcp
