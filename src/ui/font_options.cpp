/*
 * Builds a new JSON array for each call from the font family and font size tables, one element per
 * option in table order.
 */
#include "ui/commands.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/internal.hpp"

namespace tv::ui {

using detail::to_json;

Result get_font_family_options() {
  json::Json out = json::Json::array();
  for (const auto& o : fonts::font_family_options()) out.push_back(to_json(o));
  return out;
}

Result get_font_size_options() {
  json::Json out = json::Json::array();
  for (const auto& o : fonts::font_size_options()) out.push_back(to_json(o));
  return out;
}

}  // namespace tv::ui
