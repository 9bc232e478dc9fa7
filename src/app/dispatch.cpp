/*
 * Turns a named call with a JSON or byte payload into one checked run of a command body and one
 * reply. A static table declares the commands, and a registry built from it once gains record
 * checks and bodies in later steps. Dispatching looks the name up, then either runs the command on
 * the spot or moves the call into a spawned task; both ways end in the same run step. That step
 * checks the payload against the declared arguments, fetches the shared state if the row asks for
 * it, calls the body and resolves or rejects the reply. Argument accessors do no checking of their
 * own and rely on that earlier pass.
 */
#include "app/dispatch.hpp"

#include <fmt/format.h>

#include "app/commands.hpp"
#include "config/config.hpp"
#include "mcp/types/popup/popup.hpp"

namespace tv::app {

// Decides in read_args whether an absent key or a null is acceptable. A new optional kind has to
// be listed here, or the default branch makes it required. ArgKind::Any is not listed: it may be
// null, but its key has to be present.
bool is_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptText:
    case ArgKind::OptBool:
    case ArgKind::OptTextList:
    case ArgKind::OptU16:
    case ArgKind::OptU16List:
    case ArgKind::OptU32:
    case ArgKind::OptCount:
      return true;
    default:
      return false;
  }
}

// A key that isn't there yields a shared static null, so the readers below treat absent and null
// alike. A reference to a found value points into values_ and lasts only as long as this Args
// does.
const Json& Args::value(std::string_view key) const {
  static const Json null_value;
  auto it = values_.find(key);
  return it == values_.end() ? null_value : *it;
}
// Does not test the type itself: read_args has already passed the value through check_kind for the
// declared kind. The accessor used in a body therefore has to fit the kind in the command's row.
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}
// Null becomes an empty list, so a body can't tell an omitted optional list from one sent as [].
std::vector<std::string> Args::texts(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return {};
  return v.get<std::vector<std::string>>();
}
// One accessor serves the unsigned kinds, whatever their width. The narrower type is applied
// earlier, when check_kind reads the value as 16, 32 or 64 bits; here it comes back as 64.
std::optional<std::uint64_t> Args::opt_unsigned(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

// The first spec under a name wins; a duplicate returns false and changes nothing. The index entry
// has to be made before the push, because the current size is the position the new spec will take:
// with two specs stored, the third is indexed as 2.
bool CommandRegistry::add(CommandSpec spec) {
  if (index_.contains(spec.name)) return false;
  index_.emplace(spec.name, specs_.size());
  specs_.push_back(std::move(spec));
  return true;
}
// Attaches a body to a command that add has already declared, replacing an earlier body if there
// is one. An undeclared name returns false and creates no entry.
bool CommandRegistry::serve(std::string_view name, CommandBody body) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  specs_[it->second].body = std::move(body);
  return true;
}
// Sets a stricter test for one argument, which check_kind then uses in place of its
// object-or-array test. The command name, the key and the Record kind must all match, otherwise
// nothing changes and the result is false.
bool CommandRegistry::check_record(std::string_view name, std::string_view key, RecordCheck check) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  for (auto& a : specs_[it->second].args)
    if (a.key == key && a.kind == ArgKind::Record) {
      a.check = std::move(check);
      return true;
    }
  return false;
}
// Null means the name is unknown. The pointer leads into specs_ itself, so the registry has to
// outlive whoever holds it, including the tasks started by dispatch_command.
const CommandSpec* CommandRegistry::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &specs_[it->second];
}
// Walks specs_ rather than index_, so the names come out in the order they were added.
std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& s : specs_) out.push_back(s.name);
  return out;
}

