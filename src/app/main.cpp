// pendra: the desktop program (settings application, popup, icon picker).
#include <csignal>

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "app/inline/inline.hpp"
#include "mcp/commands/commands.hpp"
#include "ui/exit/exit.hpp"
#include "ui/window/window.hpp"
#include "ui/commands.hpp"
#include "utils/logger/logger.hpp"

// Fills the shared command registry from each command group, then hands control to run_cli, whose
// result becomes the exit status. Logging and the program arguments are set up first, and
// registration finishes before run_cli starts.
int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  tv::log::auto_init_logger(args);
  tv::app::set_program_args(args);
  auto& commands = tv::app::command_registry();
  tv::app::inline_commands::serve_inline_commands(commands);
  tv::ui::exiting::serve_exit_commands(commands);
  tv::ui::main_window::serve_window_commands(commands);
  tv::ui::main_window::install_setup_hook();
  tv::ui::serve_ui_commands(commands);
  tv::mcp::commands::serve_mcp_commands(commands);
  return tv::app::run_cli(args, tv::app::default_cli_env());
}
