// The window-less answer of one popup request: the request goes to the configured chat, the
// chat's presses and texts are read until "⏩继续" or "↗️发送", and the answer line is written once.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "contract/popup/popup.hpp"
#include "pendra/features/telegram/core.hpp"
#include "utils/time/time.hpp"

namespace tv::telegram {

inline constexpr std::string_view kHeadlessTarget = "tervane::telegram::mcp_handler";
inline constexpr std::string_view kNotEnabled = "Telegram未启用，无法处理请求";
inline constexpr std::string_view kIncomplete = "Telegram配置不完整";
inline constexpr std::string_view kAnswerWriteFailed = "写入应答失败";

struct Pauses {
  std::chrono::milliseconds after_options{500};
  std::chrono::milliseconds after_failure{6000};  // 5 s, then 1 s more
  std::chrono::milliseconds after_batch{1000};
  int poll_timeout_seconds = 10;
};

struct HeadlessDeps {
  // Writes the answer line (with its line feed) where the caller reads it; false on failure.
  std::function<bool(std::string_view)> write_answer;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<time::TimePoint()> now = [] { return time::now(); };
  Pauses pauses;
  ClientLimits limits;
};

// Real sleeps and pauses; the answer writer is the caller's.
HeadlessDeps default_headless_deps(std::function<bool(std::string_view)> write_answer);

// True when the settings send a request down the window-less road.
bool answers_headless(const config::TelegramConfig& telegram);

// `settings` are the ones the command line read. Success also when the bridge is off or its
// settings are incomplete (a warning, nothing written).
std::expected<void, std::string> handle_telegram_request(const mcp::PopupRequest& request,
                                                         const config::AppConfig& settings, const HeadlessDeps& deps);
// The same for a request file.
std::expected<void, std::string> handle_telegram_mcp_request(const std::string& request_file,
                                                             const config::AppConfig& settings,
                                                             const HeadlessDeps& deps);

}  // namespace tv::telegram
