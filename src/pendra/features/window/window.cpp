/*
 * Keeps the main window's size, limits and always-on-top flag in line with the settings. A page
 * request goes into the settings, is saved and is then applied to the window; at startup the
 * settings are loaded from storage and applied before the exit handlers are installed. Page
 * commands report a failed size or limit call, while startup logs it and carries on. A main window
 * that does not exist counts as success throughout.
 */
#include "pendra/features/window/window.hpp"

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "config/config.hpp"
#include "config/window.hpp"
#include "utils/logger/logger.hpp"

namespace tv::ui::main_window {

namespace {

// `text` is a format chosen at run time, so it needs fmt::runtime and should hold at most one
// placeholder, filled by `why`.
Status fail(std::string_view text, const std::string& why) {
  return std::unexpected(fmt::format(fmt::runtime(text), why));
}

}  // namespace

// Built on the first call and shared by later ones; the returned reference stays valid until the
// program ends.
const json::RecordDesc<WindowSizeUpdate>& WindowSizeUpdate::record() {
  static const json::RecordDesc<WindowSizeUpdate> d{"struct WindowSizeUpdate",
                                                    {
                                                        json::required("width", &WindowSizeUpdate::width),
                                                        json::required("height", &WindowSizeUpdate::height),
                                                        json::required("fixed", &WindowSizeUpdate::fixed),
                                                    }};
  return d;
}

// Sizes and limits sent to the window go through this saturation, while the settings keep the
// doubles as they were received.
shell::LogicalSize window_size(double width, double height) {
  return {config::saturate_extent(width), config::saturate_extent(height)};
}

// Settings first, window last. If saving fails, the new values remain in memory but the window is
// untouched; if a window call fails, the settings are already saved and earlier window calls stay
// in effect.
Status update_window_size(app::AppState& state, shell::App& app, const WindowSizeUpdate& update) {
  using namespace config;
  const double w = update.width, h = update.height;
  const bool fixed = update.fixed;
  state.config.with([&](config::AppConfig& c) {
    auto& wc = c.ui_config.window_config;
    wc.fixed = fixed;
    // A fixed size is expressed as equal limits: 800 x 600 sets both minimum and maximum to 800 x
    // 600. Each mode writes only its own remembered size, so the free size survives a spell in
    // fixed mode and the reverse.
    if (fixed) {
      wc.fixed_width = w;
      wc.fixed_height = h;
      wc.min_width = wc.max_width = w;
      wc.min_height = wc.max_height = h;
      wc.auto_resize = false;
    } else {
      wc.free_width = w;
      wc.free_height = h;
      wc.min_width = kMinWindowWidth;
      wc.min_height = kMinWindowHeight;
      wc.max_width = kMaxWindowWidth;
      wc.max_height = kMaxWindowHeight;
      wc.auto_resize = true;
    }
  });
  if (auto saved = config::save_config(state.config); !saved) return fail(kSaveFailed, saved.error());
  const bool on_top = state.config.with([](const config::AppConfig& c) { return c.ui_config.always_on_top; });

  auto main = exiting::get_main_window(app);
  if (!main) return {};
  const auto size = window_size(w, h);
  // The order differs by mode. Fixed sets the size and then closes the limits around it; free
  // first lifts the equal limits an earlier fixed mode may have left, so that they cannot hold
  // back the new size.
  if (fixed) {
    if (auto s = main->set_size(size); !s) return fail(kSetSizeFailed, s.error());
    if (auto s = main->set_min_size(size); !s) return fail(kSetMinSizeFailed, s.error());
    if (auto s = main->set_max_size(size); !s) return fail(kSetMaxSizeFailed, s.error());
    TV_DEBUG(kWindowTarget, fmt::runtime(kFixedSizeLog), w, h);
  } else {
    if (auto s = main->set_min_size(window_size(kMinWindowWidth, kMinWindowHeight)); !s)
      return fail(kSetMinSizeFailed, s.error());
    if (auto s = main->set_max_size(window_size(kMaxWindowWidth, kMaxWindowHeight)); !s)
      return fail(kSetMaxSizeFailed, s.error());
    if (auto s = main->set_size(size); !s) return fail(kSetSizeFailed, s.error());
    TV_DEBUG(kWindowTarget, fmt::runtime(kFreeSizeLog), w, h);
  }
  // Failure here only warns, since the size has already been applied.
  if (auto s = main->set_always_on_top(on_top); s) TV_DEBUG(kWindowTarget, fmt::runtime(kOnTopReappliedLog), on_top);
  else TV_WARN(kWindowTarget, fmt::runtime(kOnTopReapplyFailed), s.error());
  return {};
}

Status apply_window_constraints(app::AppState& state, shell::App& app) {
  // Both values are copied out in one access, so they belong together and the window calls run
  // outside it.
  const auto [wc, on_top] = state.config.with([](const config::AppConfig& c) {
    return std::pair{c.ui_config.window_config, c.ui_config.always_on_top};
  });
  auto main = exiting::get_main_window(app);
  if (!main) return {};
  if (auto s = main->set_min_size(window_size(wc.min_width, wc.min_height)); !s) return fail(kSetMinSizeFailed, s.error());
  if (auto s = main->set_max_size(window_size(wc.max_width, wc.max_height)); !s) return fail(kSetMaxSizeFailed, s.error());
  // Takes the minimum width and the middle height: limits of 400 and 1000 give 200 + 500 = 700.
  // Fixed mode stores false here, so its size is left alone.
  if (wc.auto_resize) {
    // Halved each before adding, so two huge limits cannot overflow to infinity on their own.
    const double height = wc.min_height * 0.5 + wc.max_height * 0.5;
    if (auto s = main->set_size(window_size(wc.min_width, height)); !s) return fail(kSetSizeFailed, s.error());
  }
  if (auto s = main->set_always_on_top(on_top); !s) TV_WARN(kWindowTarget, fmt::runtime(kConstraintsOnTopFailed), s.error());
  return {};
}

// Replaces what the cell holds with the stored settings before reading it. Only a failed load is
// returned, and then the window is not touched; each window step is tried even when the one before
// it failed.
Status apply_window_settings(app::AppState& state, shell::App& app) {
  if (auto loaded = config::load_config(state.config); !loaded) return loaded;
  const auto [on_top, wc] = state.config.with([](const config::AppConfig& c) {
    return std::pair{c.ui_config.always_on_top, c.ui_config.window_config};
  });
  auto main = exiting::get_main_window(app);
  if (!main) return {};
  if (auto s = main->set_always_on_top(on_top); s) TV_INFO(kStorageTarget, fmt::runtime(kOnTopSetLog), on_top);
  else TV_WARN(kStorageTarget, fmt::runtime(kSetOnTopFailed), s.error());
  if (auto s = main->set_min_size(window_size(wc.min_width, wc.min_height)); !s)
    TV_WARN(kStorageTarget, fmt::runtime(kSetMinSizeFailed), s.error());
  if (auto s = main->set_max_size(window_size(wc.max_width, wc.max_height)); !s)
    TV_WARN(kStorageTarget, fmt::runtime(kSetMaxSizeFailed), s.error());
  (void)main->set_size(wc.fixed ? window_size(wc.fixed_width, wc.fixed_height) : window_size(wc.free_width, wc.free_height));
  return {};
}

// Needs an AppState already registered with the app. Neither failed settings nor failed audio
// stops the sequence, so the exit handlers are installed in both cases. An empty `init_audio` hook
// is skipped.
void setup_application(shell::App& app, const SetupHooks& hooks) {
  auto& state = app.state().get<app::AppState>();
  if (auto applied = apply_window_settings(state, app); !applied)
    TV_WARN(kSetupTarget, fmt::runtime(kLoadFailed), applied.error());
  if (hooks.init_audio)
    if (auto audio = hooks.init_audio(); !audio) TV_WARN(kSetupTarget, fmt::runtime(kAudioInitFailed), audio.error());
  exiting::setup_exit_handlers(app, hooks.clock);
}

void serve_window_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  // The check is registered under the same command and argument names that the handler reads, so
  // the names must change together.
  reg.check_record("update_window_size", "sizeUpdate", app::record_check<WindowSizeUpdate>());
  reg.serve("update_window_size", [](Invocation& c) -> CommandResult {
    auto update = c.args.record<WindowSizeUpdate>("sizeUpdate");
    if (!update) return std::unexpected(update.error());
    if (auto s = update_window_size(*c.state, c.app, *update); !s) return std::unexpected(s.error());
    return nullptr;
  });
  reg.serve("apply_window_constraints", [](Invocation& c) -> CommandResult {
    if (auto s = apply_window_constraints(*c.state, c.app); !s) return std::unexpected(s.error());
    return nullptr;
  });
}

}  // namespace tv::ui::main_window
