/*
 * Serves the font commands: reading the stored choice, changing one part of it, resetting it and
 * listing the options. Each change hands change_and_save a lambda that edits font_config inside
 * the shared configuration, and null_or turns the outcome into the answer. The option lists come
 * from the fixed tables and don't touch the configuration.
 */
#include "pendra/features/fonts/fonts.hpp"

#include "pendra/commands/registry.hpp"

namespace tv::ui {

using detail::change_and_save;
using detail::null_or;
using detail::to_json;

Result get_font_config(config::ConfigCell& cell) {
  // The lambda returns the font settings by value, so the JSON is made from a copy once `with` has
  // returned.
  return to_json(cell.with([](const config::AppConfig& c) { return c.ui_config.font_config; }));
}
Result set_font_family(config::ConfigCell& cell, const std::string& family) {
  // The id is stored as given, without being looked up in font_family_options.
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.font_config.font_family = family; }));
}
Result set_font_size(config::ConfigCell& cell, const std::string& size) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.font_config.font_size = size; }));
}
Result set_custom_font_family(config::ConfigCell& cell, const std::string& family) {
  // Stores the name only and leaves font_family alone; the custom font becomes the chosen one
  // through a separate set_font_family call with "custom".
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.font_config.custom_font_family = family; }));
}
Result reset_font_config(config::ConfigCell& cell) {
  // Assigning a whole default FontConfig resets its fields together, so a field added to that
  // struct later is covered too.
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.font_config = config::FontConfig{}; }));
}

Result get_font_family_options() {
  // Starts as an explicit array, so that even an empty table would be answered with [] and not
  // null.
  json::Json out = json::Json::array();
  for (const auto& o : fonts::font_family_options()) out.push_back(to_json(o));
  return out;
}

Result get_font_size_options() {
  json::Json out = json::Json::array();
  for (const auto& o : fonts::font_size_options()) out.push_back(to_json(o));
  return out;
}

namespace {
using app::Invocation;
using app::CommandResult;

// Returns a reference, so the setters change the application's own configuration and not a copy.
config::ConfigCell& cell(Invocation& c) { return c.state->config; }
}  // namespace

void serve_font_commands(app::CommandRegistry& reg) {
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("get_font_config", [](Invocation& c) -> CommandResult { return get_font_config(cell(c)); });
  serve("set_font_family",
        [](Invocation& c) -> CommandResult { return set_font_family(cell(c), c.args.text("fontFamily")); });
  serve("set_font_size", [](Invocation& c) -> CommandResult { return set_font_size(cell(c), c.args.text("fontSize")); });
  serve("set_custom_font_family", [](Invocation& c) -> CommandResult {
    return set_custom_font_family(cell(c), c.args.text("customFontFamily"));
  });
  serve("reset_font_config", [](Invocation& c) -> CommandResult { return reset_font_config(cell(c)); });
  serve("get_font_family_options", [](Invocation&) -> CommandResult { return get_font_family_options(); });
  serve("get_font_size_options", [](Invocation&) -> CommandResult { return get_font_size_options(); });
}

}  // namespace tv::ui
