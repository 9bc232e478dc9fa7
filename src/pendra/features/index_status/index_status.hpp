// Commands of the page answered inline, on the thread that delivers the call: the code-index
// status queries, the icon cache and icon settings, and the folder check (the watch queries are
// served by pendra/features/watching); and (`serve_code_index_commands`) the code index's
// settings, management and maintenance commands, which run as tasks.
//
// The status commands answer from the index state files; the bodies live in
// mcp/tools/ostrel/commands.
#pragma once

#include <string>

#include "config/config.hpp"
#include "mcp/tools/icon/commands/commands.hpp"
#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::app::inline_commands {

using json::Json;

// A declared record as a command's answer.
template <class T>
Json value_of(const T& record) {
  return json::to_value(json::to_ordered(record));
}

// The icon search cache of this process and the workshop settings (mcp/tools/icon/commands).
using ClearCacheRequest = mcp::icon::ClearCacheRequest;
Json get_icon_cache_stats();
Json clear_icon_cache(const ClearCacheRequest& request);
Json get_icon_config(const config::ConfigCell& cell);

// Serves the commands above.
void serve_inline_commands(CommandRegistry& registry);
// Serves the code index's task commands.
void serve_code_index_commands(CommandRegistry& registry);

}  // namespace tv::app::inline_commands
