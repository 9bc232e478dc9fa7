// The UI/UX tools as the server sees them: their argument records, their definitions and
// their entries, all behind the `uiux` switch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/server/table.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kUiuxDisabled = "UI/UX 工具已被禁用";

enum class OutputFormat { Json, Text };
enum class UiuxLang { Zh, En };
enum class UiuxMode { Search, Beautify, DesignSystem };

struct UiuxSearchRequest {
  std::string query;
  std::optional<std::string> domain;
  std::optional<std::uint32_t> max_results;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  std::optional<UiuxMode> mode;
  static const json::RecordDesc<UiuxSearchRequest>& record();
};

struct UiuxStackRequest {
  std::string query;
  std::string stack;
  std::optional<std::uint32_t> max_results;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  static const json::RecordDesc<UiuxStackRequest>& record();
};

struct UiuxDesignSystemRequest {
  std::string query;
  std::optional<std::string> project_name;
  std::optional<std::string> format;
  std::optional<bool> persist;
  std::optional<std::string> page;
  std::optional<std::string> output_dir;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  std::optional<UiuxMode> mode;
  static const json::RecordDesc<UiuxDesignSystemRequest>& record();
};

struct UiuxSuggestRequest {
  std::string text;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  static const json::RecordDesc<UiuxSuggestRequest>& record();
};

// uiux_search, uiux_stack, uiux_design_system, uiux_suggest, in listing order.
std::vector<ToolDefinition> uiux_tool_definitions();

// One entry per tool, then one for any other "uiux_" name, which answers -32602 "未知的工具: …"
// once the switch is on.
std::vector<ToolEntry> uiux_entries();

}  // namespace tv::mcp

namespace tv::json {
template <>
struct EnumVariants<mcp::OutputFormat> {
  static constexpr std::array<std::pair<std::string_view, mcp::OutputFormat>, 2> list{
      {{"json", mcp::OutputFormat::Json}, {"text", mcp::OutputFormat::Text}}};
};
template <>
struct EnumVariants<mcp::UiuxLang> {
  static constexpr std::array<std::pair<std::string_view, mcp::UiuxLang>, 2> list{
      {{"zh", mcp::UiuxLang::Zh}, {"en", mcp::UiuxLang::En}}};
};
template <>
struct EnumVariants<mcp::UiuxMode> {
  static constexpr std::array<std::pair<std::string_view, mcp::UiuxMode>, 3> list{
      {{"search", mcp::UiuxMode::Search}, {"beautify", mcp::UiuxMode::Beautify}, {"design_system", mcp::UiuxMode::DesignSystem}}};
};
}  // namespace tv::json
