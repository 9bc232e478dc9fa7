/*
 * Checks a list of tool entries once, while the table is built, so that a lookup by name in that
 * table yields an entry with a non-empty name and a callable handler, or null.
 */
#include "mcp/server/table.hpp"

#include <set>
#include <utility>

namespace tv::mcp {

ErrorData not_built(std::string_view tool_name) {
  return ErrorData::internal_error(fmt::format("not built yet: the `{}` tool has no handler in this build of Tervane", tool_name));
}

std::expected<ToolTable, std::string> ToolTable::make(std::vector<ToolEntry> entries) {
  std::set<std::pair<bool, std::string>> seen;
  for (const auto& e : entries) {
    if (e.decl.name.empty()) return std::unexpected(std::string("a tool entry without a name"));
    if (!e.call) return std::unexpected(fmt::format("the `{}` tool entry has no handler", e.decl.name));
    // The flag is part of the key: an exact `a` and a prefix `a` may coexist, but two of the same
    // kind collide.
    if (!seen.emplace(e.decl.prefix, e.decl.name).second)
      return std::unexpected(fmt::format("two tool entries answer `{}`", e.decl.name));
  }
  ToolTable table;
  table.entries_ = std::move(entries);
  return table;
}

const ToolEntry* ToolTable::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (!e.decl.prefix && e.decl.name == name) return &e;
  // Table order decides here, not length: with prefixes `a` then `ab`, the name `abc` goes to `a`.
  for (const auto& e : entries_)
    if (e.decl.prefix && name.starts_with(e.decl.name)) return &e;
  return nullptr;
}

}  // namespace tv::mcp
