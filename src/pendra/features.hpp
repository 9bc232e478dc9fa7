// Every feature's commands, served into the page's command table. A feature that serves a name the
// table does not hold ends the program at start with the names on standard error.
#pragma once

namespace tv::app {

class CommandRegistry;

void serve_features(CommandRegistry& registry);

}  // namespace tv::app
