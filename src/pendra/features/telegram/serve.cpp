/*
 * Registers a handler for each Telegram command name. A handler builds its dependencies anew from
 * the invocation at each call, takes its arguments out by their camelCase keys and passes both to
 * the command function, whose result it returns unchanged.
 */
#include "pendra/features/telegram/serve.hpp"

#include "pendra/commands/registry.hpp"
#include "pendra/features/telegram/commands.hpp"

namespace tv::telegram {

namespace {

using app::CommandResult;
using app::Invocation;

// The state may be missing (detection does not take it): the commands then use the defaults.
CommandDeps deps_for(Invocation& c) {
  app::AppState* state = c.state != nullptr ? c.state : c.app.state().try_get<app::AppState>();
  shell::App* app = &c.app;  // the application outlives every command and thread it starts
  // Captures the pointer by value, because this lambda outlives the function and a reference to
  // the local would dangle.
  auto emit = [app](std::string_view event, const json::Json& payload) { return app->emit(event, payload); };
  if (state == nullptr) {
    // One cell shared by all calls that find no state; being static, it outlives the returned deps
    // whatever they keep of it.
    static config::ConfigCell defaults;
    return default_command_deps(defaults, emit);
  }
  return default_command_deps(state->config, emit);
}

}  // namespace

void serve_telegram_commands(app::CommandRegistry& reg) {
  reg.serve("get_telegram_config", [](Invocation& c) -> CommandResult { return get_telegram_config(deps_for(c)); });
  reg.serve("set_telegram_config", [](Invocation& c) -> CommandResult {
    return set_telegram_config(deps_for(c), c.args.value("telegramConfig"));
  });
  reg.serve("test_telegram_connection_cmd", [](Invocation& c) -> CommandResult {
    return test_telegram_connection_cmd(deps_for(c), c.args.text("botToken"), c.args.text("chatId"));
  });
  reg.serve("auto_get_chat_id", [](Invocation& c) -> CommandResult { return auto_get_chat_id(deps_for(c), c.args.text("botToken")); });
  reg.serve("start_telegram_sync", [](Invocation& c) -> CommandResult {
    return start_telegram_sync(deps_for(c), c.args.text("message"), c.args.texts("predefinedOptions"), c.args.boolean("isMarkdown"));
  });
}

}  // namespace tv::telegram
