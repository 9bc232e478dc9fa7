#include <gtest/gtest.h>

#include "utils/encoding/encoding.hpp"

namespace tv::encoding {
namespace {

TEST(Decode, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    Encoding asked;
    std::string text;
    bool errors;
    Encoding used;
  } cases[] = {
      {"utf8 plain", "a\xE4\xB8\xAD" "b", Encoding::Utf8, "a中b", false, Encoding::Utf8},
      {"utf8 bom dropped", "\xEF\xBB\xBFhi", Encoding::Utf8, "hi", false, Encoding::Utf8},
      {"utf8 bom wins over gbk", "\xEF\xBB\xBF\xE4\xB8\xAD", Encoding::Gbk, "中", false, Encoding::Utf8},
      {"utf8 bad byte", "a\xFF" "b", Encoding::Utf8, "a\uFFFDb", true, Encoding::Utf8},
      {"utf8 truncated", "a\xE4\xB8", Encoding::Utf8, "a\uFFFD", true, Encoding::Utf8},
      {"utf8 bad continuation read again", "\xE4" "A", Encoding::Utf8, "\uFFFDA", true, Encoding::Utf8},
      {"utf8 surrogate refused", "\xED\xA0\x80", Encoding::Utf8, "\uFFFD\uFFFD\uFFFD", true, Encoding::Utf8},
      {"utf16le after bom", std::string("\xFF\xFE" "A\0\x2D\x4E", 6), Encoding::Utf8, "A中", false, Encoding::Utf16Le},
      {"utf16be after bom", std::string("\xFE\xFF\0A\x4E\x2D", 6), Encoding::Windows1252, "A中", false, Encoding::Utf16Be},
      {"utf16le pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), Encoding::Utf8, "😀", false, Encoding::Utf16Le},
      {"utf16le odd last byte", std::string("\xFF\xFE" "A\0B", 5), Encoding::Utf8, "A\uFFFD", true, Encoding::Utf16Le},
      {"utf16le lone surrogate", std::string("\xFF\xFE\x3D\xD8" "A\0", 6), Encoding::Utf8, "\uFFFDA", true, Encoding::Utf16Le},
      {"no bom: utf16 bytes stay utf8", std::string("A\0", 2), Encoding::Utf8, std::string("A\0", 2), false, Encoding::Utf8},
      {"gbk two bytes", "\xD6\xD0\xCE\xC4 ok", Encoding::Gbk, "中文 ok", false, Encoding::Gbk},
      {"gbk lone 0x80 is euro", "5\x80", Encoding::Gbk, "5€", false, Encoding::Gbk},
      {"gb18030 four bytes", "\x81\x30\x81\x30", Encoding::Gbk, "\u0080", false, Encoding::Gbk},
      {"gb18030 beyond bmp", "\x94\x39\xFC\x36", Encoding::Gbk, "😀", false, Encoding::Gbk},
      {"gbk 0xff", "a\xFF", Encoding::Gbk, "a\uFFFD", true, Encoding::Gbk},
      {"gbk truncated lead", "a\xD6", Encoding::Gbk, "a\uFFFD", true, Encoding::Gbk},
      {"gbk bad second byte, ascii read again", "\xD6\x20x", Encoding::Gbk, "\uFFFD x", true, Encoding::Gbk},
      {"cp1252 table", "caf\xE9 \x80 \x93q\x94", Encoding::Windows1252, "café € “q”", false, Encoding::Windows1252},
      {"cp1252 0x81 stands for itself", "\x81\x8D\x8F\x90\x9D", Encoding::Windows1252, "\u0081\u008D\u008F\u0090\u009D",
       false, Encoding::Windows1252},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.bytes, c.asked);
    EXPECT_EQ(d.text, c.text) << c.name;
    EXPECT_EQ(d.had_errors, c.errors) << c.name;
    EXPECT_EQ(d.used, c.used) << c.name;
  }
}

TEST(Decode, LongGbkTextConvertsInRuns) {
  // Runs of sequences go to the converter together; one it refuses in the middle becomes one
  // replacement and the text on both sides survives.
  std::string bytes, expected;
  for (int i = 0; i < 2000; ++i) {
    bytes += "\xD6\xD0";
    expected += "中";
  }
  bytes += "\x84\x31\xA5\x30";  // four bytes past the last character of the table
  expected += "\uFFFD";
  for (int i = 0; i < 10; ++i) {
    bytes += "\xCE\xC4";
    expected += "文";
  }
  const Decoded d = decode(bytes, Encoding::Gbk);
  EXPECT_EQ(d.text, expected);
  EXPECT_TRUE(d.had_errors);
}

}  // namespace
}  // namespace tv::encoding
