/*
 * Carries out the sound commands on whatever AudioDeps hands in, so none of them reaches for the
 * process-wide table or controller itself. Reads go through the settings cell's with, changes
 * through deps.change_and_save, and failures come back as text. A notification sound plays in the
 * background and its failure is only logged, while the sound test plays in the calling thread and
 * returns the failure.
 */
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "pendra/features/audio/audio.hpp"
#include "utils/logger/logger.hpp"

namespace tv::pendra::audio {

namespace {

// Copies app_dir but keeps only a reference to the table and a pointer to the controller, so both
// must outlive any task that holds the context.
PlayContext context_of(const AudioDeps& deps) { return PlayContext{deps.assets, deps.controller, deps.app_dir}; }

json::Json assets_json(const std::vector<AudioAsset>& assets) {
  json::Json out = json::Json::array();
  for (const auto& a : assets) out.push_back({{"id", a.id}, {"name", a.name}, {"filename", a.filename}});
  return out;
}

Result null_or(const Status& st) {
  if (!st) return std::unexpected(st.error());
  return nullptr;
}

}  // namespace

Status change_and_save_config(config::ConfigCell& cell, const ConfigChange& change) {
  static std::mutex serial;
  std::lock_guard lock(serial);
  return config::update_and_save(cell, change);
}

Result get_audio_notification_enabled(AudioDeps& deps) {
  return deps.config->with([](const config::AppConfig& c) { return json::Json(c.audio_config.notification_enabled); });
}

Result get_audio_url(AudioDeps& deps) {
  return deps.config->with([](const config::AppConfig& c) { return json::Json(c.audio_config.custom_url); });
}

Result set_audio_notification_enabled(AudioDeps& deps, bool enabled) {
  if (enabled) {
    // A sound file must exist before the switch is on, so the first popup can play at once.
    auto first = deps.assets.first();
    // The first table sound is checked even when a custom sound is set. A failure returns before
    // the save, so the stored switch keeps its old value; switching off skips the check.
    if (!first) return std::unexpected(fmt::format(fmt::runtime(kPrepareFailed), kNoAssets));
    if (auto path = deps.assets.prepare_sound_file(deps.app_dir, first->id); !path)
      return std::unexpected(fmt::format(fmt::runtime(kPrepareFailed), path.error()));
  }
  return null_or(deps.change_and_save(*deps.config, [&](config::AppConfig& c) { c.audio_config.notification_enabled = enabled; }));
}

Result set_audio_url(AudioDeps& deps, const std::string& url) {
  return null_or(deps.change_and_save(*deps.config, [&](config::AppConfig& c) { c.audio_config.custom_url = url; }));
}

Result play_notification_sound(AudioDeps& deps) {
  // Both values are copied out in one call, so they belong together and playback needs no further
  // access to the settings.
  auto [enabled, url] = deps.config->with([](const config::AppConfig& c) {
    return std::pair{c.audio_config.notification_enabled, c.audio_config.custom_url};
  });
  if (!enabled) return nullptr;
  // The task owns its context and text, because this call returns without waiting for the sound.
  auto task = [ctx = context_of(deps), url = std::move(url)] {
    if (auto st = play_sound(ctx, url); !st) TV_WARN(kAudioTarget, fmt::runtime(kPlayFailedLog), st.error());
  };
  if (deps.spawn) deps.spawn(std::move(task));
  else std::thread(std::move(task)).detach();
  return nullptr;
}

Result test_audio_sound(AudioDeps& deps) {
  auto url = deps.config->with([](const config::AppConfig& c) { return c.audio_config.custom_url; });
  if (auto st = play_sound(context_of(deps), url); !st) return std::unexpected(fmt::format(fmt::runtime(kTestFailed), st.error()));
  return nullptr;
}

Result stop_audio_sound(AudioDeps& deps) {
  // Without a controller there is nothing to signal, and the command still succeeds.
  if (deps.controller) deps.controller->stop();
  return nullptr;
}

Result get_available_audio_assets(AudioDeps& deps) { return assets_json(deps.assets.list_audio_assets()); }

Result refresh_audio_assets(AudioDeps& deps) {
  auto list = deps.assets.refresh_audio_assets();
  if (!list) return std::unexpected(list.error());
  return assets_json(*list);
}

}  // namespace tv::pendra::audio
