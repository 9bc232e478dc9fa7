// The request handler of the Tervane MCP server: what it says about itself, the tool catalogue
// filtered by the tool switches, the switch check, the tools/call dispatch and the method table.
// `serve_stdio` (stdio.hpp) calls `handle_request` once per request, each in a task of its own.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server/registry.hpp"
#include "mcp/types/tool/tool.hpp"
#include "utils/json/json.hpp"

namespace tv::mcp {

inline constexpr std::string_view kServerName = "Narv-mcp";
inline constexpr std::string_view kServerVersion = "0.4.8";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerInstructions = "Narv 智能代码审查工具，支持交互式对话和记忆管理";
inline constexpr std::string_view kUnknownTool = "未知的工具: {}";
inline constexpr std::string_view kArgumentsFailed = "参数解析失败: {}";

using SwitchMap = std::map<std::string, bool>;
// Reads the tool switches afresh from the settings file (the `tools` map), or the loader's error.
using SwitchReader = std::function<std::expected<SwitchMap, std::string>()>;

// A skill found in the project, as the catalogue lists it ("skill_" + name).
struct SkillEntry {
  std::string name;
  std::optional<std::string> description;
};
// Finds the skills under a project root; never fails.
using SkillLister = std::function<std::vector<SkillEntry>(const std::string& root)>;
// Until skill discovery is built: none.
std::vector<SkillEntry> no_skills(const std::string& root);

// The server's working folder, or "." when it cannot be determined.
std::string current_project_root();

class McpToolServer {
 public:
  McpToolServer(SwitchMap enabled_tools, SwitchReader read_switches, ToolRegistry registry,
                SkillLister list_skills = no_skills);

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

  // True when a tools/call of this name reaches a handler registered as `Runs::Long`.
  bool runs_long(std::string_view tool_name) const;

  const SwitchMap& enabled_tools() const { return enabled_tools_; }

 struct Listed;

 private:
  std::vector<const Listed*> listed_tools() const;
  std::vector<ToolDefinition> skill_tools() const;
  // A fresh read of the switches; a failure is logged and returned.
  std::expected<SwitchMap, std::string> read_switches() const;
  // The switch of `key` in a read, or in the start-up map when the read failed; missing is on.
  bool enabled_in(const std::expected<SwitchMap, std::string>& switches, std::string_view key) const;

  SwitchMap enabled_tools_;
  SwitchReader read_switches_;
  ToolRegistry registry_;
  SkillLister list_skills_;
};

// Exact definitions of the tools the server defines itself (not the UI/UX or skill ones).
ToolDefinition narv_tool();
ToolDefinition ji_tool();
ToolDefinition sou_tool();
ToolDefinition context7_tool();
ToolDefinition tu_tool();
ToolDefinition enhance_tool();
ToolDefinition skill_run_tool();

}  // namespace tv::mcp
