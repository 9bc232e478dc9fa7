/*
 * Speaks the Telegram Bot API: a client posts JSON and sorts the answers into results and errors,
 * readers turn loose JSON into typed updates, and a core bound to one chat builds sending, polling
 * and button handling on both. Fields that are absent or of the wrong type become empty optionals,
 * so odd updates are skipped without an exception. The file lock stands apart: whoever polls has
 * to hold it for as long as the polling lasts. The offset is not kept here; callers carry it from
 * one poll to the next.
 */
#include "pendra/features/telegram/core.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "config/config.hpp"
#include "pendra/features/telegram/format.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"

namespace tv::telegram {

namespace {

// An explicit null counts as missing. The pointer leads into the given object, so it is valid only
// while that object lives unchanged.
const json::Json* member(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// No conversion is tried: 12 is read, while "12" and 12.0 give nothing.
std::optional<std::int64_t> int_member(const json::Json& object, std::string_view key) {
  const json::Json* v = member(object, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
  const json::Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Only the message id and the chat id are required, because a message without them cannot be
// matched to a chat or a keyboard.
std::optional<ChatMessage> read_message(const json::Json& m) {
  auto id = int_member(m, "message_id");
  const json::Json* chat = member(m, "chat");
  if (!id || chat == nullptr) return std::nullopt;
  auto chat_id = int_member(*chat, "id");
  if (!chat_id) return std::nullopt;
  ChatMessage out;
  out.message_id = *id;
  out.chat_id = *chat_id;
  out.chat_type = text_member(*chat, "type").value_or("");
  out.chat_title = text_member(*chat, "title");
  if (const json::Json* from = member(m, "from")) out.username = text_member(*from, "username");
  out.text = text_member(m, "text");
  // A missing date becomes 0, which chat-id detection treats as older than its start.
  out.date = int_member(m, "date").value_or(0);
  return out;
}

// Matches Telegram's wording as well as the code, since 400 also covers errors such as an unknown
// chat, where sending the text again without markup would not help.
bool cannot_parse_entities(const BotError& e) {
  return e.error_code == 400 && e.description.find("can't parse entities") != std::string::npos;
}

}  // namespace

BotClient::BotClient(std::string token, std::string api_base, ClientLimits limits)
    : token_(std::move(token)), base_(std::move(api_base)), limits_(limits) {}

std::string BotClient::mask(std::string text) const {
  // An empty token is found at every position, and the loop would insert stars without end.
  if (token_.empty()) return text;
  for (std::size_t at = text.find(token_); at != std::string::npos; at = text.find(token_, at + 3))
    text.replace(at, token_.size(), "***");
  return text;
}

// Three failures can be told apart by error_code: 0 when no HTTP answer came, Telegram's own code
// when the body is a JSON object, and the HTTP status when the body cannot be read as one.
std::expected<json::Json, BotError> BotClient::call(std::string_view method, const json::Json& params,
                                                    std::chrono::milliseconds limit) const {
  // Zero means "choose by method": getUpdates has its own limit because Telegram holds that
  // request open while it waits for news.
  if (limit.count() == 0) limit = method == "getUpdates" ? limits_.get_updates : limits_.other;
  http::ClientOptions options;
  options.timeout = limit;
  http::Request request;
  request.method = "POST";
  // The token follows the base with no separator, so the base has to bring everything that stands
  // before the token. As the token is part of the URL, transport errors may quote it, hence the
  // masking below.
  request.url = base_ + token_ + "/" + std::string(method);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::to_compact(params);
  auto answer = http::Client(options).send(request);
  if (!answer) return std::unexpected(BotError{0, {}, mask(fmt::format("{}: {}", method, answer.error().message))});
  auto body = json::parse(answer->body);
  if (body && body->is_object()) {
    const json::Json* ok = member(*body, "ok");
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
      const json::Json* result = member(*body, "result");
      // Success without a result is JSON null, not an error; readers then find no fields in it.
      return result != nullptr ? *result : json::Json(nullptr);
    }
    BotError e;
    // An object lacking a true "ok" also lands here, and the HTTP status and its text fill in for
    // a missing code or description.
    e.error_code = static_cast<int>(int_member(*body, "error_code").value_or(answer->status));
    e.description = mask(text_member(*body, "description").value_or(answer->status_text()));
    e.text = fmt::format("Telegram API 错误 {}: {}", e.error_code, e.description);
    return std::unexpected(std::move(e));
  }
  return std::unexpected(BotError{answer->status, answer->status_text(),
                                  fmt::format("{}: Telegram 应答无法读取 ({})", method, answer->status_text())});
}

std::vector<Update> read_updates(const json::Json& result) {
  std::vector<Update> out;
  if (!result.is_array()) return out;
  for (const auto& u : result) {
    auto id = int_member(u, "update_id");
    // Without an id the caller's offset could not move past the update.
    if (!id) continue;
    Update update;
    update.update_id = *id;
    if (const json::Json* m = member(u, "message")) update.message = read_message(*m);
    if (const json::Json* q = member(u, "callback_query")) {
      // A query without an id cannot be answered, so it is left out.
      if (auto qid = text_member(*q, "id")) {
        CallbackQuery query;
        query.id = *qid;
        query.data = text_member(*q, "data");
        if (const json::Json* m = member(*q, "message")) {
          query.message_id = int_member(*m, "message_id");
          if (const json::Json* chat = member(*m, "chat")) query.message_chat_id = int_member(*chat, "id");
        }
        update.callback_query = std::move(query);
      }
    }
    // Kept even when neither a message nor a query could be read, because its id must still move
    // the offset forward.
    out.push_back(std::move(update));
  }
  return out;
}

// Processes with the same token and environment arrive at the same file name and so at the same
// lock. The runtime folder comes first, then the cache folder, then .cache in the home folder; a
// relative path in either variable is ignored.
std::expected<std::shared_ptr<void>, std::string> lock_bot(const std::string& bot_token) {
  fs::stdfs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = fs::stdfs::path(runtime) / "tervane";
  } else {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
      folder = fs::stdfs::path(cache) / "tervane";
    } else {
      auto home = fs::home_dir();
      if (!home) return std::unexpected(home.error());
      folder = *home / ".cache" / "tervane";
    }
  }
  std::error_code ec;
  fs::stdfs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("无法创建锁目录: {}", ec.message()));
  ::chmod(folder.c_str(), 0700);
  // The token names the bot; only a hash of it reaches the file system.
  auto lock = fs::FileLock::acquire(folder / ("telegram-" + crypto::sha256_hex(bot_token).substr(0, 16) + ".lock"));
  if (!lock) return std::unexpected(fmt::format("无法锁定Telegram机器人: {}", lock.error()));
  // The type is hidden but the right destructor still runs: the lock is held until the last copy
  // of this pointer is gone.
  return std::shared_ptr<void>(std::make_shared<fs::FileLock>(std::move(*lock)));
}

