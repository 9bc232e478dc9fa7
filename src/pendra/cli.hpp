// pendra's command line: the mode words, the usage text, the --cli and --icon-search options.
// The arguments are read here once, into the `LaunchMode` that the window run is started with.
//
// `run_cli` never exits by itself: it returns the exit status, and everything it needs from the
// outside (printing, the settings, the window run, the headless Telegram answer) comes through
// `CliEnv`, so each mode can be tested without a window.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "contract/popup/popup.hpp"
#include "pendra/commands/launch_mode.hpp"

namespace tv::app {

inline constexpr std::string_view kCliTarget = "tervane::app::cli";
inline constexpr std::string_view kUnknownArgument = "未知参数: {}";
inline constexpr std::string_view kInvalidArguments = "无效的命令行参数";
inline constexpr std::string_view kInvalidArgument = "无效的命令行参数: {}";
inline constexpr std::string_view kMissingMessage = "缺少必填参数: --message";
inline constexpr std::string_view kInvalidIntent = "无效的 --uiux-intent: {}";
inline constexpr std::string_view kInvalidPolicy = "无效的 --uiux-context-policy: {}";
inline constexpr std::string_view kTelegramLoadFailed = "加载Telegram配置失败: {}，使用默认GUI模式";
inline constexpr std::string_view kTelegramFailed = "处理Telegram请求失败: {}";
inline constexpr std::string_view kUiuxSignal = "UI/UX 上下文信号: intent={}, policy={}, reason={}";
// Whenever the bot settings are incomplete, the popup opens instead: an answer that never comes
// must not look like a cancel.
inline constexpr std::string_view kTelegramFallback = "Telegram 无界面应答不可用（{}），改为打开窗口";

// The usage text, every line ending with a line feed.
std::string_view help_text();

struct CliEnv {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
  std::function<std::expected<config::AppConfig, std::string>()> load_settings;
  // Opens the window for the mode; returns when the window run is over (or never).
  std::function<void(const LaunchMode&)> run_app;
  // The window-less Telegram answers, of a request file and of a --cli request, given the
  // settings read here (one read: the choice of road and the answer cannot disagree). Empty: the
  // window opens instead.
  std::function<std::expected<void, std::string>(const std::string& request_file, const config::AppConfig& settings)>
      telegram_answer;
  std::function<std::expected<void, std::string>(const mcp::PopupRequest& request, const config::AppConfig& settings)>
      telegram_cli_answer;
};

// The process's real streams and settings loader, with the given window run.
CliEnv default_cli_env(std::function<void(const LaunchMode&)> run_app);

// Runs one mode and returns the process exit status.
int run_cli(const std::vector<std::string>& args, const CliEnv& env);

// Parsing steps, exposed for tests.
struct CliOptions {
  std::optional<std::string> message;
  std::vector<std::string> options;
  bool markdown = true;
  std::optional<std::string> project_root;
  std::optional<std::string> intent;
  std::optional<std::string> policy;
  std::optional<std::string> reason;
  bool help = false;
};
// The offending token on failure.
std::expected<CliOptions, std::string> parse_cli_tokens(const std::vector<std::string>& tokens);

IconOptions parse_icon_tokens(const std::vector<std::string>& tokens);

// The --cli request with a fresh id, and its compact JSON text.
mcp::PopupRequest build_cli_request(const CliOptions& options);
std::string cli_request_json(const mcp::PopupRequest& request);

}  // namespace tv::app
