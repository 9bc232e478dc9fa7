// A loopback stand-in for the Telegram Bot API, on 127.0.0.1 with a port of the system's choosing.
//
// Serves "/bot<token>/<method>" (a wrong token: 401) for sendMessage, getUpdates,
// answerCallbackQuery and editMessageReplyMarkup, with Telegram's rules where they catch faults:
//   * sendMessage checks MarkdownV2 as Telegram parses it (400 "can't parse entities"), the length
//     of the parsed text (400 over 4096 UTF-16 units), callback data of 1 to 64 bytes;
//   * getUpdates keeps updates until a later offset confirms them; a negative offset forgets all
//     but the last -offset ones; `limit`; `timeout` holds the call until an update comes; a second
//     poll while one is open ends the open one with 409, as Telegram does.
// The user's side is scripted through the methods below or, for the program, "/control/*".
// Every call is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::fakes {

inline constexpr const char* kFakeBotToken = "123456:FAKE-token_for-tests";
inline constexpr std::int64_t kFakeChatId = 424242;

struct BotCall {
  std::string method;
  nlohmann::json params;
  int status = 200;
  std::chrono::steady_clock::time_point started, ended;
};

struct ParsedText {
  std::string text;                   // what the chat shows
  std::size_t units = 0;              // its length in UTF-16 units
  std::vector<std::string> entities;  // "bold:word", "code:x", "pre:...", "blockquote:..."
};
// Telegram's MarkdownV2 reading; the error is the description after "can't parse entities: ".
std::expected<ParsedText, std::string> parse_markdown_v2(const std::string& text);

class FakeTelegram {
 public:
  explicit FakeTelegram(std::string token = kFakeBotToken);
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/bot": the token and the method follow.
  std::string api_base() const;

  // The user's side; each returns the new update's id.
  std::int64_t push_text(const std::string& text, std::int64_t chat_id = kFakeChatId,
                         const nlohmann::json& chat = nullptr, const nlohmann::json& from = nullptr);
  // A press on a bot message's button; message 0: the latest message sent with an inline keyboard.
  std::int64_t push_press(const std::string& data, std::int64_t message_id = 0, std::int64_t chat_id = kFakeChatId);
  std::int64_t push_photo(const std::string& caption, std::int64_t chat_id = kFakeChatId);
  std::int64_t push_raw(nlohmann::json update);

  std::vector<BotCall> calls() const;
  std::vector<BotCall> calls(const std::string& method) const;
  // Messages the bot sent, in order: message_id, chat_id, text (as sent), parse_mode,
  // reply_markup (current), shown (the parsed text).
  std::vector<nlohmann::json> sent() const;
  int conflicts() const;
  int open_polls() const;
  std::size_t waiting_updates() const;
  // Answers the next `count` calls of `method` with this status and description.
  void fail_next(const std::string& method, int status, const std::string& description, int count = 1);
  // Waits until `ready` holds (checked at every change) or the time passes.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::fakes
