// pendra's popup and preference commands, as plain functions over explicit inputs (the settings
// cell, the application handle for the window "main", the arguments), each answering a JSON value
// or the system's error text; `serve_ui_commands` gives them to the command registry.
//
// Readers copy under the configuration lock. Setters change under the lock, release it, then save
// the whole file; a failed save keeps the change and answers "保存配置失败: {}". All setters run
// one at a time, so saves land in the order of the changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "config/config.hpp"
#include "mcp/types/popup/popup.hpp"
#include "shell/shell.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui {

using Result = std::expected<json::Json, std::string>;

inline constexpr std::string_view kUiTarget = "tervane::ui::commands";
inline constexpr std::string_view kAppInfo = "Tervane v0.4.8";
inline constexpr std::string_view kConfigLockFailed = "获取配置失败: {}";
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
inline constexpr std::string_view kPromptLimit = "自定义prompt数量已达到上限: {}";
inline constexpr std::string_view kPromptExists = "prompt ID已存在";
inline constexpr std::string_view kPromptNotFound = "未找到指定的prompt";
inline constexpr std::string_view kPromptIdNotFound = "未找到ID为 {} 的prompt";

inline constexpr std::string_view kSerializeFailed = "序列化响应失败: {}";
inline constexpr std::string_view kEmptyResponse = "响应内容不能为空";
inline constexpr std::string_view kFlushFailed = "刷新stdout失败: {}";
inline constexpr std::string_view kSenderFailed = "获取响应通道失败: {}";
inline constexpr std::string_view kCancelledByUser = "用户取消操作";
// A one-shot program prints one answer line; a second line would be garbage to the reader.
inline constexpr std::string_view kAlreadyAnswered = "响应已发送，不能重复发送";
inline constexpr std::string_view kBadRequestArgs = "解析请求参数失败: {}";
inline constexpr std::string_view kTestPopupFailed = "创建测试popup失败: {}";
// The request id names a file in the shared temporary folder.
inline constexpr std::string_view kBadRequestId = "无效的请求ID（只允许 1 到 64 个字母、数字、_ 或 -）: {}";

// Window limits (logical pixels) and the page's timing constants.
inline constexpr double kMinWidth = 600, kMinHeight = 400, kMaxWidth = 4096, kMaxHeight = 4096;
inline constexpr double kDefaultWidth = 600, kDefaultHeight = 900;
inline constexpr std::uint64_t kResizeStep = 50, kResizeThrottleMs = 1000, kSizeUpdateDelayMs = 500,
                               kSizeCheckDelayMs = 100, kAnimationDurationMs = 300;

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

// ---- fonts ----
Result get_font_config(config::ConfigCell& cell);
Result set_font_family(config::ConfigCell& cell, const std::string& family);
Result set_font_size(config::ConfigCell& cell, const std::string& size);
Result set_custom_font_family(config::ConfigCell& cell, const std::string& family);
Result reset_font_config(config::ConfigCell& cell);
Result get_font_family_options();
Result get_font_size_options();

// ---- reply ----
Result get_reply_config(config::ConfigCell& cell);
Result set_reply_config(config::ConfigCell& cell, const config::ReplyConfig& reply);

// ---- custom prompts ----
Result get_custom_prompt_config(config::ConfigCell& cell);
Result add_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt);
Result update_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt);
Result delete_custom_prompt(config::ConfigCell& cell, const std::string& prompt_id);
Result set_custom_prompt_enabled(config::ConfigCell& cell, bool enabled);
Result update_conditional_prompt_state(config::ConfigCell& cell, const std::string& prompt_id, bool new_state);
Result update_custom_prompt_order(config::ConfigCell& cell, const std::vector<std::string>& prompt_ids);
// A duration as "3.2ms", "850µs", "1.5s", "12ns".
std::string duration_text(std::chrono::nanoseconds d);

// ---- shortcuts ----
Result get_shortcut_config(config::ConfigCell& cell);
Result update_shortcut_binding(config::ConfigCell& cell, const std::string& shortcut_id,
                               const config::ShortcutBinding& binding);
Result reset_shortcuts_to_default(config::ConfigCell& cell);

// ---- popup ----
Result build_mcp_send_response(const std::optional<std::string>& user_input,
                               const std::vector<std::string>& selected_options,
                               const std::vector<mcp::ImageAttachment>& images,
                               const std::optional<std::string>& request_id, const std::string& source);
Result build_mcp_continue_response(const std::optional<std::string>& request_id, const std::string& source);
Result select_image_files();
// The placeholder image answered by `select_image_files`.
std::string placeholder_image_url();
Result create_test_popup(const json::Json& request);
bool valid_request_id(std::string_view id);

// Where answers go: the private standard output and error of the process, and the immediate
// exit of a command-line cancel. Tests substitute their own.
struct AnswerSink {
  // Writes the whole text; the error is the system's message.
  std::function<std::expected<void, std::string>(std::string_view)> write_out;
  std::function<void(std::string_view)> write_err;
  std::function<void(int status)> exit_now;
};
AnswerSink process_answer_sink();

// `send_mcp_response`, with the one-shot guard: in the command-line, request and icon-picker
// modes only the first successfully printed answer goes out.
class AnswerDelivery {
 public:
  explicit AnswerDelivery(AnswerSink sink) : sink_(std::move(sink)) {}
  Result send(const json::Json& response, const std::vector<std::string>& process_args, app::AppState& state);

 private:
  AnswerSink sink_;
  std::mutex mutex_;
  bool delivered_ = false;
};
AnswerDelivery& process_answer_delivery();

bool is_cli_mode(const std::vector<std::string>& args);
bool is_request_mode(const std::vector<std::string>& args);
bool is_icon_mode(const std::vector<std::string>& args);

// Serves every command above, and the popup history commands, in the registry.
void serve_ui_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
