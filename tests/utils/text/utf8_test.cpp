/*
 * These tests pin down how text helpers treat UTF-8, joining and durations. Validation only
 * reports bad bytes, while the lossy form and path_text() put U+FFFD in their place. The cutting
 * helpers work on byte offsets and move to a character boundary.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "utils/text/text.hpp"

namespace tv::text {
namespace {

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("abc 中文 😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));
  // These bytes would encode the surrogate U+D800, which UTF-8 does not allow.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  // Long ASCII runs are skipped word by word: a bad byte at every place of a word, and a
  // character cut at the end of one, are still found.
  const std::string ascii(21, 'a');
  EXPECT_TRUE(is_valid_utf8(ascii + "中" + ascii));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string bad = ascii;
    bad[at] = '\xff';
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xe4\xb8")) << at;
  }
}

TEST(Utf8, LossyReplacesMaximalInvalidSubparts) {
  struct Case {
    // In the table, "\xFF" "b" is split because b is a hex digit and would otherwise join the
    // escape.
    std::string in, out;
  } cases[] = {
      {"plain 中文", "plain 中文"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},              // truncated 3-byte sequence: one replacement
      {"\xE4\xB8x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", std::string(4 * 3, '\0')},
      {"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
  };
  // Row 6 starts as twelve zero bytes, filled here with four three-byte replacement characters: F4
  // 90 lies above U+10FFFF, so each of the four bytes is replaced by itself. The index is fixed,
  // so a row added before it means changing it.
  for (int i = 0; i < 4; ++i) cases[6].out.replace(i * 3, 3, "\xEF\xBF\xBD");
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(UnicodeText, TrimsWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("  \t\n{\"a\":1}\r\n"), "{\"a\":1}");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80中 文\xC2\xA0"), "中 文");  // U+3000, U+00A0
  EXPECT_EQ(trim_unicode_space(" \n "), "");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
}

TEST(Utf8, CutsNeverSplitACharacter) {
  EXPECT_EQ(utf8_prefix("abc", 3), "abc");
  EXPECT_EQ(utf8_prefix("ab\xc3\xa9", 3), "ab");  // é spans the mark: cut before it
  // The mark at 3 falls inside the character in bytes 1 to 3, so the cut moves back to 1.
  EXPECT_EQ(utf8_prefix("a\xe4\xb8\xad" "b", 3), "a");
  EXPECT_EQ(utf8_prefix("\xe4\xb8\xad", 0), "");
  const std::string s = "a\xe4\xb8\xad\xf0\x9f\x98\x80";
  // The characters are one, three and four bytes long, so the boundaries are 1, 4 and 8.
  EXPECT_EQ(next_char_boundary(s, 0), 1u);
  EXPECT_EQ(next_char_boundary(s, 1), 4u);
  EXPECT_EQ(next_char_boundary(s, 4), 8u);
  EXPECT_EQ(next_char_boundary("\xe4\xb8", 0), 2u);  // a truncated character ends at the end
  // File names may hold any bytes; the lone E9 is not UTF-8 and becomes U+FFFD.
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/caf\xe9")), "/tmp/caf\xEF\xBF\xBD");
}

TEST(Join, SeparatorOnlyBetweenParts) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  // An empty part keeps its separators, hence two line breaks in a row.
  EXPECT_EQ(join({"a", "", "c"}, "\n"), "a\n\nc");
}

TEST(DurationText, LargestUnitWithoutTrailingZeros) {
  using namespace std::chrono;
  // The largest unit that gives at least 1 is chosen: 1500 µs becomes 1.5ms, while 250 ms stays
  // below a second. Zeros inside a fraction stay, as in 1.000000001s, and zero itself is written
  // in nanoseconds.
  const std::pair<nanoseconds, const char*> cases[] = {
      {milliseconds(2900), "2.9s"}, {seconds(3), "3s"},         {milliseconds(3100), "3.1s"}, {milliseconds(250), "250ms"},
      {microseconds(1500), "1.5ms"}, {microseconds(12), "12µs"}, {nanoseconds(7), "7ns"},       {nanoseconds(0), "0ns"},
      {nanoseconds(1'000'000'001), "1.000000001s"}, {nanoseconds(1'250'000), "1.25ms"},
  };
  for (auto [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

TEST(DurationText, UnitsLikeTheLogShowsThem) {
  using namespace std::chrono;
  EXPECT_EQ(duration_text(microseconds(3200)), "3.2ms");
  EXPECT_EQ(duration_text(microseconds(850)), "850µs");
  EXPECT_EQ(duration_text(nanoseconds(12)), "12ns");
  EXPECT_EQ(duration_text(milliseconds(1500)), "1.5s");
  EXPECT_EQ(duration_text(nanoseconds(1'234'567)), "1.234567ms");
}

}  // namespace
}  // namespace tv::text
