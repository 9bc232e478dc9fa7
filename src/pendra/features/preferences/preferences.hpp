// The preference commands of the settings application: application info, theme, keep-above,
// the stored window sizes and limits, the reply settings and the shortcuts. Each is a plain
// function over explicit inputs (the settings cell, the application handle for the window
// "main", the arguments), answering a JSON value or the system's error text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "pendra/commands/settings.hpp"
#include "shell/shell.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui {

inline constexpr std::string_view kConfigPathFailed = "获取配置文件路径失败: {}";
inline constexpr std::string_view kOpenUrlFailed = "无法打开链接: {}";
// Only web and mail links reach the user's default handler: a file: or custom-scheme address
// would start local programs.
inline constexpr std::string_view kUrlSchemeRefused = "只支持 http、https 和 mailto 链接";
inline constexpr std::string_view kReloadFailed = "重新加载配置失败: {}";
inline constexpr std::string_view kInvalidTheme = "无效的主题值，只支持 light、dark";
inline constexpr std::string_view kSetOnTopFailed = "设置窗口置顶失败: {}";
inline constexpr std::string_view kSyncWindowFailed = "同步窗口状态失败: {}";
inline constexpr std::string_view kOnTopLog = "用户切换窗口置顶状态为: {} (已保存配置)";
inline constexpr std::string_view kNoWindowSize = "无法获取当前窗口大小";
inline constexpr std::string_view kWindowMinimized = "窗口已最小化，跳过尺寸获取";
inline constexpr std::string_view kSizeAdjustedLog = "窗口尺寸已调整: {}x{} -> {}x{}";

// ---- application info and utilities ----
Result get_app_info();
Result get_config_file_path();
Result open_external_url(const std::string& url);
Result reload_config(config::ConfigCell& cell);

// ---- theme and window state ----
Result get_theme(config::ConfigCell& cell);
Result set_theme(config::ConfigCell& cell, const std::string& theme);
Result get_always_on_top(config::ConfigCell& cell);
Result set_always_on_top(config::ConfigCell& cell, shell::App& app, bool enabled);
Result sync_window_state(config::ConfigCell& cell, shell::App& app);

// ---- window sizes ----
Result get_window_config(config::ConfigCell& cell);
Result set_window_config(config::ConfigCell& cell, const config::WindowConfig& window);
Result get_window_settings(config::ConfigCell& cell);
Result set_window_settings(config::ConfigCell& cell, const json::Json& settings);
// The rules of `set_window_settings` on a window record (exposed for tests).
void apply_window_settings(config::WindowConfig& window, const json::Json& settings);
Result get_window_settings_for_mode(config::ConfigCell& cell, bool fixed);
Result get_window_constraints_cmd();
Result get_current_window_size(shell::App& app);

struct MeasuredSize {
  std::uint32_t width = 0, height = 0;        // physical / scale, rounded, saturated to u32
  std::uint32_t clamped_width = 0, clamped_height = 0;
  bool adjusted() const { return width != clamped_width || height != clamped_height; }
};
MeasuredSize measure_logical_size(shell::PhysicalSize physical, double scale);

// ---- reply ----
Result get_reply_config(config::ConfigCell& cell);
Result set_reply_config(config::ConfigCell& cell, const config::ReplyConfig& reply);

// ---- shortcuts ----
Result get_shortcut_config(config::ConfigCell& cell);
Result update_shortcut_binding(config::ConfigCell& cell, const std::string& shortcut_id,
                               const config::ShortcutBinding& binding);
Result reset_shortcuts_to_default(config::ConfigCell& cell);

void serve_preference_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
