/*
 * Connects the sound commands to the running application. A call to a row builds a fresh AudioDeps
 * from its Invocation and runs the command function with it, so nothing is kept between calls
 * except the process-wide table, the registered controller and the settings.
 */
#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"
#include "pendra/features/audio/audio.hpp"

namespace tv::pendra::audio {

namespace {

using app::CommandResult;
using app::Invocation;

// Settings commands share one serial lock across change and save, so saves land in order.
Status save_change(config::ConfigCell& cell, const std::function<void(config::AppConfig&)>& change) {
  return ui::detail::change_and_save(cell, change);
}

AudioDeps deps_of(Invocation& c) {
  shell::App& app = c.app;
  // config is null when the invocation carries no state. The controller is null unless
  // manage_audio has registered one; sounds then play to their end and a stop does nothing.
  return AudioDeps{c.state ? &c.state->config : nullptr,
                   audio_assets(),
                   app.state().try_get<AudioController>(),
                   save_change,
                   app_config_dir,
                   [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); }};
}

template <class F>
app::CommandBody body(F f) {
  // The row keeps a copy of f, but d lives only for this call, so a command that plays in the
  // background must copy what it needs.
  return [f](Invocation& c) -> CommandResult {
    auto d = deps_of(c);
    return f(d, c);
  };
}

}  // namespace

void serve_audio_commands(app::CommandRegistry& reg) {
  reg.serve("get_audio_notification_enabled", body([](AudioDeps& d, Invocation&) { return get_audio_notification_enabled(d); }));
  reg.serve("set_audio_notification_enabled",
            body([](AudioDeps& d, Invocation& c) { return set_audio_notification_enabled(d, c.args.boolean("enabled")); }));
  reg.serve("get_audio_url", body([](AudioDeps& d, Invocation&) { return get_audio_url(d); }));
  reg.serve("set_audio_url", body([](AudioDeps& d, Invocation& c) { return set_audio_url(d, c.args.text("url")); }));
  reg.serve("play_notification_sound", body([](AudioDeps& d, Invocation&) { return play_notification_sound(d); }));
  reg.serve("test_audio_sound", body([](AudioDeps& d, Invocation&) { return test_audio_sound(d); }));
  reg.serve("stop_audio_sound", body([](AudioDeps& d, Invocation&) { return stop_audio_sound(d); }));
  reg.serve("get_available_audio_assets", body([](AudioDeps& d, Invocation&) { return get_available_audio_assets(d); }));
  reg.serve("refresh_audio_assets", body([](AudioDeps& d, Invocation&) { return refresh_audio_assets(d); }));
}

void manage_audio(shell::ManagedState& state) { state.manage(std::make_shared<AudioController>()); }

// With an empty table the default sound and switching notifications on fail with kNoAssets, so the
// fill has to come before them.
Status init_audio() { return audio_assets().init_audio_assets(); }

}  // namespace tv::pendra::audio
