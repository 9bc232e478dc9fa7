/*
 * Reads and changes the theme, keep-above flag, window sizes, reply settings and shortcuts in the
 * configuration cell. Getters copy the wanted part out through the cell and build JSON from the
 * copy; setters pass a small change to change_and_save, whose outcome becomes the reply. Two
 * commands also push the keep-above flag to the main window, and one measures that window without
 * using the configuration.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pendra/features/preferences/preferences.hpp"
#include "pendra/commands/settings.hpp"
#include "utils/logger/logger.hpp"

namespace tv::ui {

using detail::change_and_save;
using detail::null_or;
using detail::to_json;

// ---- theme and window state ----

Result get_theme(config::ConfigCell& cell) {
  return cell.with([](const config::AppConfig& c) { return json::Json(c.ui_config.theme); });
}

Result set_theme(config::ConfigCell& cell, const std::string& theme) {
  // Checked before the change, so a refused theme never reaches the configuration. The match is
  // case-sensitive.
  if (theme != "light" && theme != "dark") return std::unexpected(std::string(kInvalidTheme));
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.theme = theme; }));
}

Result get_always_on_top(config::ConfigCell& cell) {
  return cell.with([](const config::AppConfig& c) { return json::Json(c.ui_config.always_on_top); });
}

// The flag is saved before the window is touched. A missing window therefore still counts as
// success, and if the window refuses, the error is returned while the saved flag stays;
// sync_window_state can apply it later.
Result set_always_on_top(config::ConfigCell& cell, shell::App& app, bool enabled) {
  if (auto st = change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.always_on_top = enabled; }); !st)
    return std::unexpected(st.error());
  auto window = app.get_window(shell::kMainWindow);
  if (!window) return nullptr;
  if (auto st = window->set_always_on_top(enabled); !st)
    return std::unexpected(fmt::format(fmt::runtime(kSetOnTopFailed), st.error()));
  TV_INFO(kUiTarget, fmt::runtime(kOnTopLog), enabled ? "true" : "false");
  return nullptr;
}

// Applies the stored flag to the window and saves nothing. The flag is copied out first, so the
// window call runs outside the access to the cell.
Result sync_window_state(config::ConfigCell& cell, shell::App& app) {
  bool on_top = cell.with([](const config::AppConfig& c) { return c.ui_config.always_on_top; });
  auto window = app.get_window(shell::kMainWindow);
  if (!window) return nullptr;
  if (auto st = window->set_always_on_top(on_top); !st)
    return std::unexpected(fmt::format(fmt::runtime(kSyncWindowFailed), st.error()));
  return nullptr;
}

// ---- window sizes ----

Result get_window_config(config::ConfigCell& cell) {
  return to_json(cell.with([](const config::AppConfig& c) { return c.ui_config.window_config; }));
}

// Replaces the whole record, whereas set_window_settings merges in just the keys it is given.
Result set_window_config(config::ConfigCell& cell, const config::WindowConfig& window) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.ui_config.window_config = window; }));
}

// The current size is derived from the mode: with fixed false and a free size of 400x600, current
// is 400x600. Both stored pairs are sent as well, so a caller can switch modes without asking
// again.
Result get_window_settings(config::ConfigCell& cell) {
  auto w = cell.with([](const config::AppConfig& c) { return c.ui_config.window_config; });
  return json::Json{{"fixed", w.fixed},
                    {"current_width", w.fixed ? w.fixed_width : w.free_width},
                    {"current_height", w.fixed ? w.fixed_height : w.free_height},
                    {"fixed_width", w.fixed_width},
                    {"fixed_height", w.fixed_height},
                    {"free_width", w.free_width},
                    {"free_height", w.free_height}};
}

namespace {
bool valid_size(double w, double h) { return config::is_valid_window_size(w, h); }

// A missing key, a value that is not a number and a non-object all read as nullopt, so callers
// treat a malformed value like an absent one.
std::optional<double> number_at(const json::Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// When both sides are given they are taken or dropped together, so a bad height also discards a
// good width. A lone side is compared with its minimum and leaves the other side as stored.
void apply_pair(const json::Json& s, const char* wkey, const char* hkey, double& w, double& h) {
  auto nw = number_at(s, wkey), nh = number_at(s, hkey);
  if (nw && nh) {
    if (valid_size(*nw, *nh)) {
      w = *nw;
      h = *nh;
    }
  } else if (nw) {
    if (*nw >= config::kMinWindowWidth) w = *nw;
  } else if (nh) {
    if (*nh >= config::kMinWindowHeight) h = *nh;
  }
}
}  // namespace

// The mode must be applied first, because plain width and height go to the pair of the mode in
// force afterwards. With free mode stored, {"fixed": true, "width": w, "height": h} writes the
// fixed pair, and since it comes last it overrides a fixed_width in the same object.
void apply_window_settings(config::WindowConfig& w, const json::Json& s) {
  if (s.is_object()) {
    if (auto it = s.find("fixed"); it != s.end() && it->is_boolean()) w.fixed = it->get<bool>();
  }
  apply_pair(s, "fixed_width", "fixed_height", w.fixed_width, w.fixed_height);
  apply_pair(s, "free_width", "free_height", w.free_width, w.free_height);
  // Unlike the named pairs, these count only together: a width without a height is ignored.
  auto width = number_at(s, "width"), height = number_at(s, "height");
  if (width && height && valid_size(*width, *height)) {
    if (w.fixed) {
      w.fixed_width = *width;
      w.fixed_height = *height;
    } else {
      w.free_width = *width;
      w.free_height = *height;
    }
  }
}

// Unusable keys are skipped silently, so success does not mean that every value was taken.
Result set_window_settings(config::ConfigCell& cell, const json::Json& settings) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { apply_window_settings(c.ui_config.window_config, settings); }));
}

// The argument selects the pair; the stored mode is neither consulted nor changed, and the "fixed"
// in the reply just echoes the argument.
Result get_window_settings_for_mode(config::ConfigCell& cell, bool fixed) {
  auto w = cell.with([](const config::AppConfig& c) { return c.ui_config.window_config; });
  return json::Json{{"width", fixed ? w.fixed_width : w.free_width},
                    {"height", fixed ? w.fixed_height : w.free_height},
                    {"fixed", fixed}};
}

// These include the minimum and maximum constants that measure_logical_size clamps to, so a caller
// can apply the same limits beforehand.
Result get_window_constraints_cmd() {
  using namespace config;
  return json::Json{{"min_width", kMinWindowWidth},
                    {"min_height", kMinWindowHeight},
                    {"max_width", kMaxWindowWidth},
                    {"max_height", kMaxWindowHeight},
                    {"default_width", kDefaultWindowWidth},
                    {"default_height", kDefaultWindowHeight},
                    {"resize_step", kResizeStep},
                    {"resize_throttle_ms", kResizeThrottleMs},
                    {"size_update_delay_ms", kSizeUpdateDelayMs},
                    {"size_check_delay_ms", kSizeCheckDelayMs},
                    {"animation_duration_ms", kAnimationDurationMs}};
}

namespace {
// Round half away from zero, then saturate into u32 (NaN counts as 0).
std::uint32_t saturate_u32(double v) {
  v = std::round(v);
  // This guard and the next must come before the cast: converting NaN, a negative or a too large
  // double to an unsigned integer is undefined behaviour.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
}  // namespace

// Keeps the raw size beside the clamped one so that adjusted() can compare them. For example, 1001
// physical pixels at scale 1.5 are 667.33, stored as 667 and then clamped. A scale of 0 does not
// trap either: the quotient is infinite or NaN, and saturate_u32 handles both.
MeasuredSize measure_logical_size(shell::PhysicalSize physical, double scale) {
  MeasuredSize m;
  m.width = saturate_u32(static_cast<double>(physical.width) / scale);
  m.height = saturate_u32(static_cast<double>(physical.height) / scale);
  m.clamped_width = std::clamp(m.width, std::uint32_t(config::kMinWindowWidth), std::uint32_t(config::kMaxWindowWidth));
  m.clamped_height = std::clamp(m.height, std::uint32_t(config::kMinWindowHeight), std::uint32_t(config::kMaxWindowHeight));
  return m;
}

Result get_current_window_size(shell::App& app) {
  auto window = app.get_window(shell::kMainWindow);
  if (!window) return std::unexpected(std::string(kNoWindowSize));
  // Only a definite "minimized" stops the measurement; if the query itself fails, the code goes on
  // and measures.
  if (auto minimized = window->is_minimized(); minimized && *minimized)
    return std::unexpected(std::string(kWindowMinimized));
  auto inner = window->inner_size();
  if (!inner) return std::unexpected(std::string(kNoWindowSize));
  auto scale = window->scale_factor();
  // Without a known scale factor, physical pixels are taken as logical ones.
  auto m = measure_logical_size(*inner, scale ? *scale : 1.0);
  if (m.adjusted())
    TV_INFO(kUiTarget, fmt::runtime(kSizeAdjustedLog), m.width, m.height, m.clamped_width, m.clamped_height);
  return json::Json{{"width", m.clamped_width}, {"height", m.clamped_height}};
}

// ---- reply ----

Result get_reply_config(config::ConfigCell& cell) {
  return to_json(cell.with([](const config::AppConfig& c) { return c.reply_config; }));
}
Result set_reply_config(config::ConfigCell& cell, const config::ReplyConfig& reply) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.reply_config = reply; }));
}

// ---- shortcuts ----

Result get_shortcut_config(config::ConfigCell& cell) {
  return to_json(cell.with([](const config::AppConfig& c) { return c.shortcut_config; }));
}
// Assignment by key adds a binding for an id not yet stored and overwrites an existing one, so an
// unknown id is not an error.
Result update_shortcut_binding(config::ConfigCell& cell, const std::string& shortcut_id,
                               const config::ShortcutBinding& binding) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.shortcut_config.shortcuts[shortcut_id] = binding; }));
}
// Replaces the whole shortcut record, so bindings added under other ids go too unless the defaults
// contain them.
Result reset_shortcuts_to_default(config::ConfigCell& cell) {
  return null_or(change_and_save(cell, [&](config::AppConfig& c) { c.shortcut_config = config::default_shortcut_config(); }));
}

}  // namespace tv::ui
