// The icon workshop's commands in the page's command table: search, save, preview content and
// settings; the clipboard copy and the folder pick through the desktop shell. Bodies and records
// are in mcp/tools/icon/commands.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv::app::icons {

void serve_icon_commands(CommandRegistry& reg);

}  // namespace tv::app::icons
