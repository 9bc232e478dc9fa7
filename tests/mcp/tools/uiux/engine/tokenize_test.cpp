#include <gtest/gtest.h>

#include "mcp/tools/uiux/engine/engine.hpp"

namespace tv::mcp::uiux {
namespace {

using Tokens = std::vector<std::string>;

TEST(UiuxTokenizer, WordCharactersLowerCasingAndTheThreeByteRule) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"UI UX ui/ux a, b!", {}},                              // two-byte words never count
      {"e-commerce", {"commerce"}},                           // "e" is too short
      {"Dark-Mode  SaaS\tdashboard", {"dark", "mode", "saas", "dashboard"}},
      {"设计 系统", {"设计", "系统"}},                        // CJK stays; each ideograph is 3 bytes
      {"图", {"图"}},
      {"snake_case use_state", {"snake_case", "use_state"}},  // connector punctuation is a word character
      {"ΟΔΟΣ ΣΑΣ", {"\u03bf\u03b4\u03bf\u03c2", "\u03c3\u03b1\u03c2"}},  // full lower-casing: final sigma
      {"İstanbul", {"i̇stanbul"}},                            // dotted capital I lower-cases to two characters
      {"café naïve", {"café", "naïve"}},
      {"x\xcc\x81yz", {"x\xcc\x81yz"}},                         // a combining mark joins its word
      {"flat flat FLAT", {"flat", "flat", "flat"}},           // duplicates kept
      {"#2563EB rgb(1,2,3)", {"2563eb", "rgb"}},
      {"a\u00A0bcd\u3000efg", {"bcd", "efg"}},                // Unicode white space splits
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(UiuxTokenizer, CaseMappingsTrimAndPrefixes) {
  EXPECT_EQ(to_upper("my shop straße"), "MY SHOP STRASSE");
  EXPECT_EQ(to_lower("E-Commerce Luxury"), "e-commerce luxury");
  EXPECT_EQ(trim_ws("\u3000 Markdown \t"), "Markdown");
  EXPECT_EQ(trim_ws(" \t "), "");
  EXPECT_EQ(split_whitespace(" a  bc\u00A0d "), (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_EQ(char_count("a中é"), 3u);
  EXPECT_TRUE(is_stop_word("the"));
  EXPECT_FALSE(is_stop_word("design"));
}

}  // namespace
}  // namespace tv::mcp::uiux