// Makes no request: a wrong token shows up only at the first call, while a bad address or chat id
// is refused here.
std::expected<TelegramCore, std::string> TelegramCore::create(const std::string& bot_token, std::string_view chat_id,
                                                              const std::optional<std::string>& custom_api_url,
                                                              ClientLimits limits) {
  std::string base = config::default_api_base_url();
  if (custom_api_url) {
    if (auto ok = check_absolute_url(*custom_api_url); !ok)
      return std::unexpected(fmt::format(fmt::runtime(kInvalidApiUrl), ok.error()));
    base = *custom_api_url;
  }
  auto id = parse_chat_id(chat_id);
  if (!id) return std::unexpected(id.error());
  return TelegramCore(BotClient(bot_token, std::move(base), limits), *id);
}

// Two levels of result: the outer one says whether Telegram took the message, the inner one is
// empty when the answer had no message id.
std::expected<std::optional<std::int64_t>, BotError> TelegramCore::send(const std::string& text, bool markdown,
                                                                        const json::Json* markup) const {
  json::Json params = {{"chat_id", chat_id_}, {"text", text}};
  if (markdown) params["parse_mode"] = "MarkdownV2";
  if (markup != nullptr) params["reply_markup"] = *markup;
  auto result = bot_.call("sendMessage", params);
  if (!result) return std::unexpected(result.error());
  return int_member(*result, "message_id");
}

std::expected<std::optional<std::int64_t>, std::string> TelegramCore::send_options_message(
    const std::string& message, const std::vector<std::string>& options, bool is_markdown) const {
  json::Json keyboard = build_option_keyboard(options, {});
  // Points at the local keyboard, which therefore has to outlive the sends below. Without options
  // no reply_markup is sent at all.
  const json::Json* markup = options.empty() ? nullptr : &keyboard;
  auto fail = [](const BotError& e) { return std::unexpected(fmt::format(fmt::runtime(kOptionsSendFailed), e.text)); };
  // Measured in UTF-16 units, not bytes or characters: an emoji outside the basic plane counts as
  // two.
  if (utf16_length(message) > kMaxMessageUnits) {
    auto parts = split_message(message);
    std::optional<std::int64_t> id;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Parts go out as plain text even for Markdown input, as a cut may fall inside a marked
      // span. Of three parts only the third carries the keyboard, and the id returned is that
      // part's, the one later edits must address.
      auto sent = send(parts[i], false, i + 1 == parts.size() ? markup : nullptr);
      if (!sent) return fail(sent.error());
      id = *sent;
    }
    return id;
  }
  auto sent = send(is_markdown ? markdown_to_markdown_v2(message) : message, is_markdown, markup);
  // A message that Telegram cannot read as MarkdownV2 still has to reach the user.
  if (!sent && is_markdown && cannot_parse_entities(sent.error())) sent = send(message, false, markup);
  if (!sent) return fail(sent.error());
  return *sent;
}

