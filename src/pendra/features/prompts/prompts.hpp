// The custom prompts of the popup: add, update, delete, order, the enabled switch and the
// on/off state of conditional prompts. Setters that may refuse change under the serial lock and
// save only when the change went through.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "pendra/commands/settings.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui {

inline constexpr std::string_view kPromptLimit = "自定义prompt数量已达到上限: {}";
inline constexpr std::string_view kPromptExists = "prompt ID已存在";
inline constexpr std::string_view kPromptNotFound = "未找到指定的prompt";
inline constexpr std::string_view kPromptIdNotFound = "未找到ID为 {} 的prompt";

Result get_custom_prompt_config(config::ConfigCell& cell);
Result add_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt);
Result update_custom_prompt(config::ConfigCell& cell, const config::CustomPrompt& prompt);
Result delete_custom_prompt(config::ConfigCell& cell, const std::string& prompt_id);
Result set_custom_prompt_enabled(config::ConfigCell& cell, bool enabled);
Result update_conditional_prompt_state(config::ConfigCell& cell, const std::string& prompt_id, bool new_state);
Result update_custom_prompt_order(config::ConfigCell& cell, const std::vector<std::string>& prompt_ids);


void serve_prompt_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
