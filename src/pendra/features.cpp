/*
 * Hands one registry to each feature's serve function in turn, so that it can attach bodies to
 * names the registry already holds, then stops the program if any registration missed. A single
 * miss raises no error on the spot: the registry only remembers it, and a caller may ignore the
 * false it gets back. The check therefore has to come after the last serving call; a feature added
 * below it would go unchecked.
 */
#include "pendra/features.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "pendra/features/answer/answer.hpp"
#include "pendra/features/audio/audio.hpp"
#include "pendra/features/enhance/enhance.hpp"
#include "pendra/features/exit/exit.hpp"
#include "pendra/features/fonts/fonts.hpp"
#include "pendra/features/history/history.hpp"
#include "pendra/features/icons/icons.hpp"
#include "pendra/features/index_status/index_status.hpp"
#include "pendra/features/index_proxy/index_proxy.hpp"
#include "pendra/features/network/commands.hpp"
#include "pendra/features/memory/memory.hpp"
#include "pendra/features/context7/context7.hpp"
#include "pendra/features/preferences/preferences.hpp"
#include "pendra/features/prompts/prompts.hpp"
#include "pendra/features/request/request.hpp"
#include "pendra/features/telegram/serve.hpp"
#include "pendra/features/tool_switches/tool_switches.hpp"
#include "pendra/features/updater/updater.hpp"
#include "pendra/features/watching/watching.hpp"
#include "pendra/features/window/window.hpp"
#include "shell/stdio.hpp"
#include "utils/text/text.hpp"

namespace tv::app {

void serve_features(CommandRegistry& reg) {
  serve_request_commands(reg);
  inline_commands::serve_inline_commands(reg);
  inline_commands::serve_code_index_commands(reg);
  watching::serve_watch_commands(reg);
  ui::exiting::serve_exit_commands(reg);
  ui::main_window::serve_window_commands(reg);
  ui::serve_preference_commands(reg);
  ui::serve_font_commands(reg);
  ui::serve_prompt_commands(reg);
  ui::serve_answer_commands(reg);
  ui::serve_history_commands(reg);
  pendra::audio::serve_audio_commands(reg);
  pendra::updater::serve_update_commands(reg);
  mcp::commands::serve_mcp_commands(reg);
  pendra::memory::serve_memory_commands(reg);
  pendra::context7::serve_context7_commands(reg);
  icons::serve_icon_commands(reg);
  enhance::serve_enhance_commands(reg);
  telegram::serve_telegram_commands(reg);
  network::serve_network_commands(reg);
  index_proxy::serve_index_proxy_commands(reg);
  // Misses from `check_record` land in the same list as those from `serve`, and one start shows
  // them all. A table command that nobody served is not among them: it keeps an empty body and
  // answers that it is not built yet.
  if (!reg.unknown_names().empty()) {
    shell::write_error_text(fmt::format("pendra: served commands missing from the command table: {}\n",
                                        text::join(reg.unknown_names(), ", ")));
    std::abort();
  }
}

}  // namespace tv::app
