/*
 * Checks how enum members pass through the JSON record reader and writer. Each enum gets a table
 * of names, a small record holds two optional enum fields that use those tables, and the tests
 * push JSON through that record and compare the values, the written text and the exact error
 * wording.
 */
#include <gtest/gtest.h>

#include "utils/json/record.hpp"

namespace tv::json {

enum class Shade { Light, Dark, System };
enum class Pair { Zh, En };

// Specialised directly in tv::json, since a template of this namespace cannot be specialised from
// inside the unnamed one below. The error texts list the variants in table order.
template <>
struct EnumVariants<Shade> {
  static constexpr std::array<std::pair<std::string_view, Shade>, 3> list{
      {{"light", Shade::Light}, {"dark", Shade::Dark}, {"system", Shade::System}}};
};
template <>
struct EnumVariants<Pair> {
  static constexpr std::array<std::pair<std::string_view, Pair>, 2> list{{{"zh", Pair::Zh}, {"en", Pair::En}}};
};

namespace {

struct Styled {
  std::optional<Shade> shade;
  std::optional<Pair> lang;
  static const RecordDesc<Styled>& record() {
    static const RecordDesc<Styled> d{"struct Styled", {field("shade", &Styled::shade), field("lang", &Styled::lang)}};
    return d;
  }
};

TEST(JsonEnum, ReadsVariantsAndNulls) {
  auto r = read_value<Styled>(Json::parse(R"({"shade": "dark", "lang": null})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->shade, Shade::Dark);
  EXPECT_FALSE(r->lang);
  // A map with a single key and a null value is a second spelling of a variant, so this reads the
  // same as "en".
  auto m = read_value<Styled>(Json::parse(R"({"lang": {"en": null}})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->lang, Pair::En);
  EXPECT_EQ(to_compact(to_ordered(Styled{Shade::System, std::nullopt})), R"({"shade":"system","lang":null})");
}

TEST(JsonEnum, ErrorTexts) {
  struct Case {
    const char* text;
    bool from_value;
    const char* error;
  };
  // A parsed value carries no source position, so only errors from read_text end in a line and
  // column. For "ZH" column 13 is the closing quote.
  const Case cases[] = {
      {R"({"lang": "ZH"})", true, "unknown variant `ZH`, expected `zh` or `en`"},
      {R"({"shade": "dim"})", true, "unknown variant `dim`, expected one of `light`, `dark`, `system`"},
      {R"({"lang": 5})", true, "invalid type: integer `5`, expected string or map"},
      {R"({"lang": true})", true, "invalid type: boolean `true`, expected string or map"},
      {R"({"lang": {"zh": 1}})", true, "invalid type: integer `1`, expected unit variant"},
      {R"({"lang": {}})", true, "invalid value: map, expected map with a single key"},
      {R"({"lang": "ZH"})", false, "unknown variant `ZH`, expected `zh` or `en` at line 1 column 13"},
      {R"({"lang": 5})", false, "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = c.from_value ? read_value<Styled>(Json::parse(c.text)) : read_text<Styled>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tv::json
