/*
 * Serves the icon commands by joining the page's arguments, the icon functions and the
 * application's own services. Commands that take a record register a check for it, then parse it,
 * call the icon function and answer with its value, JSON null or its error text. Saving the
 * configuration, setting the clipboard and picking a folder are passed in as callbacks, so the
 * icon functions are not handed the application object.
 */
#include "pendra/features/icons/icons.hpp"

#include <optional>
#include <string>

#include "config/config.hpp"
#include "mcp/tools/icon/commands/commands.hpp"
#include "pendra/commands/registry.hpp"
#include "utils/json/json.hpp"

namespace tv::app::icons {

namespace icon = tv::mcp::icon;

namespace {

// Command answers go out as JSON values; records keep their declared order on the way.
template <class T>
Json value_of(const T& record) {
  // The detour through text turns the ordered JSON into the Json type that command answers hold.
  return Json::parse(json::to_compact(json::to_ordered(record)));
}

}  // namespace

void serve_icon_commands(CommandRegistry& reg) {
  // The command name, argument name and record type given here must match those the handler below
  // uses, or the check would cover something other than what is parsed.
  reg.check_record("search_icons", "request", record_check<icon::IconSearchRequest>());
  reg.serve("search_icons", [](Invocation& c) -> CommandResult {
    auto request = c.args.record<icon::IconSearchRequest>("request");
    // A record that can't be parsed ends the command here with its error, before any search is
    // started.
    if (!request) return std::unexpected(request.error());
    auto result = icon::search_icons(*request);
    if (!result) return std::unexpected(result.error());
    return value_of(*result);
  });

  reg.check_record("save_icons", "request", record_check<icon::IconSaveRequest>());
  reg.serve("save_icons", [](Invocation& c) -> CommandResult {
    auto request = c.args.record<icon::IconSaveRequest>("request");
    if (!request) return std::unexpected(request.error());
    auto result = icon::save_icons(*request);
    if (!result) return std::unexpected(result.error());
    return value_of(*result);
  });

  reg.check_record("get_icon_content", "request", record_check<icon::IconContentRequest>());
  reg.serve("get_icon_content", [](Invocation& c) -> CommandResult {
    auto request = c.args.record<icon::IconContentRequest>("request");
    if (!request) return std::unexpected(request.error());
    auto result = icon::get_icon_content(*request);
    if (!result) return std::unexpected(result.error());
    return value_of(*result);
  });

  reg.check_record("set_icon_config", "config", record_check<icon::IconConfig>());
  reg.serve("set_icon_config", [](Invocation& c) -> CommandResult {
    auto config = c.args.record<icon::IconConfig>("config");
    if (!config) return std::unexpected(config.error());
    auto& cell = c.state->config;
    // The cell and the save callback refer to the same configuration, so what gets saved is what
    // was changed. When to save is left to the icon function.
    auto st = icon::set_icon_config(*config, cell, [&cell] { return config::save_config(cell); });
    if (!st) return std::unexpected(st.error());
    return nullptr;
  });

  reg.check_record("copy_icon_to_clipboard", "icon", record_check<icon::IconItem>());
  reg.serve("copy_icon_to_clipboard", [](Invocation& c) -> CommandResult {
    auto item = c.args.record<icon::IconItem>("icon");
    if (!item) return std::unexpected(item.error());
    // The callback borrows the invocation, so it may be used only while this handler is running.
    auto st = icon::copy_icon_to_clipboard(*item, [&c](const std::string& text) { return c.app.set_clipboard_text(text); });
    if (!st) return std::unexpected(st.error());
    return nullptr;
  });

  reg.serve("select_icon_save_directory", [](Invocation& c) -> CommandResult {
    auto chosen = icon::select_icon_save_directory(
        c.args.opt_text("defaultPath"), [&c](const std::optional<std::string>& start) { return c.app.pick_folder(start); });
    // Two layers are unwrapped: an error fails the command, an empty optional means no folder was
    // chosen and is answered with null, and otherwise the second `*` yields the path.
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return nullptr;
    return **chosen;
  });
}

}  // namespace tv::app::icons
