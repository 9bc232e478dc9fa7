/*
 * Manages the list of custom prompts in the configuration and registers the commands for it. Most
 * changes run through checked_change, which takes the setter lock, lets a callback accept or
 * refuse, and saves only after acceptance. Reordering follows the same lock-then-save path by
 * itself because it cannot refuse and logs its steps. Prompts are found by id, and their order is
 * kept in sort_order.
 */
#include "pendra/features/prompts/prompts.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"
#include "utils/time/time.hpp"

namespace tv::ui {

using detail::to_json;

namespace {

// The body of a setter that may refuse: under the serial lock, change under the configuration
// lock, and save only when the change went through.
template <class F>
Result checked_change(config::ConfigCell& cell, F&& change) {
  // Held until the save has finished, so another setter taking this mutex cannot slip a change
  // between this one and its save. It is taken before the cell is accessed; keep that order.
  std::lock_guard serial(detail::setter_mutex());
  // Nothing is rolled back on refusal, so a callback must make all its checks before its first
  // write.
  std::expected<void, std::string> checked = cell.with([&](config::AppConfig& c) { return change(c); });
  if (!checked) return std::unexpected(checked.error());
  // The save is given the cell itself, so it runs after the callback's access has ended. If it
  // fails, the error is returned but the change remains in memory.
  if (auto saved = config::save_config(cell); !saved)
    return std::unexpected(fmt::format(fmt::runtime(config::kSaveFailed), saved.error()));
  return nullptr;
}

std::string now_text() { return time::to_rfc3339(time::now(), false); }


void log_order(const std::vector<config::CustomPrompt>& prompts) {
  for (const auto& p : prompts) TV_DEBUG(kUiTarget, "  {} (sort_order: {})", p.name, p.sort_order);
}

}  // namespace

Result get_custom_prompt_config(config::ConfigCell& cell) {
  return to_json(cell.with([](const config::AppConfig& c) { return c.custom_prompt_config; }));
}

// The limit is checked before the id, so a duplicate sent to a full list gets the limit message.
// With a maximum of 50, the fiftieth prompt is accepted and the next refused. The prompt is stored
// as given and goes to the end, without sorting by sort_order.
Result add_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt) {
  return checked_change(cell, [&](config::AppConfig& c) -> std::expected<void, std::string> {
    auto& cfg = c.custom_prompt_config;
    if (cfg.prompts.size() >= cfg.max_prompts)
      return std::unexpected(fmt::format(fmt::runtime(kPromptLimit), cfg.max_prompts));
    for (const auto& p : cfg.prompts)
      if (p.id == prompt.id) return std::unexpected(std::string(kPromptExists));
    cfg.prompts.push_back(prompt);
    return {};
  });
}

// Overwrites the whole record in place: its position in the list stays, while sort_order and
// updated_at come from the caller.
Result update_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt) {
  return checked_change(cell, [&](config::AppConfig& c) -> std::expected<void, std::string> {
    for (auto& p : c.custom_prompt_config.prompts)
      if (p.id == prompt.id) {
        p = prompt;
        return {};
      }
    return std::unexpected(std::string(kPromptNotFound));
  });
}

// Removes every prompt with this id. If there was none, the refusal also skips the save. The
// remaining sort_order values are not renumbered, so gaps can appear.
Result delete_custom_prompt(config::ConfigCell& cell, const std::string& prompt_id) {
  return checked_change(cell, [&](config::AppConfig& c) -> std::expected<void, std::string> {
    auto& list = c.custom_prompt_config.prompts;
    auto removed = std::erase_if(list, [&](const config::CustomPrompt& p) { return p.id == prompt_id; });
    if (removed == 0) return std::unexpected(std::string(kPromptNotFound));
    return {};
  });
}

// Never refuses; it uses checked_change for the locking and the save.
Result set_custom_prompt_enabled(config::ConfigCell& cell, bool enabled) {
  return checked_change(cell, [&](config::AppConfig& c) -> std::expected<void, std::string> {
    c.custom_prompt_config.enabled = enabled;
    return {};
  });
}

// Changes only the state and stamps the time here, unlike update_custom_prompt, which trusts the
// caller's record.
Result update_conditional_prompt_state(config::ConfigCell& cell, const std::string& prompt_id, bool new_state) {
  return checked_change(cell, [&](config::AppConfig& c) -> std::expected<void, std::string> {
    for (auto& p : c.custom_prompt_config.prompts)
      if (p.id == prompt_id) {
        p.current_state = new_state;
        p.updated_at = now_text();
        return {};
      }
    return std::unexpected(fmt::format(fmt::runtime(kPromptIdNotFound), prompt_id));
  });
}

