// pendra: the desktop program (settings application, popup, icon picker).
#include <csignal>

#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "pendra/cli.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features.hpp"
#include "pendra/features/audio/audio.hpp"
#include "pendra/features/window/window.hpp"
#include "pendra/features/telegram/headless.hpp"
#include "pendra/launch.hpp"
#include "shell/restart.hpp"
#include "shell/stdio.hpp"
#include "utils/logger/logger.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything can move or replace the program: the restart runs what stands at this path.
  tv::shell::remember_launch(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  tv::log::auto_init_logger(args);

  auto open_window = [](const tv::app::LaunchMode& mode) {
    // The page's debug search watches its project as the sou tool does.
    tv::mcp::tools::ostrel::watcher::install_watch_hook();
    tv::app::serve_features(tv::app::command_registry());
    tv::ui::main_window::SetupHooks hooks;
    hooks.init_audio = tv::pendra::audio::init_audio;
    tv::app::run_app(mode, [hooks](tv::shell::App& app) {
      // Before the page can send its first command.
      tv::pendra::audio::manage_audio(app.state());
      tv::ui::main_window::setup_application(app, hooks);
    });
  };
  tv::app::CliEnv env = tv::app::default_cli_env(open_window);
  // A hidden popup is answered from the Telegram chat alone, printing through the answer writer.
  auto deps = tv::telegram::default_headless_deps([](std::string_view line) { return tv::shell::write_answer(line); });
  env.telegram_answer = [deps](const std::string& file, const tv::config::AppConfig& settings) {
    return tv::telegram::handle_telegram_mcp_request(file, settings, deps);
  };
  env.telegram_cli_answer = [deps](const tv::mcp::PopupRequest& request, const tv::config::AppConfig& settings) {
    return tv::telegram::handle_telegram_request(request, settings, deps);
  };
  return tv::app::run_cli(args, env);
}