// Presses on these buttons are recognised by their text in classify_text_message, so the message
// id is not needed.
std::expected<void, std::string> TelegramCore::send_operation_message(bool continue_enabled) const {
  json::Json keyboard = build_action_keyboard(continue_enabled);
  auto sent = send(std::string(kOperationText), false, &keyboard);
  if (!sent) return std::unexpected(fmt::format(fmt::runtime(kOperationSendFailed), sent.error().text));
  return {};
}

std::expected<void, std::string> TelegramCore::send_message(const std::string& text) const {
  // Stops at the first part that fails; the parts before it have already been delivered.
  for (const auto& part : split_message(text)) {
    auto sent = send(part, false, nullptr);
    if (!sent) return std::unexpected(fmt::format(fmt::runtime(kMessageSendFailed), sent.error().text));
  }
  return {};
}

std::int64_t TelegramCore::drop_waiting_updates() const {
  // A negative offset makes Telegram forget everything before the last update; the next poll's
  // offset forgets that one too.
  auto result = bot_.call("getUpdates", {{"offset", -1}, {"timeout", 0}});
  // Zero makes get_updates leave the offset out, so after a failure here the old updates are still
  // waiting and will be delivered.
  if (!result) return 0;
  auto updates = read_updates(*result);
  // If the last waiting update is 500, the next poll asks from 501.
  return updates.empty() ? 0 : updates.back().update_id + 1;
}

// The timeout is how long Telegram may hold an idle poll. The client's own getUpdates limit has to
// be longer, or a quiet chat would look like a failed call.
std::expected<std::vector<Update>, BotError> TelegramCore::get_updates(std::int64_t offset, int timeout_seconds) const {
  json::Json params = {{"timeout", timeout_seconds}};
  if (offset != 0) params["offset"] = offset;
  auto result = bot_.call("getUpdates", params);
  if (!result) return std::unexpected(result.error());
  return read_updates(*result);
}

std::expected<std::optional<std::string>, std::string> TelegramCore::handle_callback_query(
    const CallbackQuery& query, const std::vector<std::string>& options,
    std::optional<std::int64_t> option_message_id) const {
  // Checked before answering, so a tap in another chat gets no reply from this listener. A query
  // that names no chat passes on.
  if (query.message_chat_id && *query.message_chat_id != chat_id_) return std::optional<std::string>{};
  // Telegram clients show a tapped button as busy until this answer arrives. If it fails, the
  // caller gets an error and the option is not toggled.
  auto answered = bot_.call("answerCallbackQuery", {{"callback_query_id", query.id}});
  if (!answered) return std::unexpected(answered.error().text);
  // An old keyboard, or another bot message's button: answered, but it changes nothing.
  if (option_message_id && query.message_id != option_message_id) return std::optional<std::string>{};
  if (!query.data) return std::optional<std::string>{};
  return option_for_callback(options, *query.data);
}

// Replaces only the keyboard and leaves the text alone. The whole selection is drawn each time, so
// a failed edit is made good by the next toggle.
void TelegramCore::update_option_keyboard(std::int64_t message_id, const std::vector<std::string>& options,
                                          const std::vector<std::string>& selected) const {
  (void)bot_.call("editMessageReplyMarkup", {{"chat_id", chat_id_},
                                             {"message_id", message_id},
                                             {"reply_markup", build_option_keyboard(options, selected)}});
}

std::optional<TextAction> TelegramCore::classify_text_message(const ChatMessage& message) const {
  // Other chats are ignored, and so are messages without text, such as a photo.
  if (message.chat_id != chat_id_ || !message.text) return std::nullopt;
  // Button texts are compared exactly, so the same words with an added space or letter count as
  // input.
  if (*message.text == kContinueButton) return TextAction{TextKind::Continue, {}};
  if (*message.text == kSendButton) return TextAction{TextKind::Send, {}};
  return TextAction{TextKind::Input, *message.text};
}

}  // namespace tv::telegram
