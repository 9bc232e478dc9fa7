/*
 * Serves the code index's settings, connection test, logs, cache, search and per-project
 * maintenance commands. A handler reads its arguments, calls a body in `commands` and turns the
 * typed result into a command answer, mostly through `answer_of`. Handlers that take a record stop
 * with its error before the body runs. The settings come from the cell in the invocation's state,
 * and both search commands are given `run_search` as the function that performs the search.
 */
#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"
#include "pendra/features/index_status/index_status.hpp"

namespace tv::app::inline_commands {

namespace ostrel = mcp::tools::ostrel;
namespace commands = mcp::tools::ostrel::commands;

namespace {

// Passes an error text on unchanged. Strings and ready JSON go out as they are; another type goes
// through `value_of`, which needs a declared record. `if constexpr` keeps that branch from being
// instantiated for the first two.
template <class T>
CommandResult answer_of(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Json>) return *result;
  else return value_of(*result);
}

// Gives the search a fixed one-argument signature, so it can be passed as a callback to the debug
// and the tool command alike.
std::expected<ostrel::SearchAnswer, std::string> run_search(const ostrel::OstrelRequest& request) {
  return ostrel::search_context(request);
}

}  // namespace

void serve_code_index_commands(CommandRegistry& reg) {
  // Captured by value in the handlers below, because they run after this function and its locals
  // are gone.
  auto path = [](Invocation& c) { return c.args.text("projectRootPath"); };

  reg.serve("get_ostrel_config",
            [](Invocation& c) -> CommandResult { return value_of(commands::get_ostrel_config(c.state->config)); });
  // The key and record type here must match the handler's `args.record` call below; change both
  // together.
  reg.check_record("save_ostrel_config", "args", record_check<commands::SaveOstrelConfigArgs>());
  reg.serve("save_ostrel_config", [](Invocation& c) -> CommandResult {
    auto args = c.args.record<commands::SaveOstrelConfigArgs>("args");
    if (!args) return std::unexpected(args.error());
    auto& cell = c.state->config;
    // The body supplies the change and this callback applies it to the shared cell and saves, so
    // `save_ostrel_config` never handles the cell itself.
    auto saved = commands::save_ostrel_config(*args, [&cell](const std::function<void(config::AppConfig&)>& change) {
      return ui::detail::change_and_save(cell, change);
    });
    return ui::detail::null_or(saved);
  });
  reg.check_record("test_ostrel_connection", "args", record_check<commands::TestOstrelArgs>());
  reg.serve("test_ostrel_connection", [](Invocation& c) -> CommandResult {
    auto args = c.args.record<commands::TestOstrelArgs>("args");
    if (!args) return std::unexpected(args.error());
    return answer_of(commands::test_ostrel_connection(*args, c.state->config));
  });
  reg.serve("read_ostrel_logs", [](Invocation&) -> CommandResult {
    auto lines = commands::read_ostrel_logs();
    if (!lines) return std::unexpected(lines.error());
    return Json(*lines);
  });
  reg.serve("clear_ostrel_cache", [](Invocation&) -> CommandResult { return answer_of(commands::clear_ostrel_cache()); });

  reg.serve("get_ostrel_project_files_status",
            [path](Invocation& c) -> CommandResult { return answer_of(commands::get_ostrel_project_files_status(path(c))); });
  reg.serve("debug_ostrel_search", [path](Invocation& c) -> CommandResult {
    return value_of(commands::debug_ostrel_search(path(c), c.args.text("query"), run_search));
  });
  reg.serve("execute_ostrel_tool", [](Invocation& c) -> CommandResult {
    return answer_of(commands::execute_ostrel_tool(c.args.text("toolName"), c.args.value("arguments"), run_search));
  });

  reg.serve("trigger_ostrel_index_update",
            [path](Invocation& c) -> CommandResult { return answer_of(commands::trigger_ostrel_index_update(path(c))); });
  reg.serve("trigger_ostrel_index_rebuild",
            [path](Invocation& c) -> CommandResult { return answer_of(commands::trigger_ostrel_index_rebuild(path(c))); });
  reg.serve("remove_ostrel_project_index",
            [path](Invocation& c) -> CommandResult { return answer_of(commands::remove_ostrel_project_index(path(c))); });
}

}  // namespace tv::app::inline_commands
