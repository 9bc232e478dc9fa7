// The two sound settings the page reads at every start, served from the settings file. The
// other sound commands (playing, testing, stopping and changing these settings) are served once
// playback is part of pendra's command table.
#include "pendra/commands/registry.hpp"
#include "pendra/features/audio/audio.hpp"

namespace tv::pendra::audio {

void serve_audio_setting_commands(app::CommandRegistry& reg) {
  reg.serve("get_audio_notification_enabled", [](app::Invocation& c) -> app::CommandResult {
    return c.state->config.with([](const config::AppConfig& a) { return json::Json(a.audio_config.notification_enabled); });
  });
  reg.serve("get_audio_url", [](app::Invocation& c) -> app::CommandResult {
    return c.state->config.with([](const config::AppConfig& a) { return json::Json(a.audio_config.custom_url); });
  });
}

}  // namespace tv::pendra::audio
