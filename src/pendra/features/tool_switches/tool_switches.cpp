/*
 * Builds the tool cards by joining two tables on the switch key: the switch table gives order,
 * default and can_disable, the look table gives texts and icons. The joined catalogue is made once
 * and copied for each listing, where the stored switch map is laid over the defaults. The changing
 * commands edit that map in the shared config cell through update_and_save and report success only
 * when that succeeded. At the end the commands are registered under their names, with their
 * arguments read from the invocation.
 */
#include "pendra/features/tool_switches/tool_switches.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/tools.hpp"
#include "pendra/commands/registry.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp::commands {

const json::RecordDesc<MCPToolConfig>& MCPToolConfig::record() {
  using T = MCPToolConfig;
  // Each field pairs a JSON key with its member; the order here is that of the JSON form. Built at
  // the first call and shared from then on, so the returned reference stays valid.
  static const json::RecordDesc<T> desc{"struct MCPToolConfig",
                                        {json::field("id", &T::id, std::string()),
                                         json::field("name", &T::name, std::string()),
                                         json::field("description", &T::description, std::string()),
                                         json::field("enabled", &T::enabled, false),
                                         json::field("can_disable", &T::can_disable, false),
                                         json::field("icon", &T::icon, std::string()),
                                         json::field("icon_bg", &T::icon_bg, std::string()),
                                         json::field("dark_icon_bg", &T::dark_icon_bg, std::string()),
                                         json::field("has_config", &T::has_config, false)}};
  return desc;
}

namespace {

// How a switch shows on its card; the key, default and whether it can be switched off come from
// the one table of tool switches.
struct CardLook {
  // Views only, which is enough because the rows are constexpr and made from literals; the
  // catalogue copies them into strings.
  std::string_view key, name, description, icon, icon_bg, dark_icon_bg;
  bool has_config;
};

// The order of these rows has no effect on the page, since tool_catalogue walks the switch table
// and looks each key up here. A new switch needs a row here to get a card.
constexpr CardLook kCardLooks[] = {
    {config::tool_switch::kNarv, "Tervane", "智能代码审查交互工具，支持预定义选项、自由文本输入和图片上传",
     "i-carbon-chat text-lg text-blue-600 dark:text-blue-400", "bg-blue-100 dark:bg-blue-900", "dark:bg-blue-800", false},
    {config::tool_switch::kJi, "记忆管理", "全局记忆管理工具，用于存储和管理重要的开发规范、用户偏好和最佳实践",
     "i-carbon-data-base text-lg text-purple-600 dark:text-purple-400", "bg-green-100 dark:bg-green-900",
     "dark:bg-green-800", true},
    {config::tool_switch::kSou, "代码搜索", "基于查询在特定项目中搜索相关的代码上下文，支持语义搜索和增量索引",
     "i-carbon-search text-lg text-green-600 dark:text-green-400", "bg-green-100 dark:bg-green-900",
     "dark:bg-green-800", true},
    {config::tool_switch::kContext7, "Context7 文档查询", "查询最新的框架和库文档，支持 Next.js、React、Vue、Spring 等主流框架",
     "i-carbon-document text-lg text-orange-600 dark:text-orange-400", "bg-orange-100 dark:bg-orange-900",
     "dark:bg-orange-800", true},
    {config::tool_switch::kUiux, "UI/UX Lumora", "UI/UX 设计智能检索与设计系统生成工具",
     "i-carbon-color-palette text-lg text-pink-600 dark:text-pink-400", "bg-pink-100 dark:bg-pink-900",
     "dark:bg-pink-800", false},
    {config::tool_switch::kEnhance, "提示词增强", "将口语化提示词增强为结构化专业提示词，支持上下文与历史",
     "i-carbon-magic-wand text-lg text-indigo-600 dark:text-indigo-400", "bg-indigo-100 dark:bg-indigo-900",
     "dark:bg-indigo-800", true},
    {config::tool_switch::kIcon, "图标工坊", "搜索和管理 Iconfont 图标库，支持预览、复制 SVG 和下载到项目",
     "i-carbon-image text-lg text-purple-600 dark:text-purple-400", "bg-purple-100 dark:bg-purple-900",
     "dark:bg-purple-800", true},
};

// The pointer goes into the static table, so it stays valid; null means that the key has no card.
const CardLook* look_of(std::string_view key) {
  for (const auto& look : kCardLooks)
    if (look.key == key) return &look;
  return nullptr;
}

}  // namespace

