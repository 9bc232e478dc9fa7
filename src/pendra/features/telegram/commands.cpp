/*
 * Runs the Telegram side of the settings page and the popup: short commands check their input and
 * answer at once, while detection and chat mirroring go on in spawned threads that report through
 * events. Each thread owns a copy of the dependencies, whose cell pointer and stop flag still
 * refer to shared objects. The mirroring thread takes the bot's lock, discards old updates, sends
 * the options and then the action buttons, and only then polls. Its errors go to the log, since
 * the command that started it has already returned.
 */
#include "pendra/features/telegram/commands.hpp"

#include <set>
#include <thread>

#include <fmt/format.h>

#include "pendra/features/telegram/format.hpp"
#include "utils/json/record.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::telegram {

// The cell is kept by pointer and by reference, not copied, so it has to outlive every detached
// thread started through these dependencies. The clock, pauses, limits and stop flag keep the
// defaults of the struct.
CommandDeps default_command_deps(config::ConfigCell& cell,
                                 std::function<std::expected<void, std::string>(std::string_view, const json::Json&)> emit) {
  CommandDeps deps;
  deps.cell = &cell;
  deps.save = [&cell] { return config::save_config(cell); };
  deps.emit = std::move(emit);
  deps.spawn = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return deps;
}

namespace {

config::AppConfig snapshot(const CommandDeps& deps) { return deps.cell->snapshot(); }

// The last argument is a format string with one placeholder for the error; an empty one silences
// the warning.
void emit_logged(const CommandDeps& deps, std::string_view event, const json::Json& payload, std::string_view failed) {
  if (auto sent = deps.emit(event, payload); !sent && !failed.empty())
    TV_WARN(kCommandsTarget, fmt::runtime(failed), sent.error());
}

// One popup's mirror of the chat, on its own thread.
void run_listener(const CommandDeps& deps, std::shared_ptr<TelegramCore> core, std::string token, std::string message,
                  std::vector<std::string> options, bool is_markdown, bool continue_enabled) {
  auto fail = [](const std::string& why) { TV_WARN(kCommandsTarget, fmt::runtime(kListenerFailed), why); };
  // The handle stays in scope for the whole function, so another popup with the same token waits
  // until this listener ends. Two pollers on one bot would take each other's updates.
  auto held = lock_bot(token);
  if (!held) return fail(held.error());
  // Waiting for the lock can take long, so the stop flag is read again before anything is sent.
  if (deps.stop->load()) return;
  // Must come before the sends: taps and texts left from an earlier popup would otherwise count as
  // answers to this one.
  std::int64_t offset = core->drop_waiting_updates();
  auto sent = core->send_options_message(message, options, is_markdown);
  if (!sent) return fail(sent.error());
  std::optional<std::int64_t> option_message_id = *sent;
  deps.sleep(deps.pauses.after_options);
  if (auto op = core->send_operation_message(continue_enabled); !op) return fail(op.error());

  std::set<std::string> selected;
  std::string user_text;
  // Walks the options, not the set, to keep the order in which they were offered, and drops
  // repeats: options B, A, B with both selected give B, A.
  auto selection = [&] {
    std::vector<std::string> out;
    for (const auto& o : options)
      if (selected.contains(o) && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    return out;
  };
  auto event = [&](json::Json payload) { (void)deps.emit(kTelegramEvent, payload); };
  // Read once, so a prompt changed in the settings later does not reach a listener that is already
  // running.
  const std::string prompt = snapshot(deps).reply_config.continue_prompt;
  // Neither Continue nor Send leaves this loop. The flag is looked at between batches, so a stop
  // takes effect after the current poll, its updates and the pause.
  while (!deps.stop->load()) {
    auto batch = core->get_updates(offset, deps.pauses.poll_timeout_seconds);
    if (!batch) {
      deps.sleep(deps.pauses.after_failure);
      continue;
    }
    for (const auto& update : *batch) {
      // Moved before any of the skips below, so an ignored update is also confirmed by the next
      // poll: after update 500 the offset is 501. Otherwise it would be delivered again and again.
      offset = update.update_id + 1;
      if (update.callback_query) {
        if (options.empty()) continue;
        const auto& query = *update.callback_query;
        // Telegram's answer to the send may have carried no message id; the tapped keyboard then
        // supplies it, which later checks and redraws need.
        if (!option_message_id && query.message_id) option_message_id = query.message_id;
        auto option = core->handle_callback_query(query, options, option_message_id);
        if (!option || !*option) continue;
        // erase returns how many entries it removed: 1 means the option was on and is now off, 0
        // means it was off and is inserted next.
        const bool now_on = !selected.erase(**option);
        if (now_on) selected.insert(**option);
        event({{"type", "option_toggled"}, {"option", **option}, {"selected", now_on}});
        if (option_message_id) core->update_option_keyboard(*option_message_id, options, selection());
        continue;
      }
      if (!update.message) continue;
      auto action = core->classify_text_message(*update.message);
      if (!action) continue;
      switch (action->kind) {
        case TextKind::Input:
          // Each text replaces the one before: after "a" and then "b", Send confirms "b".
          user_text = action->text;
          event({{"type", "text_updated"}, {"text", user_text}});
          break;
        case TextKind::Continue:
          (void)core->send_message(build_confirmation_text({}, "", true, prompt));
          event({{"type", "continue_pressed"}});
          break;
        case TextKind::Send:
          (void)core->send_message(build_confirmation_text(selection(), user_text, false, prompt));
          event({{"type", "send_pressed"}});
          break;
      }
    }
    deps.sleep(deps.pauses.after_batch);
  }
}

// Polls without an offset, so nothing is confirmed and the same updates can come back each round;
// the baseline tells the old ones from the new.
void run_detection(const CommandDeps& deps, std::shared_ptr<BotClient> bot, time::TimePoint started) {
  const std::int64_t started_s = time::unix_seconds(started);
  std::optional<std::int64_t> baseline;  // the last update that was already waiting at the start
  for (int round = 0;;) {
    auto result = bot->call("getUpdates", json::Json::object());
    if (result) {
      auto updates = read_updates(*result);
      // Only a message sent after the detection began counts: an old one may be a stranger's.
      const ChatMessage* found = nullptr;
      for (const auto& u : updates) {
        if (!u.message) continue;
        // The first readable batch has no baseline and is judged by date alone. Later, with a
        // baseline of 500, update 501 counts even if the local clock runs ahead of Telegram's and
        // its date looks too old.
        bool fresh = (baseline && u.update_id > *baseline) || u.message->date >= started_s;
        if (fresh) {
          found = &*u.message;
          break;
        }
      }
      // Set after the search, so that the first batch is not measured against itself. An empty
      // batch gives 0, below the positive ids that Telegram assigns.
      if (!baseline) baseline = updates.empty() ? 0 : updates.back().update_id;
      if (found != nullptr) {
        emit_logged(deps, kDetected, detection_payload(*found), "发送Chat ID检测事件失败: {}");
        return;
      }
    } else {
      TV_WARN(kCommandsTarget, "获取Telegram更新失败: {}", result.error().text);
    }
    // Failed calls use up rounds too, so a dead connection still ends in the timeout event. With
    // 30 rounds and a pause of 1000 ms the pauses add up to 29 seconds, as none follows the last
    // round.
    if (++round >= deps.detection_rounds) {
      emit_logged(deps, kDetectionTimeout, nullptr, "发送Chat ID检测超时事件失败: {}");
      return;
    }
    deps.sleep(deps.detection_pause);
  }
}

}  // namespace

json::Json detection_payload(const ChatMessage& message) {
  // Only these chat types use their title; one of them without a title gets the private-chat text
  // as well.
  const bool titled = message.chat_type == "group" || message.chat_type == "supergroup" || message.chat_type == "channel";
  return {{"chat_id", std::to_string(message.chat_id)},
          {"chat_title", titled && message.chat_title ? *message.chat_title : std::string(kPrivateChat)},
          {"username", message.username ? *message.username : std::string(kUnknownUser)},
          {"message_text", message.text.value_or("")}};
}

Result get_telegram_config(const CommandDeps& deps) {
  return json::Json::parse(json::to_compact(json::to_ordered(snapshot(deps).telegram_config)));
}

Result set_telegram_config(const CommandDeps& deps, const json::Json& telegram_config) {
  auto read = config::read_telegram_config(telegram_config);
  // A record that cannot be read is refused before the cell is touched, so the held settings stay
  // as they were.
  if (!read) return std::unexpected(read.error());
  deps.cell->with([&](config::AppConfig& c) { c.telegram_config = *read; });
  if (auto saved = deps.save(); !saved) return std::unexpected(fmt::format(fmt::runtime(config::kSaveFailed), saved.error()));
  return json::Json(nullptr);
}

Result test_telegram_connection_cmd(const CommandDeps& deps, const std::string& bot_token, const std::string& chat_id) {
  // The address comes from the held settings, while the token and chat id are the caller's and
  // need not be saved yet.
  const std::string api_base_url = snapshot(deps).telegram_config.api_base_url;
  if (text::trim_unicode_space(bot_token).empty()) return std::unexpected(std::string(kTokenEmpty));
  if (text::trim_unicode_space(chat_id).empty()) return std::unexpected(std::string(kChatIdEmpty));
  std::string base = config::default_api_base_url();
  if (auto custom = custom_api_url(api_base_url)) {
    if (auto ok = check_absolute_url(*custom); !ok) return std::unexpected(fmt::format(fmt::runtime(kInvalidApiUrl), ok.error()));
    base = *custom;
  }
  // Only a number passes: a name such as @room is refused here, before any request is made.
  auto id = parse_i64(chat_id);
  if (!id) return std::unexpected(std::string(kTestChatIdInvalid));
  BotClient bot(bot_token, base, deps.limits);
  auto sent = bot.call("sendMessage", {{"chat_id", *id}, {"text", kTestMessage}});
  if (!sent) return std::unexpected(fmt::format(fmt::runtime(kTestFailed), sent.error().text));
  return json::Json(std::string(kTestSucceeded));
}

Result auto_get_chat_id(const CommandDeps& deps, const std::string& bot_token) {
  std::string base = config::default_api_base_url();
  // An unusable custom address falls back to the default without an error, unlike in the
  // connection test, which reports it.
  if (auto custom = custom_api_url(snapshot(deps).telegram_config.api_base_url); custom && check_absolute_url(*custom))
    base = *custom;
  auto bot = std::make_shared<BotClient>(bot_token, base, deps.limits);
  // Taken before the page hears of the start, so a message sent right after that event is not
  // older than the detection.
  const auto started = deps.now();
  emit_logged(deps, kDetectionStarted, nullptr, "发送Chat ID检测开始事件失败: {}");
  deps.spawn([deps, bot, started] { run_detection(deps, bot, started); });
  return json::Json(nullptr);
}

Result start_telegram_sync(const CommandDeps& deps, const std::string& message,
                           const std::vector<std::string>& predefined_options, bool is_markdown) {
  const auto settings = snapshot(deps);
  const auto& tg = settings.telegram_config;
  // Sync switched off is a success with nothing started, not an error.
  if (!tg.enabled) return json::Json(nullptr);
  if (text::trim_unicode_space(tg.bot_token).empty() || text::trim_unicode_space(tg.chat_id).empty()) return std::unexpected(std::string(kIncomplete));
  // Address and chat id are checked here, on the caller's thread, so that such errors can still be
  // returned.
  auto core = TelegramCore::create(tg.bot_token, tg.chat_id, custom_api_url(tg.api_base_url), deps.limits);
  if (!core) return std::unexpected(fmt::format(fmt::runtime(kCoreFailed), core.error()));
  // std::function needs a copyable closure; the shared pointer lets its copies hold one core.
  auto shared = std::make_shared<TelegramCore>(std::move(*core));
  const bool continue_enabled = settings.reply_config.enable_continue_reply;
  deps.spawn([deps, shared, token = tg.bot_token, message, predefined_options, is_markdown, continue_enabled] {
    run_listener(deps, shared, token, message, predefined_options, is_markdown, continue_enabled);
  });
  return json::Json(nullptr);
}

}  // namespace tv::telegram
