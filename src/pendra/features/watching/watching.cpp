/*
 * Exposes the code index's watch functions as page commands, turning their failures into command
 * errors and giving null where there is no value to return. The handlers keep no state of their
 * own; the setter and the start work on the application's settings cell.
 */
#include "pendra/features/watching/watching.hpp"

#include "mcp/tools/ostrel/commands/watch.hpp"
#include "pendra/commands/registry.hpp"

namespace tv::app::watching {

namespace cmd = mcp::tools::ostrel::commands;

void serve_watch_commands(CommandRegistry& reg) {
  // Captured by copy in the handlers, which outlive this function.
  auto path = [](Invocation& c) { return c.args.text("projectRootPath"); };
  reg.serve("get_auto_index_enabled", [](Invocation&) -> CommandResult { return cmd::get_auto_index_enabled(); });
  reg.serve("set_auto_index_enabled", [](Invocation& c) -> CommandResult {
    auto& cell = c.state->config;
    // The save is handed over as a callback on the same cell, so the setter decides when to run
    // it.
    auto st = cmd::set_auto_index_enabled(c.args.boolean("enabled"), cell, [&cell] { return config::save_config(cell); });
    if (!st) return std::unexpected(st.error());
    return nullptr;
  });
  reg.serve("get_watching_projects", [](Invocation&) -> CommandResult { return cmd::get_watching_projects(); });
  reg.serve("is_project_watching", [path](Invocation& c) -> CommandResult { return cmd::is_project_watching(path(c)); });
  reg.serve("start_project_watching", [path](Invocation& c) -> CommandResult {
    auto st = cmd::start_project_watching(path(c), c.state->config);
    if (!st) return std::unexpected(st.error());
    return nullptr;
  });
  reg.serve("stop_project_watching", [path](Invocation& c) -> CommandResult {
    cmd::stop_project_watching(path(c));
    return nullptr;
  });
  reg.serve("stop_all_watching", [](Invocation&) -> CommandResult {
    cmd::stop_all_watching();
    return nullptr;
  });
}

}  // namespace tv::app::watching
