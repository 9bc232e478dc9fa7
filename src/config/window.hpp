// Window size limits of pendra, in logical pixels unless named otherwise: the one source for the
// stored settings' defaults, the window declaration, the preference commands and (through
// `get_window_constraints_cmd`) the page. The free-mode limits double as the bounds that stored
// and measured sizes are checked against.
#pragma once

#include <cstdint>

namespace tv::config {

inline constexpr double kMinWindowWidth = 600;
inline constexpr double kMinWindowHeight = 400;
inline constexpr double kMaxWindowWidth = 4096;
inline constexpr double kMaxWindowHeight = 4096;
inline constexpr double kDefaultWindowWidth = 600;
inline constexpr double kDefaultWindowHeight = 900;
// The window is declared this tall; the stored size replaces it during set-up.
inline constexpr double kDeclaredWindowHeight = 800;

inline constexpr std::uint64_t kResizeStep = 50;
inline constexpr std::uint64_t kResizeThrottleMs = 1000;
inline constexpr std::uint64_t kSizeUpdateDelayMs = 500;
inline constexpr std::uint64_t kSizeCheckDelayMs = 100;
inline constexpr std::uint64_t kAnimationDurationMs = 300;

// The largest extent an X11 / GDK window can take; any size handed to the window is first
// brought into [0, this], so no NaN, infinity or negative ever reaches an integer conversion.
inline constexpr double kMaxWindowExtent = 32767;

// 600 <= width <= 4096 and 400 <= height <= 4096, bounds included.
bool is_valid_window_size(double width, double height);

// NaN -> 0, below 0 -> 0, above kMaxWindowExtent (infinity included) -> kMaxWindowExtent.
double saturate_extent(double value);

}  // namespace tv::config
