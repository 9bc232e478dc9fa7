// The request handler of the Tervane MCP server: what it says about itself, the tools of its
// table filtered by the tool switches, and the method table. A tools/call is one lookup in the
// table, the tool's switch, then the tool's bound handler.
// `serve_stdio` (stdio.hpp) calls `handle_request` once per request, each in a task of its own.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/version.hpp"
#include "mcp/server/table.hpp"
#include "mcp/server/tool.hpp"
#include "utils/json/json.hpp"

namespace tv::mcp {

inline constexpr std::string_view kServerName = "Narv-mcp";
inline constexpr std::string_view kServerVersion = config::kVersion;
inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerInstructions = "Narv 智能代码审查工具，支持交互式对话和记忆管理";

using SwitchMap = std::map<std::string, bool>;
// Reads the tool switches afresh from the settings file (the `tools` map), or the loader's error.
using SwitchReader = std::function<std::expected<SwitchMap, std::string>()>;

// The server's working folder, or "." when it cannot be determined.
std::string current_project_root();

class McpToolServer {
 public:
  McpToolServer(SwitchMap enabled_tools, SwitchReader read_switches, ToolTable tools);

  // The `initialize` result.
  json::OrderedJson get_info() const;
  // Reads the switches once for the whole list.
  std::vector<ToolDefinition> list_tools() const;
  // The `tools/list` result as compact JSON text.
  std::string list_tools_text() const;
  // Re-reads the switches; on a failed read the start-up map decides. A missing key is on.
  bool is_tool_enabled(std::string_view key) const;
  ToolOutcome call_tool(const std::string& name, const std::optional<json::Json>& arguments) const;
  // One request by method; `params` is null when the request has none. The result comes as
  // compact JSON text, so the unchanging tool definitions are written once, not per list.
  std::expected<std::string, ErrorData> handle_request(const std::string& method, const json::Json& params) const;

  // True when a tools/call of this name reaches an entry declared `Runs::Long`.
  bool runs_long(std::string_view tool_name) const;

 private:
  // An entry switched on for this listing, with the wire texts of its fixed definitions.
  struct Listed {
    const ToolEntry* entry;
    const std::vector<std::string>* texts;
  };
  std::vector<Listed> listed_entries() const;
  // A fresh read of the switches; a failure is logged and returned.
  std::expected<SwitchMap, std::string> read_switches() const;
  // The switch of `key` in a read, or in the start-up map when the read failed; missing is on.
  bool enabled_in(const std::expected<SwitchMap, std::string>& switches, std::string_view key) const;

  SwitchMap enabled_tools_;
  SwitchReader read_switches_;
  ToolTable tools_;
  std::vector<std::vector<std::string>> definition_texts_;  // per entry, made once
};

}  // namespace tv::mcp
