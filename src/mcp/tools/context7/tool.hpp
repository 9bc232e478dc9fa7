// The `context7` tool as the server sees it: its argument record, its definition and its entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kContext7Disabled = "Context7 文档查询工具已被禁用";

struct Context7Request {
  std::string library;
  std::optional<std::string> topic;
  std::optional<std::string> version;
  std::optional<std::uint32_t> page;  // bounds are the handler's business
  static const json::RecordDesc<Context7Request>& record();
};

ToolDefinition context7_tool();
// Behind the `context7` switch. A look-up waits for the outside documentation service (up to its
// time limits, and longer on a stalled connection), so it runs on a thread of its own.
ToolEntry context7_entry();

}  // namespace tv::mcp
