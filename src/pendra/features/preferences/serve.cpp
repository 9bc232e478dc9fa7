/*
 * Connects command names to the preference functions. Each registered body takes the configuration
 * cell, the application handle and the named arguments it needs from the Invocation, calls one
 * function and passes its result on. Arguments that form a whole record are parsed first, and a
 * parse error is returned before the configuration is touched.
 */
#include "pendra/commands/registry.hpp"
#include "pendra/features/preferences/preferences.hpp"

namespace tv::ui {

namespace {
using app::Invocation;
using app::CommandResult;

// Returns a reference to the shared state's cell, so setters change the live configuration rather
// than a copy.
config::ConfigCell& cell(Invocation& c) { return c.state->config; }

template <class T>
std::expected<T, std::string> record_arg(Invocation& c, std::string_view key) {
  return c.args.record<T>(key);
}
}  // namespace

void serve_preference_commands(app::CommandRegistry& reg) {
  // Captures the registry by reference, which is fine because it is used only during this call.
  // The bodies capture nothing, so they can be kept after it returns.
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("get_app_info", [](Invocation&) -> CommandResult { return get_app_info(); });
  serve("get_config_file_path", [](Invocation&) -> CommandResult { return get_config_file_path(); });
  serve("open_external_url", [](Invocation& c) -> CommandResult { return open_external_url(c.args.text("url")); });
  serve("reload_config", [](Invocation& c) -> CommandResult { return reload_config(cell(c)); });

  serve("get_theme", [](Invocation& c) -> CommandResult { return get_theme(cell(c)); });
  serve("set_theme", [](Invocation& c) -> CommandResult { return set_theme(cell(c), c.args.text("theme")); });
  serve("get_always_on_top", [](Invocation& c) -> CommandResult { return get_always_on_top(cell(c)); });
  serve("set_always_on_top",
        [](Invocation& c) -> CommandResult { return set_always_on_top(cell(c), c.app, c.args.boolean("enabled")); });
  serve("sync_window_state", [](Invocation& c) -> CommandResult { return sync_window_state(cell(c), c.app); });

  serve("get_window_config", [](Invocation& c) -> CommandResult { return get_window_config(cell(c)); });
  // The argument must parse as a complete WindowConfig record, because it replaces the stored one.
  serve("set_window_config", [](Invocation& c) -> CommandResult {
    auto w = record_arg<config::WindowConfig>(c, "windowConfig");
    if (!w) return std::unexpected(w.error());
    return set_window_config(cell(c), *w);
  });
  serve("get_window_settings", [](Invocation& c) -> CommandResult { return get_window_settings(cell(c)); });
  // The raw JSON value is passed on without record parsing: apply_window_settings accepts partial
  // objects and skips what it cannot use.
  serve("set_window_settings",
        [](Invocation& c) -> CommandResult { return set_window_settings(cell(c), c.args.value("windowSettings")); });
  serve("get_window_settings_for_mode", [](Invocation& c) -> CommandResult {
    return get_window_settings_for_mode(cell(c), c.args.boolean("fixed"));
  });
  serve("get_window_constraints_cmd", [](Invocation&) -> CommandResult { return get_window_constraints_cmd(); });
  serve("get_current_window_size", [](Invocation& c) -> CommandResult { return get_current_window_size(c.app); });

  serve("get_reply_config", [](Invocation& c) -> CommandResult { return get_reply_config(cell(c)); });
  serve("set_reply_config", [](Invocation& c) -> CommandResult {
    auto r = record_arg<config::ReplyConfig>(c, "replyConfig");
    if (!r) return std::unexpected(r.error());
    return set_reply_config(cell(c), *r);
  });

  serve("get_shortcut_config", [](Invocation& c) -> CommandResult { return get_shortcut_config(cell(c)); });
  // The binding is parsed before the id is read, so a malformed binding is the first error
  // reported. The id is not checked against the known shortcuts.
  serve("update_shortcut_binding", [](Invocation& c) -> CommandResult {
    auto b = record_arg<config::ShortcutBinding>(c, "binding");
    if (!b) return std::unexpected(b.error());
    return update_shortcut_binding(cell(c), c.args.text("shortcutId"), *b);
  });
  serve("reset_shortcuts_to_default", [](Invocation& c) -> CommandResult { return reset_shortcuts_to_default(cell(c)); });
}

}  // namespace tv::ui
