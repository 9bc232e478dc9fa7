#include <gtest/gtest.h>

#include <vector>

#include "utils/text/text.hpp"

namespace tv::text {
namespace {

TEST(DebugForms, EscapesAsLogLinesShowThem) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"beautify", "\"beautify\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("z\0y", 3), "\"z\\0y\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"中文 'q'", "\"中文 'q'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.in), c.out) << c.in;
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("x\n")), "Some(\"x\\n\")");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
}

// Each case is the whole buffer, so ASan sees any read past its end.
TEST(DecodeUtf8, WellFormedCharactersAndBoundedFailures) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t len;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'é', 2},
      {"\xe4\xb8\xad", U'中', 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Truncated at the end of the buffer: one byte, never a read beyond.
      {"\xe4", 0xFFFD, 1},
      {"\xe4\xb8", 0xFFFD, 1},
      {"\xf0\x9f\x98", 0xFFFD, 1},
      // Ill-formed: continuation first, overlong, surrogate, past U+10FFFF, bytes of no sequence.
      {"\x80", 0xFFFD, 1},
      {"\xc0\xaf", 0xFFFD, 1},
      {"\xe0\x80\xaf", 0xFFFD, 1},
      {"\xed\xa0\x80", 0xFFFD, 1},
      {"\xf4\x90\x80\x80", 0xFFFD, 1},
      {"\xff", 0xFFFD, 1},
      {"\xe4\x41\x41", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());  // no terminator after the bytes
    const auto step = decode_utf8(std::string_view(exact.data(), exact.size()), 0);
    EXPECT_EQ(step.code_point, c.cp) << debug_str(c.bytes);
    EXPECT_EQ(step.length, c.len) << debug_str(c.bytes);
  }
  EXPECT_EQ(decode_utf8("ab", 2).length, 1u);  // at the end: still a step forward, nothing read
}

}  // namespace
}  // namespace tv::text
