// How pendra ends: the main window is closed, 100 ms later the application exits with status 0.
//
// Two roads lead there. A close request of the window itself (title-bar button, window manager)
// exits at once. The page's exit shortcut calls `handle_app_exit_request`, which needs two presses
// within 3 s (3.000 s included): the first one only sends "exit-warning" to the page.
//
// The clock and the pause are injectable (`ExitClock`), so the two-press rule can be tested
// without waiting. Nothing here fails; the exit state lives in `AppState` and is never saved.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pendra/commands/state.hpp"
#include "shell/shell.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui::exiting {

inline constexpr std::string_view kExitTarget = "tervane::ui::exit";
inline constexpr std::string_view kExitHandlerTarget = "tervane::ui::exit_handler";
inline constexpr std::string_view kExitWarningEvent = "exit-warning";
inline constexpr std::string_view kExitWarningText = "再次按下退出快捷键以确认退出 ({}秒内有效)";
inline constexpr std::string_view kCheckLog = "🔍 退出检查 - 当前计数: {}, 要求计数: {}";
inline constexpr std::string_view kFirstAttemptLog = "🔍 首次退出尝试";
inline constexpr std::string_view kWindowCheckLog = "🔍 时间窗口检查 - 距离上次: {}, 窗口期: {}秒, 在窗口内: {}";
inline constexpr std::string_view kNoWindowForWarning = "❌ 无法获取主窗口，无法发送退出警告";
inline constexpr std::string_view kWarningSentLog = "✅ 退出警告事件已发送: {}";
inline constexpr std::string_view kWarningFailedLog = "❌ 发送退出警告事件失败: {}";
inline constexpr std::string_view kInAppExitLog = "🔥 处理应用内退出请求";
inline constexpr std::string_view kHandlersReadyLog = "✅ 应用退出处理器已设置（前端快捷键处理）";

inline constexpr std::uint32_t kRequiredPresses = 2;
inline constexpr std::chrono::seconds kConfirmWindow{3};
inline constexpr std::chrono::milliseconds kExitPause{100};
inline constexpr int kExitStatus = 0;

struct ExitClock {
  std::function<app::AppState::Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The steady clock and a plain sleep (callers run on the command runtime, never on the loop).
ExitClock system_exit_clock();

// The warning text with its placeholder filled (3).
std::string exit_warning_text();

// The window labelled "main", or nothing.
std::shared_ptr<shell::Window> get_main_window(shell::App& app);

void reset_exit_attempts(app::AppState& state);
void record_exit_attempt(app::AppState& state, app::AppState::Clock::time_point when);

// Closes the main window (destroying it, without raising a further close request), waits 100 ms
// and asks the application to exit with status 0.
void exit_application(shell::App& app, const ExitClock& clock = system_exit_clock());

// true: the exit was started; false: held back for a second press. `window_close` is the
// window's own close request: exit at once, without counting or warning.
bool handle_exit_request(shell::App& app, app::AppState& state, bool window_close,
                         const ExitClock& clock = system_exit_clock());

// The commands.
bool handle_app_exit_request(shell::App& app, const ExitClock& clock = system_exit_clock());
void force_exit_app(shell::App& app, const ExitClock& clock = system_exit_clock());
void reset_exit_attempts_cmd(app::AppState& state);

// Close handling of the main window: a close request is prevented and turned into
// `close_request_task` on the command runtime.
void on_main_window_event(shell::App& app, shell::WindowEvent& event, const ExitClock& clock = system_exit_clock());
void close_request_task(shell::App& app, const ExitClock& clock = system_exit_clock());
void setup_exit_handlers(shell::App& app, ExitClock clock = system_exit_clock());

// Serves handle_app_exit_request, force_exit_app, reset_exit_attempts_cmd and exit_app.
void serve_exit_commands(app::CommandRegistry& registry);

}  // namespace tv::ui::exiting
