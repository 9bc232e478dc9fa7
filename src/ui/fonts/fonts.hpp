// The fixed lists of font families and sizes that the page offers. The program only stores the
// chosen ids; the page turns them into CSS itself.
#pragma once

#include <string>
#include <vector>

#include "utils/json/record.hpp"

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

// Fresh copies of the tables, in display order (15 families, "custom" last; 4 sizes).
std::vector<FontFamilyOption> font_family_options();
std::vector<FontSizeOption> font_size_options();

}  // namespace tv::ui::fonts
