/*
 * Checks the quoted debug forms of strings, optionals and lists, including the escapes for quotes,
 * control characters and NUL.
 */
#include <gtest/gtest.h>

#include "utils/text/text.hpp"

namespace tv::text {
namespace {

TEST(DebugForms, EscapesAsLogLinesShowThem) {
  // The input is a std::string so that the NUL case can carry its length of 3; a plain C string
  // would end after "z".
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

}  // namespace
}  // namespace tv::text
