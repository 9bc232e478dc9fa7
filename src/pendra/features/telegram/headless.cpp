/*
 * Carries one popup request through a Telegram chat: the message goes out with its option
 * keyboard, then the action keyboard, and updates are polled until the user chooses continue or
 * send. Presses and typed texts only change local state; the final button turns that state into an
 * answer line for `write_answer`. Failed polls are retried, while a failure to set up, to send
 * either opening message or to write the answer ends the exchange with an error.
 */
#include "pendra/features/telegram/headless.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "pendra/features/telegram/format.hpp"
#include "utils/fs/fs.hpp"
#include "utils/json/record.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::telegram {

// Only the writer and the sleep are set here; the other members keep the values HeadlessDeps gives
// them.
HeadlessDeps default_headless_deps(std::function<bool(std::string_view)> write_answer) {
  HeadlessDeps deps;
  deps.write_answer = std::move(write_answer);
  deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return deps;
}

// Asks for more than handle_telegram_request does: the popup must be hidden as well. A token or
// chat id of nothing but blanks counts as missing.
bool answers_headless(const config::TelegramConfig& telegram) {
  return telegram.enabled && telegram.hide_frontend_popup && !text::trim_unicode_space(telegram.bot_token).empty() &&
         !text::trim_unicode_space(telegram.chat_id).empty();
}

namespace {

// The selection in the order of the request's options.
std::vector<std::string> selection_list(const std::vector<std::string>& options, const std::set<std::string>& selected) {
  std::vector<std::string> out;
  // Walking the options gives request order, and the second test drops repeats: options B, A, B
  // with both selected give B, A.
  for (const auto& option : options)
    if (selected.contains(option) && std::find(out.begin(), out.end(), option) == out.end()) out.push_back(option);
  return out;
}

}  // namespace

std::expected<void, std::string> handle_telegram_request(const mcp::PopupRequest& request,
                                                         const config::AppConfig& settings, const HeadlessDeps& deps) {
  const auto& tg = settings.telegram_config;
  // Disabled or incomplete settings are logged and end in success, though no answer has been
  // written.
  if (!tg.enabled) {
    TV_WARN(kHeadlessTarget, "{}", kNotEnabled);
    return {};
  }
  if (text::trim_unicode_space(tg.bot_token).empty() || text::trim_unicode_space(tg.chat_id).empty()) {
    TV_WARN(kHeadlessTarget, "{}", kIncomplete);
    return {};
  }
  auto core = TelegramCore::create(tg.bot_token, tg.chat_id, custom_api_url(tg.api_base_url), deps.limits);
  if (!core) return std::unexpected(core.error());
  const std::vector<std::string> options = request.predefined_options.value_or(std::vector<std::string>{});

  // One exchange per bot: a second request waits here until the first is answered.
  auto held = lock_bot(tg.bot_token);
  if (!held) return std::unexpected(held.error());

  // Done under the lock and before sending: old presses cannot answer this request, and a quick
  // reply to it is not thrown away.
  std::int64_t offset = core->drop_waiting_updates();
  auto sent = core->send_options_message(request.message, options, request.is_markdown);
  if (!sent) return std::unexpected(sent.error());
  std::optional<std::int64_t> option_message_id = *sent;
  deps.sleep(deps.pauses.after_options);
  if (auto op = core->send_operation_message(true); !op) return std::unexpected(op.error());

  std::set<std::string> selected;
  std::string user_text;
  for (;;) {
    auto batch = core->get_updates(offset, deps.pauses.poll_timeout_seconds);
    // The offset is unchanged, so the next poll asks for the same updates again. There is no limit
    // on retries.
    if (!batch) {
      TV_DEBUG(kHeadlessTarget, "获取Telegram更新失败: {}", batch.error().text);
      deps.sleep(deps.pauses.after_failure);
      continue;
    }
    for (const auto& update : *batch) {
      // Moved on before the update is looked at, so a skipped one is not delivered again: after
      // update 100 the next poll asks from 101.
      offset = update.update_id + 1;
      if (update.callback_query) {
        if (options.empty()) continue;
        const auto& query = *update.callback_query;
        if (!option_message_id && query.message_id) option_message_id = query.message_id;
        auto option = core->handle_callback_query(query, options, option_message_id);
        if (!option || !*option) continue;
        // erase returns 0 when the option was not selected, and then it is added; a second press
        // takes it out again.
        if (!selected.erase(**option)) selected.insert(**option);
        if (option_message_id) core->update_option_keyboard(*option_message_id, options, selection_list(options, selected));
        continue;
      }
      if (!update.message) continue;
      auto action = core->classify_text_message(*update.message);
      if (!action) continue;
      if (action->kind == TextKind::Input) {
        // A later text replaces the earlier one, and nothing is answered until a button text
        // arrives.
        user_text = action->text;
        continue;
      }
      const bool is_continue = action->kind == TextKind::Continue;
      const auto& prompt = settings.reply_config.continue_prompt;
      const auto list = selection_list(options, selected);
      // Continue sends the configured prompt without selection or typed text; send passes no text
      // at all when none was typed.
      std::string line =
          is_continue ? mcp::build_send_response(prompt, {}, {}, request.id, "telegram_continue", deps.now())
                      : mcp::build_send_response(user_text.empty() ? std::nullopt : std::optional<std::string>(user_text),
                                                 list, {}, request.id, "telegram", deps.now());
      // The answer first: a failed confirmation must not lose it.
      if (!deps.write_answer(line + "\n")) return std::unexpected(std::string(kAnswerWriteFailed));
      if (auto confirmed = core->send_message(build_confirmation_text(list, user_text, is_continue, prompt)); !confirmed)
        TV_DEBUG(kHeadlessTarget, "{}", confirmed.error());
      return {};
    }
    deps.sleep(deps.pauses.after_batch);
  }
}

// An unreadable file or a request that does not parse is returned as an error before Telegram is
// contacted.
std::expected<void, std::string> handle_telegram_mcp_request(const std::string& request_file,
                                                             const config::AppConfig& settings,
                                                             const HeadlessDeps& deps) {
  auto text = fs::read_file(request_file);
  if (!text) return std::unexpected(text.error());
  auto request = json::read_text<mcp::PopupRequest>(*text);
  if (!request) return std::unexpected(request.error());
  return handle_telegram_request(*request, settings, deps);
}

}  // namespace tv::telegram