const std::vector<MCPToolConfig>& tool_catalogue() {
  static const std::vector<MCPToolConfig> catalogue = [] {
    std::vector<MCPToolConfig> cards;
    for (const auto& s : config::kToolSwitches) {
      const CardLook* look = look_of(s.key);
      if (!look) continue;  // a switch without a card is not shown
      // Filled by position, so the order must match the members of MCPToolConfig. The two
      // neighbouring flags are default_on for `enabled`, then can_disable; swapping them would
      // still compile.
      cards.push_back({std::string(s.key), std::string(look->name), std::string(look->description), s.default_on,
                       s.can_disable, std::string(look->icon), std::string(look->icon_bg),
                       std::string(look->dark_icon_bg), look->has_config});
    }
    return cards;
  }();
  return catalogue;
}

std::vector<MCPToolConfig> tool_cards(const std::map<std::string, bool>& tools) {
  // A copy, because the shared catalogue has to keep the defaults for the next call.
  std::vector<MCPToolConfig> cards = tool_catalogue();
  for (auto& card : cards) {
    // A tool missing from the map keeps its default, so a switch added later works with an older
    // settings file.
    if (auto it = tools.find(card.id); it != tools.end()) card.enabled = it->second;
  }
  // Stable, so both groups keep catalogue order. With A on, B off and C on by default and a map of
  // {A: false}, the list becomes C, A, B.
  std::stable_partition(cards.begin(), cards.end(), [](const MCPToolConfig& c) { return c.enabled; });
  return cards;
}

Result get_mcp_tools_config(config::ConfigCell& cell) {
  // The lambda returns by value, so the map is copied inside `with` and the cards are built from
  // the copy.
  auto tools = cell.with([](const config::AppConfig& c) { return c.mcp_config.tools; });
  json::Json out = json::Json::array();
  // Goes through text to turn the ordered value into the plain Json that the array holds.
  for (const auto& card : tool_cards(tools)) out.push_back(json::Json::parse(json::to_ordered(card).dump()));
  return out;
}

Result set_mcp_tool_enabled(config::ConfigCell& cell, const std::string& tool_id, bool enabled) {
  // Refuses only switching off a known tool that cannot be disabled; switching it on passes. An id
  // outside the switch table also passes and gets its own map entry, which shows in the raw status
  // but not as a card.
  if (auto* s = config::find_tool_switch(tool_id); s && !s->can_disable && !enabled) return std::unexpected(std::string(kNarvRequired));
  auto saved = config::update_and_save(cell, [&](config::AppConfig& c) { c.mcp_config.tools[tool_id] = enabled; });
  if (!saved) return std::unexpected(saved.error());
  TV_INFO(kTarget, fmt::runtime(kToolUpdatedLog), tool_id, enabled ? "true" : "false");
  // Becomes JSON null: success without a value.
  return nullptr;
}

Result reset_mcp_tools_config(config::ConfigCell& cell) {
  // Replaces the whole map, so entries that are not among the defaults disappear too.
  auto saved = config::update_and_save(cell, [](config::AppConfig& c) { c.mcp_config.tools = config::default_mcp_tools(); });
  if (!saved) return std::unexpected(saved.error());
  TV_INFO(kTarget, "{}", kToolsResetLog);
  return nullptr;
}

Result get_mcp_tools_status(config::ConfigCell& cell) {
  auto tools = cell.with([](const config::AppConfig& c) { return c.mcp_config.tools; });
  // Starts as an object so that an empty map answers {} and not null.
  json::Json out = json::Json::object();
  for (const auto& [key, on] : tools) out[key] = on;
  return out;
}

void serve_mcp_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  // These handlers reach the settings through c.state, which must be set when they run.
  reg.serve("get_mcp_tools_config", [](Invocation& c) -> CommandResult { return get_mcp_tools_config(c.state->config); });
  reg.serve("set_mcp_tool_enabled", [](Invocation& c) -> CommandResult {
    return set_mcp_tool_enabled(c.state->config, c.args.text("toolId"), c.args.boolean("enabled"));
  });
  reg.serve("reset_mcp_tools_config",
            [](Invocation& c) -> CommandResult { return reset_mcp_tools_config(c.state->config); });
  reg.serve("get_mcp_tools_status", [](Invocation& c) -> CommandResult { return get_mcp_tools_status(c.state->config); });
}

}  // namespace tv::mcp::commands
