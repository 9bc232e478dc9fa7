#include <gtest/gtest.h>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "mcp/tools/uiux/tiny_tables.hpp"

namespace tv::mcp::uiux {
namespace {

using testing::crlf;
using testing::source_of;

TEST(UiuxCsvReader, QuotingLeadingBlanksAndLineEndings) {
  struct Case {
    std::string bytes;
    std::vector<std::vector<std::string>> rows;  // values of columns a, b
  };
  const std::vector<Case> cases{
      // Commas and a doubled quote inside quotes make one field.
      {"a,b\r\n\"x, \"\"y\"\", z\",2\r\n", {{"x, \"y\", z", "2"}}},
      // Leading blanks are kept; keyword lists stay one field.
      {"a,b\r\n  lead,\"saas, general\"\r\n", {{"  lead", "saas, general"}}},
      // LF, CR and CR LF all end records; empty lines are skipped; no final line ending needed.
      {"a,b\n1,2\r3,4\r\n\r\n\n5,6", {{"1", "2"}, {"3", "4"}, {"5", "6"}}},
      // Text after a closing quote joins the field; a quote inside an unquoted field is text.
      {"a,b\r\n\"ab\"cd,x\"y\r\n", {{"abcd", "x\"y"}}},
      // A quoted line break stays in the field.
      {"a,b\r\n\"line1\r\nline2\",\"\"\r\n", {{"line1\r\nline2", ""}}},
  };
  for (const auto& c : cases) {
    auto rows = parse_csv(c.bytes);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), c.rows.size()) << c.bytes;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ((*rows)[i].at("a"), c.rows[i][0]) << c.bytes;
      EXPECT_EQ((*rows)[i].at("b"), c.rows[i][1]) << c.bytes;
      EXPECT_EQ((*rows)[i].size(), 2u);
    }
  }
}

TEST(UiuxCsvReader, AWrongFieldCountOrBadUtf8FailsTheWholeTable) {
  auto extra = parse_csv(crlf({"a,b", "1,2", "3,4,5"}));
  ASSERT_FALSE(extra);
  EXPECT_TRUE(extra.error().starts_with("读取 CSV 记录失败: ")) << extra.error();
  EXPECT_NE(extra.error().find("record 2"), std::string::npos) << extra.error();
  EXPECT_NE(extra.error().find("found record with 3 fields, but the previous record has 2 fields"), std::string::npos);

  auto fewer = parse_csv(crlf({"a,b", "1"}));
  ASSERT_FALSE(fewer);
  EXPECT_TRUE(fewer.error().starts_with("读取 CSV 记录失败: "));

  auto bad_record = parse_csv("a,b\r\n1,\xff\r\n");
  ASSERT_FALSE(bad_record);
  EXPECT_TRUE(bad_record.error().starts_with("读取 CSV 记录失败: ")) << bad_record.error();
  auto bad_header = parse_csv("a,\xc3\r\n1,2\r\n");
  ASSERT_FALSE(bad_header);
  EXPECT_TRUE(bad_header.error().starts_with("读取 CSV 头失败: ")) << bad_header.error();
}

TEST(UiuxCsvReader, LookupByNameWithEitherSeparator) {
  auto tables = testing::tiny_tables();
  const auto source = source_of(tables);
  auto slash = load_csv(source, "stacks/vue.csv");
  auto backslash = load_csv(source, "stacks\\vue.csv");
  ASSERT_TRUE(slash);
  ASSERT_TRUE(backslash);
  EXPECT_EQ(*slash, *backslash);
  auto missing = load_csv(source, "nope\\x.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到内嵌资源: nope/x.csv");
  // The embedded tables answer the same way.
  auto react = load_embedded_csv("stacks\\react.csv");
  ASSERT_TRUE(react) << react.error();
  EXPECT_EQ(react->size(), 53u);
  EXPECT_EQ(load_embedded_csv("missing.csv").error(), "未找到内嵌资源: missing.csv");
}

}  // namespace
}  // namespace tv::mcp::uiux