// Gives each listed prompt its 1-based place in prompt_ids and then sorts the list. For ids B, X,
// A with X unknown, B gets 1 and A gets 3; an unlisted C that already had 2 ends up between them,
// since unlisted prompts keep their old number.
Result update_custom_prompt_order(config::ConfigCell& cell, const std::vector<std::string>& prompt_ids) {
  std::lock_guard serial(detail::setter_mutex());
  TV_DEBUG(kUiTarget, "开始更新prompt排序，接收到的IDs: {}", text::debug_list(prompt_ids));
  cell.with([&](config::AppConfig& c) {
    auto& list = c.custom_prompt_config.prompts;
    TV_DEBUG(kUiTarget, "更新前的prompt顺序:");
    log_order(list);
    std::int32_t position = 0;
    for (const auto& id : prompt_ids) {
      ++position;  // unknown ids hold their position too
      // A repeated id is simply renumbered, so its last place counts: A, B, A leaves A at 3 and B
      // at 2.
      auto it = std::find_if(list.begin(), list.end(), [&](const config::CustomPrompt& p) { return p.id == id; });
      if (it == list.end()) continue;
      const auto old = it->sort_order;
      it->sort_order = position;
      it->updated_at = now_text();
      TV_DEBUG(kUiTarget, "更新prompt '{}': {} -> {}", it->name, old, position);
    }
    // Numbers can tie when an unlisted prompt already holds one just assigned. The stable sort
    // then keeps the two in their previous relative order.
    std::stable_sort(list.begin(), list.end(),
                     [](const config::CustomPrompt& a, const config::CustomPrompt& b) { return a.sort_order < b.sort_order; });
    TV_DEBUG(kUiTarget, "更新后的prompt顺序:");
    log_order(list);
  });
  TV_DEBUG(kUiTarget, "开始保存配置文件...");
  // A steady clock keeps the logged duration right even if the system time is changed during the
  // save.
  const auto started = std::chrono::steady_clock::now();
  if (auto saved = config::save_config(cell); !saved)
    return std::unexpected(fmt::format(fmt::runtime(config::kSaveFailed), saved.error()));
  TV_DEBUG(kUiTarget, "配置保存完成，耗时: {}", text::duration_text(std::chrono::steady_clock::now() - started));
  return nullptr;
}

namespace {
using app::Invocation;
using app::CommandResult;

// This helper and the next sit in an unnamed namespace, so another source file can define the same
// names without a clash.
config::ConfigCell& cell(Invocation& c) { return c.state->config; }

template <class T>
std::expected<T, std::string> record_arg(Invocation& c, std::string_view key) {
  return c.args.record<T>(key);
}
}  // namespace

// Record arguments are parsed before the prompt function is called, so a malformed prompt leaves
// the configuration unchanged and unsaved.
void serve_prompt_commands(app::CommandRegistry& reg) {
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("get_custom_prompt_config", [](Invocation& c) -> CommandResult { return get_custom_prompt_config(cell(c)); });
  serve("add_custom_prompt", [](Invocation& c) -> CommandResult {
    auto p = record_arg<config::CustomPrompt>(c, "prompt");
    if (!p) return std::unexpected(p.error());
    return add_custom_prompt(cell(c), *p);
  });
  serve("update_custom_prompt", [](Invocation& c) -> CommandResult {
    auto p = record_arg<config::CustomPrompt>(c, "prompt");
    if (!p) return std::unexpected(p.error());
    return update_custom_prompt(cell(c), *p);
  });
  serve("delete_custom_prompt",
        [](Invocation& c) -> CommandResult { return delete_custom_prompt(cell(c), c.args.text("promptId")); });
  serve("set_custom_prompt_enabled",
        [](Invocation& c) -> CommandResult { return set_custom_prompt_enabled(cell(c), c.args.boolean("enabled")); });
  serve("update_conditional_prompt_state", [](Invocation& c) -> CommandResult {
    return update_conditional_prompt_state(cell(c), c.args.text("promptId"), c.args.boolean("newState"));
  });
  // The sequence of ids in the argument is itself the data: each id's place becomes its
  // sort_order.
  serve("update_custom_prompt_order",
        [](Invocation& c) -> CommandResult { return update_custom_prompt_order(cell(c), c.args.texts("promptIds")); });
}

}  // namespace tv::ui
