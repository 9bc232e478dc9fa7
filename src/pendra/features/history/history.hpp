// The popup history commands of the page (`add_narv_history`, `get_narv_history`,
// `clear_narv_history`): the page records each answered request in the project's history file.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui {

void serve_history_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