namespace {

// The declared part of a command, without its body. make_command_table copies each row into a
// CommandSpec and leaves the body empty.
struct Row {
  const char* name;
  std::vector<ArgSpec> args;
  bool uses_state;
  RunMode mode;
};

// Every command of the page: name, arguments in reading order, AppState, how it runs.
const std::vector<Row>& command_rows() {
  // Built on the first call and kept for the life of the process. In each argument the first
  // string is the exact payload key, the third is the type name quoted when a Record has the wrong
  // shape, and the last is the check that check_record may fill in later. The true or false before
  // the run mode decides whether run_command fetches AppState, so a body that needs state must
  // have true in its row.
  static const std::vector<Row> rows = {
    {"get_app_info", {}, false, RunMode::Task},
    {"get_always_on_top", {}, true, RunMode::Task},
    {"set_always_on_top", {{"enabled", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"sync_window_state", {}, true, RunMode::Task},
    {"reload_config", {}, true, RunMode::Task},
    {"get_audio_notification_enabled", {}, true, RunMode::Task},
    {"set_audio_notification_enabled", {{"enabled", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"get_audio_url", {}, true, RunMode::Task},
    {"set_audio_url", {{"url", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"play_notification_sound", {}, true, RunMode::Task},
    {"test_audio_sound", {}, true, RunMode::Task},
    {"stop_audio_sound", {}, false, RunMode::Task},
    {"get_available_audio_assets", {}, false, RunMode::Task},
    {"refresh_audio_assets", {}, false, RunMode::Task},
    {"get_theme", {}, true, RunMode::Task},
    {"set_theme", {{"theme", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"get_window_config", {}, true, RunMode::Task},
    {"set_window_config", {{"windowConfig", ArgKind::Record, "struct WindowConfig", {}}}, true, RunMode::Task},
    {"get_reply_config", {}, true, RunMode::Task},
    {"set_reply_config", {{"replyConfig", ArgKind::Record, "struct ReplyConfig", {}}}, true, RunMode::Task},
    {"get_window_settings", {}, true, RunMode::Task},
    {"set_window_settings", {{"windowSettings", ArgKind::Any, "", {}}}, true, RunMode::Task},
    {"get_window_settings_for_mode", {{"fixed", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"get_window_constraints_cmd", {}, false, RunMode::Task},
    {"get_current_window_size", {}, false, RunMode::Task},
    {"apply_window_constraints", {}, true, RunMode::Task},
    {"update_window_size", {{"sizeUpdate", ArgKind::Record, "struct WindowSizeUpdate", {}}}, true, RunMode::Task},
    {"get_font_config", {}, true, RunMode::Task},
    {"set_font_family", {{"fontFamily", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"set_font_size", {{"fontSize", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"set_custom_font_family", {{"customFontFamily", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"get_font_family_options", {}, false, RunMode::Task},
    {"get_font_size_options", {}, false, RunMode::Task},
    {"reset_font_config", {}, true, RunMode::Task},
    {"get_mcp_tools_config", {}, true, RunMode::Task},
    {"set_mcp_tool_enabled", {{"toolId", ArgKind::Text, "", {}}, {"enabled", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"get_mcp_tools_status", {}, true, RunMode::Task},
    {"reset_mcp_tools_config", {}, true, RunMode::Task},
    {"send_mcp_response", {{"response", ArgKind::Any, "", {}}}, true, RunMode::Task},
    {"get_cli_args", {}, false, RunMode::Inline},
    {"read_mcp_request", {{"filePath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"fail_mcp_request", {{"message", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"select_image_files", {}, false, RunMode::Task},
    {"build_mcp_send_response", {{"userInput", ArgKind::OptText, "", {}}, {"selectedOptions", ArgKind::TextList, "", {}}, {"images", ArgKind::ImageList, "", {}}, {"requestId", ArgKind::OptText, "", {}}, {"source", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"build_mcp_continue_response", {{"requestId", ArgKind::OptText, "", {}}, {"source", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"create_test_popup", {{"request", ArgKind::Any, "", {}}}, false, RunMode::Task},
    {"get_ostrel_config", {}, true, RunMode::Task},
    {"save_ostrel_config", {{"args", ArgKind::Record, "struct SaveOstrelConfigArgs", {}}}, true, RunMode::Task},
    {"test_ostrel_connection", {{"args", ArgKind::Record, "struct TestOstrelArgs", {}}}, true, RunMode::Task},
    {"read_ostrel_logs", {}, true, RunMode::Task},
    {"clear_ostrel_cache", {}, true, RunMode::Task},
    {"debug_ostrel_search", {{"projectRootPath", ArgKind::Text, "", {}}, {"query", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"execute_ostrel_tool", {{"toolName", ArgKind::Text, "", {}}, {"arguments", ArgKind::Any, "", {}}}, false, RunMode::Task},
    {"get_ostrel_index_status", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"get_all_ostrel_index_status", {}, false, RunMode::Inline},
    {"get_ostrel_project_files_status", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"get_ostrel_project_with_nested", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"trigger_ostrel_index_update", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"trigger_ostrel_index_rebuild", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"get_auto_index_enabled", {}, false, RunMode::Inline},
    {"set_auto_index_enabled", {{"enabled", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"get_watching_projects", {}, false, RunMode::Inline},
    {"is_project_watching", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"start_project_watching", {{"projectRootPath", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"stop_project_watching", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"stop_all_watching", {}, false, RunMode::Inline},
    {"remove_ostrel_project_index", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"check_directory_exists", {{"directoryPath", ArgKind::Text, "", {}}}, false, RunMode::Inline},
    {"detect_ostrel_proxy", {{"extraPorts", ArgKind::OptU16List, "", {}}}, false, RunMode::Task},
    {"test_ostrel_proxy_speed", {{"testMode", ArgKind::Text, "", {}}, {"proxyHost", ArgKind::OptText, "", {}}, {"proxyPort", ArgKind::OptU16, "", {}}, {"proxyType", ArgKind::OptText, "", {}}, {"proxyUsername", ArgKind::OptText, "", {}}, {"proxyPassword", ArgKind::OptText, "", {}}, {"testQuery", ArgKind::Text, "", {}}, {"projectRootPath", ArgKind::Text, "", {}}, {"projectUploadMode", ArgKind::OptText, "", {}}, {"projectUploadMaxFiles", ArgKind::OptU32, "", {}}}, true, RunMode::Task},
    {"test_context7_connection", {{"library", ArgKind::OptText, "", {}}, {"topic", ArgKind::OptText, "", {}}}, true, RunMode::Task},
    {"get_context7_config", {}, true, RunMode::Task},
    {"save_context7_config", {{"apiKey", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"get_custom_prompt_config", {}, true, RunMode::Task},
    {"add_custom_prompt", {{"prompt", ArgKind::Record, "struct CustomPrompt", {}}}, true, RunMode::Task},
    {"update_custom_prompt", {{"prompt", ArgKind::Record, "struct CustomPrompt", {}}}, true, RunMode::Task},
    {"delete_custom_prompt", {{"promptId", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"set_custom_prompt_enabled", {{"enabled", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"update_custom_prompt_order", {{"promptIds", ArgKind::TextList, "", {}}}, true, RunMode::Task},
    {"update_conditional_prompt_state", {{"promptId", ArgKind::Text, "", {}}, {"newState", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"get_shortcut_config", {}, true, RunMode::Task},
    {"update_shortcut_binding", {{"shortcutId", ArgKind::Text, "", {}}, {"binding", ArgKind::Record, "struct ShortcutBinding", {}}}, true, RunMode::Task},
    {"reset_shortcuts_to_default", {}, true, RunMode::Task},
    {"get_config_file_path", {}, false, RunMode::Task},
    {"get_telegram_config", {}, true, RunMode::Task},
    {"set_telegram_config", {{"telegramConfig", ArgKind::Record, "struct TelegramConfig", {}}}, true, RunMode::Task},
    {"test_telegram_connection_cmd", {{"botToken", ArgKind::Text, "", {}}, {"chatId", ArgKind::Text, "", {}}}, true, RunMode::Task},
    {"auto_get_chat_id", {{"botToken", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"start_telegram_sync", {{"message", ArgKind::Text, "", {}}, {"predefinedOptions", ArgKind::TextList, "", {}}, {"isMarkdown", ArgKind::Bool, "", {}}}, true, RunMode::Task},
    {"open_external_url", {{"url", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"exit_app", {}, false, RunMode::Task},
    {"handle_app_exit_request", {}, false, RunMode::Task},
    {"force_exit_app", {}, false, RunMode::Task},
    {"reset_exit_attempts_cmd", {}, true, RunMode::Task},
    {"check_for_updates", {}, true, RunMode::Task},
    {"download_and_install_update", {}, true, RunMode::Task},
    {"get_current_version", {}, false, RunMode::Task},
    {"restart_app", {}, false, RunMode::Task},
    {"exit_for_update", {}, false, RunMode::Task},
    {"get_platform_info", {}, false, RunMode::Inline},
    {"get_proxy_config", {}, true, RunMode::Task},
    {"set_proxy_config", {{"proxyConfig", ArgKind::Record, "struct ProxyConfig", {}}}, true, RunMode::Task},
    {"test_proxy_connection", {{"proxyType", ArgKind::Text, "", {}}, {"host", ArgKind::Text, "", {}}, {"port", ArgKind::U16, "", {}}}, false, RunMode::Task},
    {"detect_available_proxy", {}, false, RunMode::Task},
    {"search_icons", {{"request", ArgKind::Record, "struct IconSearchRequest", {}}}, false, RunMode::Task},
    {"get_icon_content", {{"request", ArgKind::Record, "struct IconContentRequest", {}}}, false, RunMode::Task},
    {"save_icons", {{"request", ArgKind::Record, "struct IconSaveRequest", {}}}, false, RunMode::Task},
    {"get_icon_cache_stats", {}, false, RunMode::Inline},
    {"clear_icon_cache", {{"request", ArgKind::Record, "struct ClearCacheRequest", {}}}, false, RunMode::Inline},
    {"get_icon_config", {}, true, RunMode::Inline},
    {"set_icon_config", {{"config", ArgKind::Record, "struct IconConfig", {}}}, true, RunMode::Task},
    {"copy_icon_to_clipboard", {{"icon", ArgKind::Record, "struct IconItem", {}}}, false, RunMode::Task},
    {"select_icon_save_directory", {{"defaultPath", ArgKind::OptText, "", {}}}, false, RunMode::Task},
    {"enhance_prompt_stream", {{"prompt", ArgKind::Text, "", {}}, {"projectRootPath", ArgKind::OptText, "", {}}, {"currentFilePath", ArgKind::OptText, "", {}}, {"includeHistory", ArgKind::OptBool, "", {}}, {"selectedHistoryIds", ArgKind::OptTextList, "", {}}}, false, RunMode::Task},
    {"enhance_prompt", {{"prompt", ArgKind::Text, "", {}}, {"projectRootPath", ArgKind::OptText, "", {}}, {"currentFilePath", ArgKind::OptText, "", {}}, {"includeHistory", ArgKind::OptBool, "", {}}, {"selectedHistoryIds", ArgKind::OptTextList, "", {}}}, false, RunMode::Task},
    {"add_chat_history", {{"projectRootPath", ArgKind::Text, "", {}}, {"userInput", ArgKind::Text, "", {}}, {"aiResponse", ArgKind::Text, "", {}}, {"source", ArgKind::OptText, "", {}}}, false, RunMode::Task},
    {"get_chat_history", {{"projectRootPath", ArgKind::Text, "", {}}, {"count", ArgKind::OptCount, "", {}}}, false, RunMode::Task},
    {"clear_chat_history", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"add_narv_history", {{"projectRootPath", ArgKind::Text, "", {}}, {"requestId", ArgKind::Text, "", {}}, {"prompt", ArgKind::Text, "", {}}, {"userReply", ArgKind::Text, "", {}}, {"source", ArgKind::OptText, "", {}}}, false, RunMode::Task},
    {"get_narv_history", {{"projectRootPath", ArgKind::Text, "", {}}, {"count", ArgKind::OptCount, "", {}}}, false, RunMode::Task},
    {"clear_narv_history", {{"projectRootPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"get_memory_list", {{"projectPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"get_memory_stats", {{"projectPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"get_memory_config", {{"projectPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"save_memory_config", {{"projectPath", ArgKind::Text, "", {}}, {"config", ArgKind::Record, "struct MemoryConfigDto", {}}}, false, RunMode::Task},
    {"deduplicate_memories", {{"projectPath", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"preview_similarity", {{"projectPath", ArgKind::Text, "", {}}, {"content", ArgKind::Text, "", {}}}, false, RunMode::Task},
    {"delete_memory", {{"projectPath", ArgKind::Text, "", {}}, {"memoryId", ArgKind::Text, "", {}}}, false, RunMode::Task},
  };
  return rows;
}

// Tries to read the value as the type its kind stands for and keeps only the error; the body reads
// the value again through Args. Optional kinds can share a case with their required forms because
// read_args deals with null before calling this.
json::Status check_kind(const ArgSpec& a, const Json& v) {
  // The argument serves only to carry a type: as(bool{}) means read v as a bool, and the false
  // passed in is never looked at.
  auto as = [&](auto tag) -> json::Status {
    using T = decltype(tag);
    auto r = json::read_value<T>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  switch (a.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return as(std::string{});
    case ArgKind::Bool:
    case ArgKind::OptBool:
      return as(bool{});
    case ArgKind::TextList:
    case ArgKind::OptTextList:
      return as(std::vector<std::string>{});
    case ArgKind::U16:
    case ArgKind::OptU16:
      return as(std::uint16_t{});
    case ArgKind::OptU16List:
      return as(std::vector<std::uint16_t>{});
    case ArgKind::OptU32:
      return as(std::uint32_t{});
    case ArgKind::OptCount:
      return as(std::uint64_t{});
    case ArgKind::Any:
      // Whatever JSON value is present passes, so checking its shape is left to the body.
      return {};
    case ArgKind::ImageList:
      return as(std::vector<mcp::ImageAttachment>{});
    case ArgKind::Record:
      // A registered check has the final word; the looser test below is only for records that have
      // none.
      if (a.check) return a.check(v);
      // Without a registered check only the outer shape is tested. An object with missing or wrong
      // fields still passes here.
      if (v.is_object() || v.is_array()) return {};
      {
        // A scalar can't be a record. It is written back to text so that a Reader over that text
        // can word the type error with the record's name: for a value of 5 sent as the config of
        // set_icon_config, the message is built from that 5 and "struct IconConfig".
        std::string text = json::to_compact(v);
        json::Reader r(text, false);
        return std::unexpected(r.invalid_type(a.record));
      }
  }
  // Each case above returns, so only a kind without a case gets here, and it passes unchecked. A
  // new ArgKind needs its own case.
  return {};
}

}  // namespace

// The order matters: rows go in first, because check_record and serve only find commands that are
// already declared. The built-in bodies are attached last, to a table complete with its checks.
CommandRegistry make_command_table() {
  CommandRegistry reg;
  // The empty last field is the body. Until one is served, run_command answers the command with
  // kNotBuilt, so a row can be declared ahead of its implementation.
  for (const auto& row : command_rows()) reg.add(CommandSpec{row.name, row.args, row.uses_state, row.mode, {}});
  // Records whose readers exist already.
  reg.check_record("set_window_config", "windowConfig", record_check<config::WindowConfig>());
  reg.check_record("set_reply_config", "replyConfig", record_check<config::ReplyConfig>());
  reg.check_record("add_custom_prompt", "prompt", record_check<config::CustomPrompt>());
  // Adding and updating take the same record, but checks are stored per argument of a command, so
  // each one has to be registered separately.
  reg.check_record("update_custom_prompt", "prompt", record_check<config::CustomPrompt>());
  reg.check_record("update_shortcut_binding", "binding", record_check<config::ShortcutBinding>());
  reg.check_record("set_telegram_config", "telegramConfig", record_check<config::TelegramConfig>());
  reg.check_record("set_proxy_config", "proxyConfig", record_check<config::ProxyConfig>());
  serve_builtin_commands(reg);
  return reg;
}

// One registry for the process, built on first use, which keeps the spec pointers held by spawned
// tasks valid. Nothing here takes a lock, so bodies and checks should be in place before commands
// are dispatched.
CommandRegistry& command_registry() {
  static CommandRegistry reg = make_command_table();
  return reg;
}

// Builds an Args with one entry for each declared argument, or stops at the first one that fails,
// in row order. Payload keys that the row doesn't declare are ignored. An omitted optional
// argument is stored as an explicit null.
std::expected<Args, std::string> read_args(const CommandSpec& spec, const shell::Payload& payload) {
  Json values = Json::object();
  // The messages are run-time format strings, so the compiler doesn't match them to their
  // arguments. Changing the placeholders in kInvalidArgs means checking this order too: key,
  // command name, reason.
  auto fail = [&](const ArgSpec& a, const std::string& reason) {
    return std::unexpected(fmt::format(fmt::runtime(kInvalidArgs), a.key, spec.name, reason));
  };
  // A command without arguments skips the loop, so it accepts whatever payload comes with it,
  // bytes included.
  for (const auto& a : spec.args) {
    // Bytes have no keys to look up, so the first declared argument fails, even if it is optional.
    if (payload.bytes) return fail(a, fmt::format(fmt::runtime(kBytesPayload), spec.name, a.key));
    const Json* v = nullptr;
    // With a payload that isn't an object, v stays null and each key counts as missing.
    // get_chat_history then fails on projectRootPath, while detect_ostrel_proxy, whose only
    // argument is optional, goes through.
    if (payload.value.is_object()) {
      auto it = payload.value.find(a.key);
      if (it != payload.value.end()) v = &*it;
    }
    if (!v) {
      if (is_optional(a.kind)) {
        values[a.key] = nullptr;
        continue;
      }
      return fail(a, fmt::format(fmt::runtime(kMissingKey), spec.name, a.key));
    }
    // Null is let through here only for optional kinds and Any. For other kinds it goes on to
    // check_kind, so a null "enabled" is reported as a wrong value and not as a missing key.
    if (v->is_null() && (is_optional(a.kind) || a.kind == ArgKind::Any)) {
      values[a.key] = nullptr;
      continue;
    }
    if (auto st = check_kind(a, *v); !st) return fail(a, st.error());
    // The JSON is stored as it came; the check above converts nothing.
    values[a.key] = *v;
  }
  return Args(std::move(values));
}

// Each path through here answers the call once. Tests run in a fixed order, arguments, then state,
// then body, so a bad payload for a command without a body is reported as bad arguments.
void run_command(const CommandSpec& spec, shell::App& app, shell::CommandCall& call) {
  auto args = read_args(spec, call.payload);
  if (!args) return call.reply.reject(args.error());
  AppState* state = nullptr;
  if (spec.uses_state) {
    // Fetched only when the row asks for it. For other commands the Invocation carries a null
    // state, which their bodies must not dereference.
    state = app.state().try_get<AppState>();
    if (!state) return call.reply.reject(fmt::format(fmt::runtime(kStateMissing), spec.name));
  }
  if (!spec.body) return call.reply.reject(fmt::format(fmt::runtime(kNotBuilt), spec.name));
  // Lives on this stack frame, together with the arguments read above. A body that starts work
  // outlasting its own return has to take copies of what that work needs.
  Invocation inv{app, state, *args, spec.name, call.window_label};
  CommandResult result;
  // A std::exception thrown by the body becomes an ordinary rejection carrying its message, so the
  // caller still gets an answer and the exception doesn't travel on into the dispatcher or the
  // spawned task.
  try {
    result = spec.body(inv);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (result) call.reply.resolve(*result);
  else call.reply.reject(std::move(result.error()));
}

// False means the name isn't registered; the call is then untouched and unanswered, and the caller
// still has to deal with it. True means the call is taken: an Inline command has been answered by
// the time this returns, while a Task command may be answered later and has had its call moved
// out, so the caller must not use it again.
bool dispatch_command(const CommandRegistry& registry, shell::App& app, shell::CommandCall& call) {
  const CommandSpec* spec = registry.find(call.name);
  if (!spec) return false;
  if (spec->mode == RunMode::Inline) {
    run_command(*spec, app, call);
    return true;
  }
  // The caller's object may be gone before the task runs, so the task needs to own the call.
  // Holding it through a shared_ptr also keeps the lambda copyable even if the call itself can
  // only be moved.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  // The spec is captured as a pointer and the app by reference, so the registry and the app both
  // have to outlive the task.
  app.runtime().spawn([spec, &app, moved] { run_command(*spec, app, *moved); });
  return true;
}

// Shorthand for the process-wide registry; the overload above takes another one, such as a small
// table made for a single purpose.
bool dispatch_command(shell::App& app, shell::CommandCall& call) { return dispatch_command(command_registry(), app, call); }

}  // namespace tv::app
