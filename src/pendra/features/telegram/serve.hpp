// Gives the Telegram commands of the page's table their bodies.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv::telegram {

void serve_telegram_commands(app::CommandRegistry& registry);

}  // namespace tv::telegram
