// The tool switch commands of the settings application: the card list of the MCP tools, one
// switch, a reset of all switches, and the raw switch map. The switches are `mcp_config.tools`;
// Tervane re-reads the file at every listing, so a change lands at its next request.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::mcp::commands {

inline constexpr std::string_view kTarget = "tervane::mcp::commands";
inline constexpr std::string_view kConfigLockFailed = "获取配置失败: {}";
inline constexpr std::string_view kNarvRequired = "Tervane工具是必需的，无法禁用";
inline constexpr std::string_view kToolUpdatedLog = "MCP工具 {} 状态已更新为: {}";
inline constexpr std::string_view kToolsResetLog = "MCP工具配置已重置为默认值";

// One card of the tool list; fields in the order of its JSON form.
struct MCPToolConfig {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = false;
  bool can_disable = false;
  std::string icon;
  std::string icon_bg;
  std::string dark_icon_bg;
  bool has_config = false;
  static const json::RecordDesc<MCPToolConfig>& record();
};

// The tool cards in the order of the switch table, `enabled` holding each one's default.
const std::vector<MCPToolConfig>& tool_catalogue();

// The card list for a switch map: catalogue order, then switched-on cards first (stable).
std::vector<MCPToolConfig> tool_cards(const std::map<std::string, bool>& tools);

using Result = std::expected<json::Json, std::string>;

Result get_mcp_tools_config(config::ConfigCell& cell);
Result set_mcp_tool_enabled(config::ConfigCell& cell, const std::string& tool_id, bool enabled);
Result reset_mcp_tools_config(config::ConfigCell& cell);
Result get_mcp_tools_status(config::ConfigCell& cell);

// Gives the switch commands their bodies in the page's command table.
void serve_mcp_commands(app::CommandRegistry& registry);

}  // namespace tv::mcp::commands
