// pendra: the desktop program (settings application, popup, icon picker).
#include <csignal>

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "utils/logger/logger.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  tv::log::auto_init_logger(args);
  tv::app::set_program_args(args);
  return tv::app::run_cli(args, tv::app::default_cli_env());
}
