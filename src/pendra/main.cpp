// pendra: the desktop program (settings application, popup, icon picker).
#include <csignal>

#include "pendra/cli.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features.hpp"
#include "pendra/features/request/request.hpp"
#include "pendra/features/window/window.hpp"
#include "utils/logger/logger.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  tv::log::auto_init_logger(args);
  tv::app::set_program_args(args);
  tv::app::serve_features(tv::app::command_registry());
  tv::ui::main_window::install_setup_hook();
  return tv::app::run_cli(args, tv::app::default_cli_env());
}
