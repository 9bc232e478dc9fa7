// The main window's size rules and its set-up at start.
//
//   setup_application   runs once on the main thread before the first window event: loads
//                       config.json into AppState, applies keep-above, limits and size to the
//                       window "main", prepares the sounds, installs the close handling.
//   update_window_size  stores a fixed or free size (and its limits), saves, then applies it.
//   apply_window_constraints  re-applies the stored limits (and, with auto_resize, a size).
//
// Every size handed to the window is saturated first (config::saturate_extent): whatever the
// settings file or the page sends, no NaN, infinity or negative reaches an integer conversion.
// No lock is held while the window is called.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "pendra/commands/state.hpp"
#include "shell/shell.hpp"
#include "pendra/features/exit/exit.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui::main_window {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view kWindowTarget = "tervane::ui::window";
inline constexpr std::string_view kSetupTarget = "tervane::app::setup";
inline constexpr std::string_view kStorageTarget = "tervane::config::storage";

inline constexpr std::string_view kSaveFailed = "保存配置失败: {}";
inline constexpr std::string_view kSetSizeFailed = "设置窗口大小失败: {}";
inline constexpr std::string_view kSetMinSizeFailed = "设置最小窗口大小失败: {}";
inline constexpr std::string_view kSetMaxSizeFailed = "设置最大窗口大小失败: {}";
inline constexpr std::string_view kFixedSizeLog = "窗口已设置为固定大小: {}x{}";
inline constexpr std::string_view kFreeSizeLog = "窗口已设置为自由拉伸模式，默认大小: {}x{}";
inline constexpr std::string_view kOnTopReappliedLog = "置顶状态已重新应用: {}";
inline constexpr std::string_view kOnTopReapplyFailed = "重新应用置顶状态失败: {}";
inline constexpr std::string_view kConstraintsOnTopFailed = "应用窗口约束后重新设置置顶状态失败: {}";

inline constexpr std::string_view kLoadFailed = "加载配置失败: {}";
inline constexpr std::string_view kOnTopSetLog = "窗口置顶状态已设置为: {} (配置加载时)";
inline constexpr std::string_view kSetOnTopFailed = "设置窗口置顶失败: {}";
inline constexpr std::string_view kAudioInitFailed = "初始化音频资源管理器失败: {}";

// The argument `sizeUpdate`: width, height (numbers), fixed (boolean); all required.
struct WindowSizeUpdate {
  double width = 0;
  double height = 0;
  bool fixed = false;
  static const json::RecordDesc<WindowSizeUpdate>& record();
};

// The size as handed to the window: both extents saturated.
shell::LogicalSize window_size(double width, double height);

Status update_window_size(app::AppState& state, shell::App& app, const WindowSizeUpdate& update);
Status apply_window_constraints(app::AppState& state, shell::App& app);

// Loads the settings into `state` and applies them to the main window. The error is the load's
// (no window setting is applied then); window failures are only logged.
Status apply_window_settings(app::AppState& state, shell::App& app);

struct SetupHooks {
  // Prepares the notification sounds; empty while there is no sound module.
  std::function<Status()> init_audio;
  exiting::ExitClock clock = exiting::system_exit_clock();
};
void setup_application(shell::App& app, const SetupHooks& hooks = {});

// Serves update_window_size and apply_window_constraints (with the sizeUpdate reader).
void serve_window_commands(app::CommandRegistry& registry);

}  // namespace tv::ui::main_window
