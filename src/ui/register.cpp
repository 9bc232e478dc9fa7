/*
 * Binds command names to small adapters that unpack a call's arguments, hand them to the function
 * doing the work and pass its result or error back as a CommandResult. The registry is filled once
 * by serve_ui_commands, and the adapters run later, each with its own Invocation. That object
 * supplies the arguments, the app handle and the shared state, whose config cell is what the
 * settings commands work on. Arguments that are whole records are decoded first, so a malformed
 * one ends the call before any setter runs.
 */
#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "mcp/tools/interaction/history/history.hpp"
#include "ui/commands.hpp"

namespace tv::ui {

namespace {
using app::Invocation;
using app::CommandResult;

// Returns a reference into the shared state, not a copy, so a change made by one command is seen
// by the next.
config::ConfigCell& cell(Invocation& c) { return c.state->config; }

// T cannot be deduced from the arguments and must be named at the call. A record that cannot be
// read comes back as an error text, which the caller must check before using the value.
template <class T>
std::expected<T, std::string> record_arg(Invocation& c, std::string_view key) {
  return c.args.record<T>(key);
}
}  // namespace

// Command names and argument keys are plain strings that must match what the caller sends. The
// compiler checks neither, so renaming one here breaks its callers without a build error.
void serve_ui_commands(app::CommandRegistry& reg) {
  // The wrapper holds reg by reference and is used only during this call. The bodies registered
  // through it capture nothing, so they do not depend on this function's locals once it has
  // returned.
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("get_app_info", [](Invocation&) -> CommandResult { return get_app_info(); });
  serve("get_config_file_path", [](Invocation&) -> CommandResult { return get_config_file_path(); });
  serve("open_external_url", [](Invocation& c) -> CommandResult { return open_external_url(c.args.text("url")); });
  serve("reload_config", [](Invocation& c) -> CommandResult { return reload_config(cell(c)); });

  serve("get_theme", [](Invocation& c) -> CommandResult { return get_theme(cell(c)); });
  serve("set_theme", [](Invocation& c) -> CommandResult { return set_theme(cell(c), c.args.text("theme")); });
  serve("get_always_on_top", [](Invocation& c) -> CommandResult { return get_always_on_top(cell(c)); });
  // Needs the app handle besides the config cell, because the setting concerns the live window as
  // well as the stored value.
  serve("set_always_on_top",
        [](Invocation& c) -> CommandResult { return set_always_on_top(cell(c), c.app, c.args.boolean("enabled")); });
  serve("sync_window_state", [](Invocation& c) -> CommandResult { return sync_window_state(cell(c), c.app); });

  serve("get_window_config", [](Invocation& c) -> CommandResult { return get_window_config(cell(c)); });
  serve("set_window_config", [](Invocation& c) -> CommandResult {
    // The error is returned before set_window_config is reached, so a bad record leaves the
    // configuration as it was. The other record commands below follow the same pattern.
    auto w = record_arg<config::WindowConfig>(c, "windowConfig");
    if (!w) return std::unexpected(w.error());
    return set_window_config(cell(c), *w);
  });
  serve("get_window_settings", [](Invocation& c) -> CommandResult { return get_window_settings(cell(c)); });
  // Unlike set_window_config, this passes the raw JSON value on, so its interpretation is left to
  // set_window_settings and no decoding error arises here.
  serve("set_window_settings",
        [](Invocation& c) -> CommandResult { return set_window_settings(cell(c), c.args.value("windowSettings")); });
  serve("get_window_settings_for_mode", [](Invocation& c) -> CommandResult {
    return get_window_settings_for_mode(cell(c), c.args.boolean("fixed"));
  });
  serve("get_window_constraints_cmd", [](Invocation&) -> CommandResult { return get_window_constraints_cmd(); });
  // Asks the app handle and not the config cell: the answer describes the window as it is now,
  // which may differ from the saved size.
  serve("get_current_window_size", [](Invocation& c) -> CommandResult { return get_current_window_size(c.app); });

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

  serve("get_reply_config", [](Invocation& c) -> CommandResult { return get_reply_config(cell(c)); });
  serve("set_reply_config", [](Invocation& c) -> CommandResult {
    auto r = record_arg<config::ReplyConfig>(c, "replyConfig");
    if (!r) return std::unexpected(r.error());
    return set_reply_config(cell(c), *r);
  });

  serve("get_custom_prompt_config", [](Invocation& c) -> CommandResult { return get_custom_prompt_config(cell(c)); });
  serve("add_custom_prompt", [](Invocation& c) -> CommandResult {
    auto p = record_arg<config::CustomPrompt>(c, "prompt");
    if (!p) return std::unexpected(p.error());
    return add_custom_prompt(cell(c), *p);
  });
  // Takes the same record under the same key as add_custom_prompt. No separate id argument is
  // read, so the prompt to change has to be identified from the record itself.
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
  // Takes a list of ids and not whole prompts, so a reorder request carries no prompt contents.
  serve("update_custom_prompt_order",
        [](Invocation& c) -> CommandResult { return update_custom_prompt_order(cell(c), c.args.texts("promptIds")); });

  serve("get_shortcut_config", [](Invocation& c) -> CommandResult { return get_shortcut_config(cell(c)); });
  // The shortcut id travels beside the binding as its own argument. The binding is decoded first,
  // so when it is malformed the call fails with that error and the id is not looked at.
  serve("update_shortcut_binding", [](Invocation& c) -> CommandResult {
    auto b = record_arg<config::ShortcutBinding>(c, "binding");
    if (!b) return std::unexpected(b.error());
    return update_shortcut_binding(cell(c), c.args.text("shortcutId"), *b);
  });
  serve("reset_shortcuts_to_default", [](Invocation& c) -> CommandResult { return reset_shortcuts_to_default(cell(c)); });

  serve("build_mcp_send_response", [](Invocation& c) -> CommandResult {
    // The attachments are read into typed values before the response is built. If that fails, the
    // error is returned and no partial response is made from the text and options.
    auto images = json::read_value<std::vector<mcp::ImageAttachment>>(c.args.value("images"));
    if (!images) return std::unexpected(images.error());
    return build_mcp_send_response(c.args.opt_text("userInput"), c.args.texts("selectedOptions"), *images,
                                   c.args.opt_text("requestId"), c.args.text("source"));
  });
  serve("build_mcp_continue_response", [](Invocation& c) -> CommandResult {
    return build_mcp_continue_response(c.args.opt_text("requestId"), c.args.text("source"));
  });
  // Passes the response on as raw JSON, and gives the delivery object the program arguments and
  // the whole state, where other commands here pass just the config cell.
  serve("send_mcp_response", [](Invocation& c) -> CommandResult {
    return process_answer_delivery().send(c.args.value("response"), app::program_args(), *c.state);
  });
  serve("select_image_files", [](Invocation&) -> CommandResult { return select_image_files(); });
  serve("create_test_popup", [](Invocation& c) -> CommandResult { return create_test_popup(c.args.value("request")); });

  serve("add_narv_history", [](Invocation& c) -> CommandResult {
    // The first four arguments are all read as text, so swapping two of them would still compile.
    // Keep them in the order project path, request id, prompt, reply.
    auto id = mcp::history::add_narv_history(c.args.text("projectRootPath"), c.args.text("requestId"),
                                             c.args.text("prompt"), c.args.text("userReply"),
                                             c.args.opt_text("source"));
    // On success the id of the new entry is the command's result.
    if (!id) return std::unexpected(id.error());
    return *id;
  });
  serve("get_narv_history", [](Invocation& c) -> CommandResult {
    return mcp::history::entries_to_json(
        mcp::history::get_narv_history(c.args.text("projectRootPath"), c.args.opt_unsigned("count")));
  });
  // Success has no data to report, so the result is a null value; only a failure carries text.
  serve("clear_narv_history", [](Invocation& c) -> CommandResult {
    if (auto st = mcp::history::clear_narv_history(c.args.text("projectRootPath")); !st)
      return std::unexpected(st.error());
    return nullptr;
  });
}

}  // namespace tv::ui
