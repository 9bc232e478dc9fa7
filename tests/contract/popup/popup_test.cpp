/*
 * Checks the popup's two JSON records, the request and the answer. The request is written indented
 * in a fixed key order; the answer is written on one line with its keys sorted. Expected texts are
 * mostly given whole, so a moved key, a dropped null or an added space fails. The reading tests
 * then set the bounds: unknown members pass, while missing, repeated or wrongly typed ones are
 * refused.
 */
#include <gtest/gtest.h>

#include "contract/popup/popup.hpp"

namespace tv::mcp {
namespace {

// Only id and message are set here. is_markdown starts out true, and the five unset optionals are
// written as null, not left out.
TEST(PopupRequestFile, WritesAllEightKeysInOrderWithNulls) {
  PopupRequest r;
  r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  r.message = "继续吗？\n\"ok\"";
  EXPECT_EQ(request_file_text(r),
            "{\n"
            "  \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"message\": \"继续吗？\\n\\\"ok\\\"\",\n"
            "  \"predefined_options\": null,\n"
            "  \"is_markdown\": true,\n"
            "  \"project_root_path\": null,\n"
            "  \"uiux_intent\": null,\n"
            "  \"uiux_context_policy\": null,\n"
            "  \"uiux_reason\": null\n"
            "}");

  // A filled list is spread over one line per option, in the order given, and the text must read
  // back to the same values.
  r.predefined_options = std::vector<std::string>{"B", "A"};
  r.is_markdown = false;
  r.project_root_path = "/w/p";
  r.uiux_intent = "beautify";
  auto text = request_file_text(r);
  EXPECT_NE(text.find("  \"predefined_options\": [\n    \"B\",\n    \"A\"\n  ],\n  \"is_markdown\": false,\n"
                      "  \"project_root_path\": \"/w/p\",\n  \"uiux_intent\": \"beautify\",\n"),
            std::string::npos)
      << text;
  auto back = json::read_text<PopupRequest>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->predefined_options, r.predefined_options);
  EXPECT_EQ(back->uiux_intent, r.uiux_intent);
}

// Member order is free and unknown members are skipped. is_markdown must be present even though
// the struct has a default for it.
TEST(PopupRequestRead, StrictAboutRequiredAndRepeatedMembers) {
  struct Case {
    const char* text;
    // The column is that of the last character read: 24 is the closing brace of the whole text, 14
    // the end of the second "id" key, and 42 the last letter of null.
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"message":"m","id":"1","is_markdown":false,"extra":[1]})", ""},
      {R"({"id":"1","message":"m"})", "missing field `is_markdown` at line 1 column 24"},
      {R"({"id":"1","id":"2","message":"m","is_markdown":true})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","message":"m","is_markdown":null})", "invalid type: null, expected a boolean at line 1 column 42"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<PopupRequest>(c.text);
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(McpResponseRecord, AnswerLineHasKeysInByteOrderAndNulls) {
  McpResponse r;
  r.selected_options = {"A"};
  // The struct takes data, media type, filename; the line puts filename before media_type, as its
  // keys are sorted.
  r.images.push_back({"iVBOR", "image/png", std::nullopt});
  r.metadata.source = "popup";
  r.metadata.timestamp = "2025-06-01T08:30:15+00:00";
  r.user_input = "中文";
  EXPECT_EQ(answer_line(r),
            R"({"images":[{"data":"iVBOR","filename":null,"media_type":"image/png"}],)"
            R"("metadata":{"request_id":null,"source":"popup","timestamp":"2025-06-01T08:30:15+00:00"},)"
            R"("selected_options":["A"],"user_input":"中文"})");
}

TEST(McpResponseRecord, ReadingRefusesWhatIsNoAnswer) {
  // The least that still reads: user_input may be null, an image may lack its filename, and
  // metadata may be empty but must be there.
  const char* good = R"({"user_input":null,"selected_options":[],"images":[{"data":"x","media_type":"m"}],"metadata":{}})";
  auto ok = json::read_text<McpResponse>(good);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->images[0].filename);
  EXPECT_FALSE(ok->user_input);

  // The faults range from a missing or repeated member to text after a complete object, and each
  // must refuse the whole record, not just drop the faulty part.
  const char* bad[] = {
      R"({"selected_options":[],"images":[]})",                                  // no metadata
      R"({"selected_options":null,"images":[],"metadata":{}})",                  // null list
      R"({"selected_options":[],"images":[],"metadata":{},"images":[]})",        // repeated key
      R"({"selected_options":[],"images":[{"data":"x"}],"metadata":{}})",        // image lacks media_type
      R"({"selected_options":[],"images":[],"metadata":{"source":1}})",          // metadata value of wrong type
      R"({"selected_options":[],"images":[],"metadata":{}} x)",                  // trailing characters
  };
  for (const char* text : bad) EXPECT_FALSE(json::read_text<McpResponse>(text)) << text;
}

}  // namespace
}  // namespace tv::mcp
