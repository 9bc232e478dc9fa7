/*
 * Answers index status queries, the folder check and the icon cache and settings commands. The
 * three icon functions wrap their namesakes in `mcp::icon` and encode the record through
 * `value_of`; the handlers then forward to these wrappers. The other handlers call the index code
 * directly with the path or folder from the arguments. A failed nested listing or an unreadable
 * cache request becomes the command's error.
 */
#include "pendra/features/index_status/index_status.hpp"

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "pendra/commands/registry.hpp"

namespace tv::app::inline_commands {

namespace ostrel = mcp::tools::ostrel;
namespace commands = mcp::tools::ostrel::commands;

Json get_icon_cache_stats() { return value_of(mcp::icon::get_icon_cache_stats()); }

Json clear_icon_cache(const ClearCacheRequest& request) { return value_of(mcp::icon::clear_icon_cache(request)); }

Json get_icon_config(const config::ConfigCell& cell) { return value_of(mcp::icon::get_icon_config(cell)); }

void serve_inline_commands(CommandRegistry& reg) {
  auto path = [](Invocation& c) { return c.args.text("projectRootPath"); };
  reg.serve("get_ostrel_index_status",
            [path](Invocation& c) -> CommandResult { return value_of(ostrel::get_project_status(path(c))); });
  // Returned without `value_of`: this body's result already converts to a command answer, as does
  // that of `check_directory_exists`.
  reg.serve("get_all_ostrel_index_status",
            [](Invocation&) -> CommandResult { return commands::get_all_ostrel_index_status(); });
  reg.serve("get_ostrel_project_with_nested", [path](Invocation& c) -> CommandResult {
    // The settings file is read on every call: the page saves patterns without a restart.
    auto listing = commands::get_ostrel_project_with_nested(
        path(c), commands::nested_exclude_patterns(config::load_standalone_config()));
    if (!listing) return std::unexpected(listing.error());
    return value_of(*listing);
  });
  reg.serve("check_directory_exists",
            [](Invocation& c) -> CommandResult { return commands::check_directory_exists(c.args.text("directoryPath")); });
  reg.serve("get_icon_cache_stats", [](Invocation&) -> CommandResult { return get_icon_cache_stats(); });
  // Names the same key and record type as the `args.record` call in the handler; the two have to
  // stay in step.
  reg.check_record("clear_icon_cache", "request", record_check<ClearCacheRequest>());
  reg.serve("clear_icon_cache", [](Invocation& c) -> CommandResult {
    auto request = c.args.record<ClearCacheRequest>("request");
    if (!request) return std::unexpected(request.error());
    // The qualification is needed: the request type comes from `mcp::icon`, so an unqualified call
    // would also find that namespace's `clear_icon_cache` by argument-dependent lookup and be
    // ambiguous.
    return inline_commands::clear_icon_cache(*request);
  });
  reg.serve("get_icon_config", [](Invocation& c) -> CommandResult { return get_icon_config(c.state->config); });
}

}  // namespace tv::app::inline_commands
