/*
 * Checks how a record is filled from a JSON array when the description sets a minimum number of
 * elements. One four-field struct is read from arrays that are too short, just long enough and too
 * long, through both the text reader and the parsed-value reader, whose errors differ.
 */
#include <gtest/gtest.h>

#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::json {
namespace {

// Optional fields that a short positional array may not leave off, then two that it may.
struct Row {
  std::string id;
  std::optional<std::string> note;
  bool flag = false;
  std::optional<std::string> tail;
  static const RecordDesc<Row>& record() {
    // The closing 2 is the shortest array accepted: ["a"] fails although note is optional, and
    // ["a", null] passes.
    static const RecordDesc<Row> d{"struct Row", {
        required("id", &Row::id),
        field("note", &Row::note),
        field("flag", &Row::flag, false),
        field("tail", &Row::tail),
    }, false, 2};
    return d;
  }
};

TEST(JsonPositional, MinimumLengthAndExtraElements) {
  EXPECT_EQ(read_text<Row>(R"(["a"])").error(), "invalid length 1, expected struct Row with 4 elements at line 1 column 5");
  auto two = read_text<Row>(R"(["a", null])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_FALSE(two->flag);
  // Objects still default every optional key.
  ASSERT_TRUE(read_text<Row>(R"({"id": "a"})"));

  // The value reader knows the whole length and reports 5. The text reader stops at the first
  // extra element, the 1 in column 24.
  const auto five = Json::parse(R"(["a", null, true, "t", 1])");
  EXPECT_EQ(read_value<Row>(five).error(), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_text<Row>(R"(["a", null, true, "t", 1])").error(), "trailing characters at line 1 column 24");
  EXPECT_EQ(read_value<Row>(Json::parse(R"(["a"])")).error(), "invalid length 1, expected struct Row with 4 elements");
}

}  // namespace
}  // namespace tv::json
