// What the bridge puts into the chat: Markdown turned into Telegram's MarkdownV2, the option and
// action keyboards, the confirmation texts, and the small rules every caller shares (chat ids,
// the custom API address, message length). Pure functions; nothing here talks to the network.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"

namespace tv::telegram {

inline constexpr std::string_view kContinueButton = "⏩继续";
inline constexpr std::string_view kSendButton = "↗️发送";
inline constexpr std::string_view kOperationText = "键盘上选择操作完成对话";
inline constexpr std::string_view kTogglePrefix = "toggle:";
inline constexpr std::string_view kDefaultContinuePrompt = "请按照最佳实践继续";

inline constexpr std::string_view kInvalidApiUrl = "无效的API URL格式: {}";
inline constexpr std::string_view kUsernameChatId = "暂不支持@username格式，请使用数字Chat ID";
inline constexpr std::string_view kInvalidChatId = "无效的Chat ID格式，请使用数字ID";

// Telegram's limits: callback data of a button, and characters (UTF-16 units) of one message.
inline constexpr std::size_t kMaxCallbackBytes = 64;
inline constexpr std::size_t kMaxMessageUnits = 4096;

// Markdown of a popup message as MarkdownV2 that Telegram accepts: code spans and fenced blocks
// kept verbatim (with the escapes code needs), header lines as quotations, **bold** as bold,
// every other reserved character escaped.
std::string markdown_to_markdown_v2(std::string_view markdown);

// The callback data of an option's button: "toggle:<option>", or "toggle:#<index>" when that
// would pass Telegram's 64 bytes or the option itself starts with "#".
std::string option_callback_data(const std::vector<std::string>& options, std::size_t index);
// The request's option a button's callback data stands for; none for foreign data.
std::optional<std::string> option_for_callback(const std::vector<std::string>& options, std::string_view data);

// inline_keyboard rows of two, "✅ " before selected options.
json::Json build_option_keyboard(const std::vector<std::string>& options, const std::vector<std::string>& selected);
// One row: "⏩继续" (when wanted) and "↗️发送"; resized, one-time.
json::Json build_action_keyboard(bool continue_enabled);

// `continue_prompt` is used only for a continue answer.
std::string build_confirmation_text(const std::vector<std::string>& selected, std::string_view user_text,
                                    bool is_continue, std::string_view continue_prompt);

// The chat id rule of the core: "@name" refused, a signed 64-bit decimal without blanks.
std::expected<std::int64_t, std::string> parse_chat_id(std::string_view text);
// Signed 64-bit decimal with an optional sign, nothing around it.
std::optional<std::int64_t> parse_i64(std::string_view text);
// The custom API address to use: none when the setting equals the built-in default.
std::optional<std::string> custom_api_url(std::string_view api_base_url);
// An absolute URL (scheme "://" host ...); the parser's reason on failure.
std::expected<void, std::string> check_absolute_url(std::string_view url);

// Length in UTF-16 units, as Telegram counts.
std::size_t utf16_length(std::string_view text);
// Parts of at most `max_units` UTF-16 units, cut after a line feed where one is near the end of a
// part, never inside a character.
std::vector<std::string> split_message(std::string_view text, std::size_t max_units = kMaxMessageUnits);

}  // namespace tv::telegram
