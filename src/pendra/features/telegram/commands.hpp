// The Telegram commands of the settings page and the popup: the settings pair, the connection
// test, chat-id detection and the popup sync. Bodies take their dependencies (the settings cell,
// the event sink, the thread starter, pauses) so that they run without a window.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "pendra/features/telegram/core.hpp"
#include "pendra/features/telegram/headless.hpp"
#include "utils/json/json.hpp"
#include "utils/time/time.hpp"

namespace tv::telegram {

using Result = std::expected<json::Json, std::string>;

inline constexpr std::string_view kCommandsTarget = "tervane::telegram::commands";
inline constexpr std::string_view kTelegramEvent = "telegram-event";
inline constexpr std::string_view kDetectionStarted = "chat-id-detection-started";
inline constexpr std::string_view kDetected = "chat-id-detected";
inline constexpr std::string_view kDetectionTimeout = "chat-id-detection-timeout";

inline constexpr std::string_view kTokenEmpty = "Bot Token不能为空";
inline constexpr std::string_view kChatIdEmpty = "Chat ID不能为空";
inline constexpr std::string_view kTestChatIdInvalid = "Chat ID格式无效，请输入有效的数字ID";
inline constexpr std::string_view kTestMessage = "🤖 Tervane应用测试消息\n\n这是一条来自Tervane应用的测试消息，表示Telegram Bot配置成功！";
inline constexpr std::string_view kTestSucceeded = "测试消息发送成功！Telegram Bot配置正确。";
inline constexpr std::string_view kTestFailed = "发送测试消息失败: {}";
inline constexpr std::string_view kCoreFailed = "创建Telegram核心失败: {}";
inline constexpr std::string_view kListenerFailed = "Telegram消息监听出错: {}";
inline constexpr std::string_view kPrivateChat = "私聊";
inline constexpr std::string_view kUnknownUser = "未知用户";

struct CommandDeps {
  config::ConfigCell* cell = nullptr;
  // Writes the whole held settings; the text after "保存配置失败: " on failure.
  std::function<std::expected<void, std::string>()> save;
  // Sends an event to the page; the error text when it could not.
  std::function<std::expected<void, std::string>(std::string_view, const json::Json&)> emit;
  // Runs a body on a thread of its own (detached by default).
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<time::TimePoint()> now = [] { return time::now(); };
  Pauses pauses;
  ClientLimits limits;
  std::chrono::milliseconds detection_pause{1000};
  int detection_rounds = 30;
  // Set to end running listeners (tests); they otherwise live as long as the process.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// `save` through config::save_config, detached threads, real sleeps.
CommandDeps default_command_deps(config::ConfigCell& cell,
                                 std::function<std::expected<void, std::string>(std::string_view, const json::Json&)> emit);

Result get_telegram_config(const CommandDeps& deps);
// Missing keys take their defaults.
Result set_telegram_config(const CommandDeps& deps, const json::Json& telegram_config);
Result test_telegram_connection_cmd(const CommandDeps& deps, const std::string& bot_token, const std::string& chat_id);
// Returns at once; the outcome follows as events.
Result auto_get_chat_id(const CommandDeps& deps, const std::string& bot_token);
// Checks the settings and returns; the listener sends the request when the bot is free and then
// mirrors the chat into `telegram-event`s.
Result start_telegram_sync(const CommandDeps& deps, const std::string& message,
                           const std::vector<std::string>& predefined_options, bool is_markdown);

// The `chat-id-detected` payload of a message.
json::Json detection_payload(const ChatMessage& message);

}  // namespace tv::telegram
