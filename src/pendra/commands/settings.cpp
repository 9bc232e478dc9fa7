/*
 * Keeps one mutex as a function-local static, built on first use.
 */
#include "pendra/commands/settings.hpp"

namespace tv::ui::detail {

std::mutex& setter_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace tv::ui::detail
