// Every feature's commands, served into the page's command table.
#pragma once

namespace tv::app {

class CommandRegistry;

void serve_features(CommandRegistry& registry);

}  // namespace tv::app
