// Test-only stand-in for pendra's popup run: no window. It reads the process arguments into a
// launch mode as pendra does, guards the standard streams, and hands the answer in $TV_DRIVER_RESPONSE to
// send_mcp_response through the command dispatch, as the page does; then it ends like exit_app
// (status 0), or with status 3 and the rejection text on standard error.
#include <csignal>
#include <cstdlib>
#include <future>

#include "pendra/cli.hpp"
#include "pendra/features/request/request.hpp"
#include "pendra/commands/registry.hpp"
#include "shell/fake.hpp"
#include "shell/stdio.hpp"
#include "pendra/features/answer/answer.hpp"
#include "pendra/features/fonts/fonts.hpp"
#include "pendra/features/history/history.hpp"
#include "pendra/features/preferences/preferences.hpp"
#include "pendra/features/prompts/prompts.hpp"

namespace {

int answer_as_the_page(const tv::app::LaunchMode& mode) {
  auto& registry = tv::app::command_registry();
  tv::app::serve_request_commands(registry);
  tv::ui::serve_preference_commands(registry);
  tv::ui::serve_font_commands(registry);
  tv::ui::serve_prompt_commands(registry);
  tv::ui::serve_answer_commands(registry);
  tv::ui::serve_history_commands(registry);

  tv::shell::FakeApp app;
  app.state().manage(std::make_shared<tv::app::AppState>(mode));
  const char* text = std::getenv("TV_DRIVER_RESPONSE");
  auto response = tv::json::parse(text ? text : "null");
  if (!response) {
    tv::shell::write_error_text("bad TV_DRIVER_RESPONSE\n");
    return 4;
  }
  int sends = std::getenv("TV_DRIVER_SENDS") ? std::atoi(std::getenv("TV_DRIVER_SENDS")) : 1;
  int status = 0;
  for (int i = 0; i < sends; ++i) {
    std::promise<std::pair<bool, std::string>> answer;
    tv::shell::CommandCall call;
    call.name = "send_mcp_response";
    call.payload.value = tv::json::Json{{"response", *response}};
    call.window_label = "main";
    call.reply = tv::shell::Reply([&](bool ok, std::string t) { answer.set_value({ok, std::move(t)}); });
    tv::app::dispatch_command(registry, app, call);
    auto [ok, reply] = answer.get_future().get();
    if (!ok) {
      tv::shell::write_error_text(reply + "\n");
      status = 3;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  tv::shell::install_stdio_guard();
  int status = 0;
  auto env = tv::app::default_cli_env([&status](const tv::app::LaunchMode& mode) { status = answer_as_the_page(mode); });
  if (int cli = tv::app::run_cli(args, env); cli != 0) return cli;
  return status;
}
