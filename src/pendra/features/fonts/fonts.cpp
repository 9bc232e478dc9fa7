/*
 * Holds the tables of font families and sizes and describes how their entries are written as JSON.
 * The tables are built anew on each call, so a caller may alter its copy freely. The record
 * descriptions are built once, on first use, and shared from then on.
 */
#include "pendra/features/fonts/fonts.hpp"

namespace tv::ui::fonts {

namespace {
// Carries a float through JSON's double. Widening is exact, so 0.875f is written as 0.875, but a
// value with no exact binary form, such as 0.9f, would come out as 0.8999999761581421.
struct FloatCodec {
  static json::Status read(json::Reader& r, float& v) {
    double d = 0;
    // On a failed read `v` keeps its former value.
    if (auto st = r.read_double(d); !st) return st;
    v = static_cast<float>(d);
    return {};
  }
  static json::OrderedJson write(float v) { return static_cast<double>(v); }
};
}  // namespace

const json::RecordDesc<FontFamilyOption>& FontFamilyOption::record() {
  using F = FontFamilyOption;
  // As a function-local static it is initialised once, even with several threads calling, and the
  // returned reference stays valid afterwards.
  static const json::RecordDesc<F> d{"struct FontFamilyOption", {
      json::required("id", &F::id),
      json::required("name", &F::name),
      json::required("css_value", &F::css_value),
  }};
  return d;
}

const json::RecordDesc<FontSizeOption>& FontSizeOption::record() {
  using F = FontSizeOption;
  static const json::RecordDesc<F> d{"struct FontSizeOption", {
      json::required("id", &F::id),
      json::required("name", &F::name),
      json::required<FloatCodec>("scale", &F::scale),
  }};
  return d;
}

std::vector<FontFamilyOption> font_family_options() {
  // Browsers try a CSS family list from left to right, so each non-empty one ends in a generic
  // family as the last resort. The ids are what set_font_family receives and stores; renaming one
  // would leave saved choices matching no entry.
  return {
      {"inter", "Inter", "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif"},
      {"jetbrains-mono", "JetBrains Mono",
       "JetBrains Mono, 'SF Mono', Monaco, 'Cascadia Code', 'Roboto Mono', Consolas, 'Courier New', monospace"},
      {"system", "系统默认", "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif"},
      {"arial", "Arial", "Arial, 'Helvetica Neue', Helvetica, sans-serif"},
      {"helvetica", "Helvetica", "'Helvetica Neue', Helvetica, Arial, sans-serif"},
      {"times", "Times New Roman", "'Times New Roman', Times, serif"},
      {"georgia", "Georgia", "Georgia, 'Times New Roman', Times, serif"},
      {"courier", "Courier New", "'Courier New', Courier, monospace"},
      {"verdana", "Verdana", "Verdana, Geneva, sans-serif"},
      {"tahoma", "Tahoma", "Tahoma, Geneva, sans-serif"},
      {"microsoft-yahei", "微软雅黑", "'Microsoft YaHei', 'PingFang SC', 'Hiragino Sans GB', sans-serif"},
      {"pingfang", "苹方", "'PingFang SC', 'Microsoft YaHei', 'Hiragino Sans GB', sans-serif"},
      {"noto-sans-cjk", "思源黑体", "'Noto Sans CJK SC', 'Source Han Sans SC', 'Microsoft YaHei', sans-serif"},
      {"source-han-sans", "Source Han Sans", "'Source Han Sans SC', 'Noto Sans CJK SC', 'Microsoft YaHei', sans-serif"},
      {"custom", "自定义字体", ""},
  };
}

std::vector<FontSizeOption> font_size_options() {
  // The scales are 7/8, 1, 9/8 and 5/4, all exact in binary, so they reach the page without
  // rounding digits.
  return {{"small", "小", 0.875f}, {"medium", "中", 1.0f}, {"large", "大", 1.125f}, {"xlarge", "特大", 1.25f}};
}

}  // namespace tv::ui::fonts
