#include <gtest/gtest.h>

#include "mcp/tools/memory/project_path.hpp"

namespace tv::mcp {
namespace {

TEST(NormalizeProjectPath, Spellings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/c:/Users/me/app", "c:\\Users\\me\\app"},
      {"/C:", "C:"},
      {"C:/work/app", "C:\\work\\app"},
      {"D:\\work/app", "D:\\work\\app"},
      {"%2Fd%3A%2Frepo%2Fsrc", "d:\\repo\\src"},
      {"%20C:/x%20", "C:\\x"},
      {"  \u3000C:/x\t\n", "C:\\x"},
      {"%FF/c:/a b%20", "%FF/c:/a b%20"},  // invalid UTF-8 once decoded: only trimmed and matched
      {"%ZZ/a+b%4", "%ZZ/a+b%4"},
      {"c:foo", "c:foo"},
      {"relative/path", "relative/path"},
      {"\\\\server\\share/x", "\\\\server\\share/x"},
      {"/home/user/app", "/home/user/app"},
      {"/c:/a\nb", "/c:/a\nb"},
      {"%2Fc:%2Fa%0Ab", "/c:/a\nb"},
      {"", ""},
      {"   ", ""},
      {"/é:/x", "/é:/x"},
      {"/项目/应用", "/项目/应用"},
      // Bytes that are no UTF-8 at either end are kept, and never read past (a lone lead byte
      // last, a truncated sequence, stray continuation bytes, a lead byte of no sequence).
      {"/a\xe4", "/a\xe4"},
      {"/a \xe4\xb8", "/a \xe4\xb8"},
      {"\xf0", "\xf0"},
      {"\xe3\x80", "\xe3\x80"},
      {" \x80\x80/x ", "\x80\x80/x"},
      {"\xff/x\xfe", "\xff/x\xfe"},
      {"/x\xe3\x80\x80\xe3\x80", "/x\xe3\x80\x80\xe3\x80"},
      {"C:/x\xc2", "C:\\x\xc2"},
  };
  for (const auto& c : cases) {
    auto r = normalize_project_path(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

}  // namespace
}  // namespace tv::mcp
