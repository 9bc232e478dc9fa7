// The tool switches of `mcp_config.tools`: one key per switchable tool, as Tervane checks it, the
// settings page's tool cards show it and a new settings file holds it.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tv::config {

namespace tool_switch {
inline constexpr std::string_view kNarv = "narv";
inline constexpr std::string_view kJi = "ji";
inline constexpr std::string_view kSou = "sou";
inline constexpr std::string_view kContext7 = "context7";
inline constexpr std::string_view kUiux = "uiux";
inline constexpr std::string_view kEnhance = "enhance";
inline constexpr std::string_view kIcon = "icon";  // the `tu` tool
}  // namespace tool_switch

struct ToolSwitchDecl {
  std::string_view key;
  bool default_on;
  bool can_disable;  // `narv` is the reason Tervane exists: it is never switched off
  // Whether a new settings file writes the key; an absent key reads as on.
  bool in_new_settings;
};

// In the order of the settings page's cards.
inline constexpr std::array<ToolSwitchDecl, 7> kToolSwitches{{
    {tool_switch::kNarv, true, false, true},
    {tool_switch::kJi, true, true, true},
    {tool_switch::kSou, false, true, true},
    {tool_switch::kContext7, true, true, true},
    {tool_switch::kUiux, true, true, true},
    {tool_switch::kEnhance, false, true, true},
    {tool_switch::kIcon, true, true, false},
}};

constexpr const ToolSwitchDecl* find_tool_switch(std::string_view key) {
  for (const auto& s : kToolSwitches)
    if (s.key == key) return &s;
  return nullptr;
}

// The `tools` map of a new settings file.
inline std::map<std::string, bool> default_tool_switches() {
  std::map<std::string, bool> out;
  for (const auto& s : kToolSwitches)
    if (s.in_new_settings) out.emplace(std::string(s.key), s.default_on);
  return out;
}

}  // namespace tv::config
