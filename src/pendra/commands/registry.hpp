// The page's named commands: one registry of every command name with its arguments (camelCase
// keys in reading order, each of a fixed kind), whether it takes the managed `AppState`, and
// whether it runs as a task on the runtime or inline on the delivering thread.
//
// All names are registered up front; a feature serves its commands by giving the body:
//
//   auto& reg = command_registry();
//   reg.serve("set_theme", [](Invocation& c) -> CommandResult {
//     auto theme = c.args.text("theme");
//     ...; return nullptr;                      // resolves with null
//   });
//   reg.check_record("set_window_config", "windowConfig", record_check<config::WindowConfig>());
//
// Until then a command answers "命令 {} 尚未构建 (not built yet)". `dispatch_command` is the
// handler the shell calls for every call that is not a plugin call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pendra/commands/state.hpp"
#include "shell/shell.hpp"
#include "utils/json/record.hpp"

namespace tv::app {

using json::Json;

inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload = "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view kStateMissing = "state not managed for field `state` on command `{}`";
inline constexpr std::string_view kNotBuilt = "命令 {} 尚未构建 (not built yet)";

enum class ArgKind {
  Text,
  // A text naming a folder or file: one holding a NUL is refused, since the file system would
  // read it only up to the NUL ("demo\0x" as "demo").
  Path,
  OptText,
  Bool,
  OptBool,
  TextList,
  OptTextList,
  U16,
  OptU16,
  OptU16List,
  OptU32,
  OptCount,
  Any,
  Record,
  ImageList,
};
bool is_optional(ArgKind kind);

enum class RunMode { Task, Inline };

// Reads a record argument; the error is the JSON reader's message.
using RecordCheck = std::function<json::Status(const Json&)>;

template <class T>
RecordCheck record_check() {
  return [](const Json& v) -> json::Status {
    auto r = json::read_value<T>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

struct ArgDecl {
  std::string key;
  ArgKind kind;
  std::string record;  // Record: the record's name, e.g. "struct WindowConfig"
  RecordCheck check;   // Record: empty until the serving feature supplies its reader
};

// The arguments as read: every declared key, null where an optional one was not given.
class Args {
 public:
  Args() = default;
  explicit Args(Json values) : values_(std::move(values)) {}
  const Json& value(std::string_view key) const;
  bool given(std::string_view key) const { return !value(key).is_null(); }
  std::string text(std::string_view key) const { return value(key).get<std::string>(); }
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const { return value(key).get<bool>(); }
  std::optional<bool> opt_bool(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::uint64_t> opt_unsigned(std::string_view key) const;
  std::uint64_t unsigned_value(std::string_view key) const { return value(key).get<std::uint64_t>(); }
  // A record argument, read with its declared reader (already checked when one was registered).
  template <class T>
  std::expected<T, std::string> record(std::string_view key) const {
    return json::read_value<T>(value(key));
  }

 private:
  Json values_ = Json::object();
};

struct Invocation {
  shell::App& app;
  AppState* state;  // set for commands that take the managed state
  const Args& args;
  std::string_view name;
  std::string_view window_label;
};

using CommandResult = std::expected<Json, std::string>;
using CommandBody = std::function<CommandResult(Invocation&)>;

struct CommandDecl {
  std::string name;
  std::vector<ArgDecl> args;
  bool uses_state = false;
  RunMode mode = RunMode::Task;
  CommandBody body;  // empty: not built yet
};

// One row of the page's command table: name, arguments in reading order, AppState, how it runs.
struct CommandRow {
  const char* name;
  std::vector<ArgDecl> args;
  bool uses_state;
  RunMode mode;
};
// Every command of the page, in table order (table.cpp).
const std::vector<CommandRow>& command_rows();

class CommandRegistry {
 public:
  // Registers a new name; false when the name exists.
  bool add(CommandDecl decl);
  // Gives a registered command its body; false for an unknown name, which is also remembered.
  bool serve(std::string_view name, CommandBody body);
  // Supplies the reader of a record argument; false (and remembered) when there is no such
  // command or key.
  bool check_record(std::string_view name, std::string_view key, RecordCheck check);
  // What `serve` and `check_record` were given that the table does not hold: a misspelt
  // registration, which the program refuses to start with.
  const std::vector<std::string>& unknown_names() const { return unknown_; }
  const CommandDecl* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return decls_.size(); }

 private:
  std::vector<CommandDecl> decls_;  // table order
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> unknown_;
};

// The process-wide registry, holding every command of the page from first use.
CommandRegistry& command_registry();
// A fresh registry with every name of the table and no bodies.
CommandRegistry make_command_table();

// Reads the call's arguments in their declared order; the error is the whole rejection text.
std::expected<Args, std::string> read_args(const CommandDecl& decl, const shell::Payload& payload);

// Runs a matched command to its answer on the calling thread.
void run_command(const CommandDecl& decl, shell::App& app, shell::CommandCall& call);

// false: the name is unknown and the call is left unanswered for the shell.
bool dispatch_command(const CommandRegistry& registry, shell::App& app, shell::CommandCall& call);
bool dispatch_command(shell::App& app, shell::CommandCall& call);

}  // namespace tv::app
