// The font settings: the stored choice (family, size, custom family) and the fixed lists of
// families and sizes that the page offers. The program only stores the chosen ids; the page turns
// them into CSS itself.
#pragma once

#include <string>
#include <vector>

#include "pendra/commands/settings.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::ui::fonts {

struct FontFamilyOption {
  std::string id;
  std::string name;
  std::string css_value;  // empty for "custom": the stored custom family applies
  static const json::RecordDesc<FontFamilyOption>& record();
};

struct FontSizeOption {
  std::string id;
  std::string name;
  float scale = 1.0f;
  static const json::RecordDesc<FontSizeOption>& record();
};

// Fresh copies of the tables, in display order ("custom" last among the families).
std::vector<FontFamilyOption> font_family_options();
std::vector<FontSizeOption> font_size_options();

}  // namespace tv::ui::fonts

namespace tv::ui {

Result get_font_config(config::ConfigCell& cell);
Result set_font_family(config::ConfigCell& cell, const std::string& family);
Result set_font_size(config::ConfigCell& cell, const std::string& size);
Result set_custom_font_family(config::ConfigCell& cell, const std::string& family);
Result reset_font_config(config::ConfigCell& cell);
Result get_font_family_options();
Result get_font_size_options();

void serve_font_commands(app::CommandRegistry& registry);

}  // namespace tv::ui
