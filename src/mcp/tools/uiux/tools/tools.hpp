// The UI/UX tools over the design knowledge engine: the per-call defaults from config.json,
// the one answer envelope (meta, data, text, errors) and the handlers of uiux_search,
// uiux_stack, uiux_suggest and uiux_design_system. Their entries in the tool table are in tool.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/uiux/engine/engine.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"

namespace tv::mcp::uiux {

using ToolAnswer = std::expected<CallToolResult, ErrorData>;

inline constexpr std::string_view kBeautifyDisabled = "UI 提示词美化已被禁用";
inline constexpr std::string_view kJsonFailed = "JSON 序列化失败: {}";

struct UiuxDefaults {
  UiuxLang lang = UiuxLang::Zh;
  OutputFormat output_format = OutputFormat::Json;
  std::uint32_t max_results_cap = 10;  // at least 1
  bool beautify_enabled = true;
};

// From a loaded configuration, or the built-in defaults when it could not be read.
UiuxDefaults defaults_from(const std::expected<config::AppConfig, std::string>& loaded);
// Reads config.json afresh.
UiuxDefaults load_uiux_defaults();

std::string localized_text(UiuxLang lang, std::string_view zh, std::string_view en);
std::string error_summary(UiuxLang lang, std::string_view message);
std::string beautify_summary(UiuxLang lang);

struct UiuxError {
  std::string code;
  std::string message;
};

// The envelope as pretty JSON in one successful text item; -32603 when it cannot be written.
ToolAnswer write_envelope(std::string_view tool, UiuxLang lang, json::OrderedJson data, std::string_view text,
                          const std::vector<UiuxError>& errors);
ToolAnswer build_design_system_response(UiuxLang lang, json::OrderedJson data, std::string_view text,
                                        const std::vector<UiuxError>& errors);

// What the design-system handler needs beyond its request; tests inject the clock and folder.
struct DesignSystemEnv {
  StampClock clock = local_stamp_now;
  std::optional<std::filesystem::path> working_dir;
};

ToolAnswer handle_uiux_search(const UiuxEngine& engine, const UiuxSearchRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_stack(const UiuxEngine& engine, const UiuxStackRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_suggest(const UiuxEngine& engine, const UiuxSuggestRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_design_system(const UiuxEngine& engine, const UiuxDesignSystemRequest& request,
                                     const UiuxDefaults& defaults, const DesignSystemEnv& env = {});

// The same over the shared engine.
ToolAnswer handle_uiux_search(const UiuxSearchRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_stack(const UiuxStackRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_suggest(const UiuxSuggestRequest& request, const UiuxDefaults& defaults);
ToolAnswer handle_uiux_design_system(const UiuxDesignSystemRequest& request, const UiuxDefaults& defaults);

}  // namespace tv::mcp::uiux
