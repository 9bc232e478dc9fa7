// The page's seven watch commands, served from the code index's watcher registry: five inline
// (the switch, the watched list, one project's state, the two stops) and two as tasks (the
// switch setter, which saves the settings, and the start).
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv::app::watching {

void serve_watch_commands(CommandRegistry& registry);

}  // namespace tv::app::watching
