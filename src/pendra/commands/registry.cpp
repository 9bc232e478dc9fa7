/*
 * Keeps the table of commands the front end can call and runs them. make_command_table fills it
 * from command_rows with empty bodies, and serve attaches the bodies later. A call enters through
 * dispatch_command, which finds the declaration and runs it inline or as a spawned task;
 * run_command then checks the payload with read_args, invokes the body and answers through the
 * call's reply. Argument checks come before the body, so a body sees values that already match
 * their declared kinds.
 */
#include "pendra/commands/registry.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "contract/popup/popup.hpp"

namespace tv::app {

// A new optional kind has to be listed here, since the default treats it as required. Any is not
// in the list: its key must be present, though read_args accepts null for it.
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

const Json& Args::value(std::string_view key) const {
  // Static so that a reference to it can be returned; a missing key therefore reads just like a
  // null value.
  static const Json null_value;
  auto it = values_.find(key);
  return it == values_.end() ? null_value : *it;
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  // get throws if the value has another type, for instance when a body asks for text under a key
  // declared as a number. run_command catches that and rejects the call.
  return v.get<std::string>();
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}
std::vector<std::string> Args::texts(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return {};
  return v.get<std::vector<std::string>>();
}
std::optional<std::uint64_t> Args::opt_unsigned(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

// Refuses a second declaration of the same name and keeps the first.
bool CommandRegistry::add(CommandDecl decl) {
  if (index_.contains(decl.name)) return false;
  // The size before push_back is the position the new entry will take, so the index must be
  // written first.
  index_.emplace(decl.name, decls_.size());
  decls_.push_back(std::move(decl));
  return true;
}
// Attaches a body to a declared command; serving the same name again replaces it. An undeclared
// name is noted in unknown_ as well as reported by the result, so a mistyped name leaves a trace
// even when the caller ignores the return value.
bool CommandRegistry::serve(std::string_view name, CommandBody body) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) {
    unknown_.emplace_back(name);
    return false;
  }
  decls_[it->second].body = std::move(body);
  return true;
}
// Succeeds just for an argument declared as a Record; a wrong command, a wrong key or another kind
// is noted in unknown_ as "command.key".
bool CommandRegistry::check_record(std::string_view name, std::string_view key, RecordCheck check) {
  auto it = index_.find(std::string(name));
  if (it != index_.end())
    for (auto& a : decls_[it->second].args)
      if (a.key == key && a.kind == ArgKind::Record) {
        a.check = std::move(check);
        return true;
      }
  unknown_.push_back(fmt::format("{}.{}", name, key));
  return false;
}
// The pointer leads into the registry's own storage, so the registry has to outlive its use,
// including use by a spawned task.
const CommandDecl* CommandRegistry::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &decls_[it->second];
}
std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& s : decls_) out.push_back(s.name);
  return out;
}

namespace {

// Tests a value by reading it as the type behind its kind and throwing the result away; what
// counts is the reader's error text. Null for an optional kind does not get this far, as read_args
// settles it first.
json::Status check_kind(const ArgDecl& a, const Json& v) {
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
    case ArgKind::Path: {
      auto text = json::read_value<std::string>(v);
      if (!text) return std::unexpected(text.error());
      // A NUL would end the path early in system calls that take C strings, so such text is
      // refused here.
      if (text->find('\0') != std::string::npos) return std::unexpected(fmt::format("路径包含非法字符 '\\0': {}", *text));
      return {};
    }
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
      return {};
    case ArgKind::ImageList:
      return as(std::vector<mcp::ImageAttachment>{});
    case ArgKind::Record:
      // An attached check decides alone. Without one, an object or array of whatever shape passes,
      // and its contents are left to the body.
      if (a.check) return a.check(v);
      if (v.is_object() || v.is_array()) return {};
      {
        std::string text = json::to_compact(v);
        // A reader over the value's own text is made just to word the error as the other kinds do,
        // naming the expected record.
        json::Reader r(text, false);
        return std::unexpected(r.invalid_type(a.record));
      }
  }
  return {};
}

}  // namespace

