// Our Telegram Bot API client and `TelegramCore`, one bot bound to one chat.
//
// Requests are JSON POSTs to "{api base}{token}/{method}"; any answer with "ok": true is a
// success, whatever else it holds. Error texts are ours: never the request address (the token is
// in its path), and a text that would contain the token has it masked.
//
//   auto core = TelegramCore::create(token, chat_id, custom_api_url(cfg.api_base_url));
//   auto id = core->send_options_message(message, options, is_markdown);   // option message id
//   core->send_operation_message(true);
//   auto batch = core->get_updates(offset, 10);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/http/http.hpp"
#include "utils/json/json.hpp"

namespace tv::telegram {

inline constexpr std::string_view kOptionsSendFailed = "发送选项消息失败: {}";
inline constexpr std::string_view kOperationSendFailed = "发送操作消息失败: {}";
inline constexpr std::string_view kMessageSendFailed = "发送消息失败: {}";

// Time limits of the client's requests: long polls get the server's wait plus a margin.
struct ClientLimits {
  std::chrono::milliseconds get_updates{25000};
  std::chrono::milliseconds other{30000};
};

struct BotError {
  int error_code = 0;  // Telegram's code (400, 401, 409, ...); 0 for transport failures
  std::string description;
  std::string text;  // what callers show
};

class BotClient {
 public:
  // `api_base` ends where the token begins ("https://host/bot").
  BotClient(std::string token, std::string api_base, ClientLimits limits = {});
  // The "result" member of an ok answer (null when it has none).
  std::expected<json::Json, BotError> call(std::string_view method, const json::Json& params,
                                           std::chrono::milliseconds limit = {}) const;
  const ClientLimits& limits() const { return limits_; }

 private:
  std::string mask(std::string text) const;
  std::string token_;
  std::string base_;
  ClientLimits limits_;
  http::Client client_;
};

// The members of an update that the bridge reads; everything else is skipped.
struct ChatMessage {
  std::int64_t message_id = 0;
  std::int64_t chat_id = 0;
  std::string chat_type;
  std::optional<std::string> chat_title;
  std::optional<std::string> username;
  std::optional<std::string> text;  // plain text messages only
  std::int64_t date = 0;
};

struct CallbackQuery {
  std::string id;
  std::optional<std::string> data;
  std::optional<std::int64_t> message_id;
  std::optional<std::int64_t> message_chat_id;
};

struct Update {
  std::int64_t update_id = 0;
  std::optional<ChatMessage> message;
  std::optional<CallbackQuery> callback_query;
};

// Reads a getUpdates result leniently: entries that are no update are skipped.
std::vector<Update> read_updates(const json::Json& result);

// Holds the bot for one exchange, across processes: two pollers of one bot would get 409 and
// take each other's updates. Blocks until the bot is free.
std::expected<std::shared_ptr<void>, std::string> lock_bot(const std::string& bot_token);

enum class TextKind { Input, Continue, Send };
struct TextAction {
  TextKind kind;
  std::string text;  // for Input
};

class TelegramCore {
 public:
  static std::expected<TelegramCore, std::string> create(const std::string& bot_token, std::string_view chat_id,
                                                         const std::optional<std::string>& custom_api_url,
                                                         ClientLimits limits = {});

  std::int64_t chat_id() const { return chat_id_; }
  const BotClient& bot() const { return bot_; }

  // The request message with its option keyboard; the id of the message carrying the keyboard
  // when Telegram told it. Markdown Telegram cannot parse goes again as plain text; a text over
  // Telegram's length goes as plain parts, the keyboard on the last.
  std::expected<std::optional<std::int64_t>, std::string> send_options_message(const std::string& message,
                                                                               const std::vector<std::string>& options,
                                                                               bool is_markdown) const;
  std::expected<void, std::string> send_operation_message(bool continue_enabled) const;
  std::expected<void, std::string> send_message(const std::string& text) const;

  // Forgets every update waiting on the server; the offset for the next poll (0 when none).
  std::int64_t drop_waiting_updates() const;
  std::expected<std::vector<Update>, BotError> get_updates(std::int64_t offset, int timeout_seconds) const;

  // The request's option that a press stands for. A press from another chat is not answered;
  // any other is answered, and counts only on `option_message_id` (when known) and for data of
  // one of `options`.
  std::expected<std::optional<std::string>, std::string> handle_callback_query(
      const CallbackQuery& query, const std::vector<std::string>& options,
      std::optional<std::int64_t> option_message_id) const;
  // Shows the selection on the option keyboard; failures are ignored.
  void update_option_keyboard(std::int64_t message_id, const std::vector<std::string>& options,
                              const std::vector<std::string>& selected) const;
  std::optional<TextAction> classify_text_message(const ChatMessage& message) const;

 private:
  TelegramCore(BotClient bot, std::int64_t chat_id) : bot_(std::move(bot)), chat_id_(chat_id) {}
  std::expected<std::optional<std::int64_t>, BotError> send(const std::string& text, bool markdown,
                                                            const json::Json* markup) const;
  BotClient bot_;
  std::int64_t chat_id_;
};

}  // namespace tv::telegram
