/*
 * Tests a window size against the inclusive limits and squeezes an arbitrary extent into a bounded
 * range.
 */
#include "config/window.hpp"

#include <cmath>

namespace tv::config {

bool is_valid_window_size(double width, double height) {
  return width >= kMinWindowWidth && width <= kMaxWindowWidth && height >= kMinWindowHeight &&
         height <= kMaxWindowHeight;
}

double saturate_extent(double value) {
  // NaN compares false with everything, so without its own test it would pass both checks and be
  // returned.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= kMaxWindowExtent) return kMaxWindowExtent;
  return value;
}

}  // namespace tv::config