CommandRegistry make_command_table() {
  CommandRegistry reg;
  for (const auto& row : command_rows()) reg.add(CommandDecl{row.name, row.args, row.uses_state, row.mode, {}});
  // Records whose readers exist already.
  reg.check_record("set_window_config", "windowConfig", record_check<config::WindowConfig>());
  reg.check_record("set_reply_config", "replyConfig", record_check<config::ReplyConfig>());
  reg.check_record("add_custom_prompt", "prompt", record_check<config::CustomPrompt>());
  reg.check_record("update_custom_prompt", "prompt", record_check<config::CustomPrompt>());
  reg.check_record("update_shortcut_binding", "binding", record_check<config::ShortcutBinding>());
  reg.check_record("set_telegram_config", "telegramConfig", record_check<config::TelegramConfig>());
  reg.check_record("set_proxy_config", "proxyConfig", record_check<config::ProxyConfig>());
  return reg;
}

CommandRegistry& command_registry() {
  // One table for the process, built on first use and returned as mutable so that bodies can be
  // attached to it.
  static CommandRegistry reg = make_command_table();
  return reg;
}

// Builds an object holding each declared key, with null for optional ones not sent; payload keys
// that were not declared are dropped. The first bad argument, in declaration order, ends the
// reading.
std::expected<Args, std::string> read_args(const CommandDecl& decl, const shell::Payload& payload) {
  Json values = Json::object();
  auto fail = [&](const ArgDecl& a, const std::string& reason) {
    return std::unexpected(fmt::format(fmt::runtime(kInvalidArgs), a.key, decl.name, reason));
  };
  for (const auto& a : decl.args) {
    // Tested inside the loop, so a command without arguments accepts a byte payload.
    if (payload.bytes) return fail(a, fmt::format(fmt::runtime(kBytesPayload), decl.name, a.key));
    const Json* v = nullptr;
    // A payload that is not an object is treated as if it had no keys: optional arguments become
    // null and the first required one is reported missing.
    if (payload.value.is_object()) {
      auto it = payload.value.find(a.key);
      if (it != payload.value.end()) v = &*it;
    }
    if (!v) {
      if (is_optional(a.kind)) {
        values[a.key] = nullptr;
        continue;
      }
      return fail(a, fmt::format(fmt::runtime(kMissingKey), decl.name, a.key));
    }
    // Null for a required kind other than Any goes on to check_kind, which words the refusal.
    if (v->is_null() && (is_optional(a.kind) || a.kind == ArgKind::Any)) {
      values[a.key] = nullptr;
      continue;
    }
    if (auto st = check_kind(a, *v); !st) return fail(a, st.error());
    values[a.key] = *v;
  }
  return Args(std::move(values));
}

// Replies once on each path. Bad arguments are reported before a missing state, and that before a
// missing body.
void run_command(const CommandDecl& decl, shell::App& app, shell::CommandCall& call) {
  auto args = read_args(decl, call.payload);
  if (!args) return call.reply.reject(args.error());
  AppState* state = nullptr;
  if (decl.uses_state) {
    state = app.state().try_get<AppState>();
    if (!state) return call.reply.reject(fmt::format(fmt::runtime(kStateMissing), decl.name));
  }
  if (!decl.body) return call.reply.reject(fmt::format(fmt::runtime(kNotBuilt), decl.name));
  Invocation inv{app, state, *args, decl.name, call.window_label};
  CommandResult result;
  // Turns a standard exception from the body, or from an Args getter it calls, into an ordinary
  // rejection, so the caller still gets a reply.
  try {
    result = decl.body(inv);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (result) call.reply.resolve(*result);
  else call.reply.reject(std::move(result.error()));
}

// False means the name is unknown and leaves the call untouched, so the caller can still answer
// it. After true, a call that was not inline has been moved from.
bool dispatch_command(const CommandRegistry& registry, shell::App& app, shell::CommandCall& call) {
  const CommandDecl* decl = registry.find(call.name);
  if (!decl) return false;
  if (decl->mode == RunMode::Inline) {
    run_command(*decl, app, call);
    return true;
  }
  // The task may run after this function has returned, so it needs its own hold on the call. The
  // declaration and the app are captured by address and must outlive the task.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  app.runtime().spawn([decl, &app, moved] { run_command(*decl, app, *moved); });
  return true;
}

bool dispatch_command(shell::App& app, shell::CommandCall& call) { return dispatch_command(command_registry(), app, call); }

}  // namespace tv::app
