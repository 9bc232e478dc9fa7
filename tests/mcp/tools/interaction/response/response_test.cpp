/*
 * Checks how the popup's raw answer is turned into content items. The renderer recognises a
 * cancellation word, a structured object or a list of typed items, and passes anything else
 * through unchanged, so no answer text is lost. Images come before one closing text that holds the
 * options, the input and a numbered description of each image. The size and preview helpers behind
 * those descriptions are tested at their limits.
 */
#include <gtest/gtest.h>

#include "mcp/tools/interaction/response/response.hpp"

namespace tv::mcp {
namespace {

using C = Content;

// Builds the expected content for the cases that contain only text items.
std::vector<C> texts(std::initializer_list<const char*> t) {
  std::vector<C> out;
  for (auto* s : t) out.push_back(C::text_item(s));
  return out;
}

// The cancellation word must match exactly, so lower case or added quotes make it plain text. An
// object with null options, a repeated member or trailing text is not accepted and comes back as
// it was. Blank input counts as none. In a list, any item with a type and a text adds its text,
// apart from the image, whose URL source gives no image either.
TEST(PopupAnswerRendering, ChoosesTheFormOfTheAnswer) {
  // Without the metadata member the object is not taken as a structured answer, so the whole JSON
  // text is expected back.
  const std::string no_metadata = R"({"user_input":"x","selected_options":[],"images":[]})";
  struct Case {
    std::string answer;
    std::vector<C> content;
  } cases[] = {
      {"CANCELLED", texts({"用户取消了操作"})},
      {"用户取消了操作", texts({"用户取消了操作"})},
      {"cancelled", texts({"cancelled"})},
      {"\"CANCELLED\"", texts({"\"CANCELLED\""})},
      {R"({"user_input":null,"selected_options":[],"images":[],"metadata":{}})", texts({"用户未提供任何内容"})},
      {R"({"user_input":" \n ","selected_options":[],"images":[],"metadata":{}})", texts({"用户未提供任何内容"})},
      {R"({"user_input":"  fix it ","selected_options":["A","B"],"images":[],"metadata":{"source":"popup"}})",
       texts({"选择的选项: A, B\n\nfix it"})},
      {no_metadata, {C::text_item(no_metadata)}},
      {R"({"selected_options":null,"images":[],"metadata":{}})", texts({R"({"selected_options":null,"images":[],"metadata":{}})"})},
      {R"({"selected_options":[],"images":[],"metadata":{},"metadata":{}})",
       texts({R"({"selected_options":[],"images":[],"metadata":{},"metadata":{}})"})},
      {R"({"selected_options":["A"],"images":[],"metadata":{}} tail)", texts({R"({"selected_options":["A"],"images":[],"metadata":{}} tail)"})},
      {"[]", texts({"用户未提供任何内容"})},
      {R"([{"text":"no type"}])", texts({R"([{"text":"no type"}])"})},
      {R"([{"type":"text","text":"one"},{"type":"audio","text":"two"},{"type":"text"},)"
       R"({"type":"image","text":"never","source":{"type":"url","media_type":"image/png","data":"u"}}])",
       texts({"one\n\ntwo"})},
      {"plain words", texts({"plain words"})},
  };
  for (const auto& c : cases) EXPECT_EQ(render_popup_content(c.answer), c.content) << c.answer;
}

TEST(PopupAnswerRendering, ImagesComeFirstAndAreDescribedByNumber) {
  // One character more than the 50 that a preview shows, so this image gets the dots and the
  // 12-character one does not.
  std::string big(51, 'Q');
  std::string answer = R"({"user_input":"看图","selected_options":["A"],"metadata":{},"images":[)"
                       R"({"data":"iVBORw0KGgo=","media_type":"image/png","filename":"shot.png"},)"
                       R"({"data":")" + big + R"(","media_type":"image/jpeg","filename":null}]})";
  auto content = render_popup_content(answer);
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0], C::image_item("iVBORw0KGgo=", "image/png"));
  EXPECT_EQ(content[1], C::image_item(big, "image/jpeg"));
  // Sizes are estimated from the Base64 length as length * 3 / 4, rounded down, without
  // subtracting padding: 12 gives 9 B and 51 gives 38 B.
  EXPECT_EQ(content[2].text,
            "选择的选项: A\n\n看图\n\n"
            "=== 图片 1 ===\n文件名: shot.png\n类型: image/png\n大小: 9 B\nBase64 预览: iVBORw0KGgo=\n完整 Base64 长度: 12 字符\n\n"
            "=== 图片 2 ===\n类型: image/jpeg\n大小: 38 B\nBase64 预览: " + std::string(50, 'Q') +
                "...\n完整 Base64 长度: 51 字符\n\n"
                "💡 注意：用户提供了 2 张图片。如果 AI 助手无法显示图片，图片数据已包含在上述 Base64 信息中。");
}

TEST(PopupAnswerRendering, ResultIsNeverAnError) {
  auto result = render_popup_answer("CANCELLED");
  // Even a cancellation is an ordinary answer: the flag is present and false, not left out.
  EXPECT_EQ(result.is_error, std::optional<bool>(false));
  EXPECT_EQ(json::to_compact(result.to_json()), R"({"content":[{"type":"text","text":"用户取消了操作"}],"isError":false})");
}

TEST(PopupAnswerRendering, EmptyFileNameStillShowsItsLine) {
  auto content = render_popup_content(R"({"selected_options":[],"metadata":{},"images":[{"data":"AA==","media_type":"x","filename":""}]})");
  ASSERT_EQ(content.size(), 2u);
  // Only the part before the type line is compared. An empty file name still prints its label,
  // unlike a null one, which drops the line.
  EXPECT_EQ(content[1].text.substr(0, content[1].text.find("类型")), "=== 图片 1 ===\n文件名: \n");
}

TEST(PopupAnswerRendering, ListFormCollectsTextsThenImages) {
  // The image stands before the text in the input, yet the text's words come first in the closing
  // item and the image description follows them.
  auto content = render_popup_content(
      R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},)"
      R"({"type":"text","text":"after"}])");
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0], C::image_item("AAAA", "image/png"));
  EXPECT_EQ(content[1].text,
            "after\n\n=== 图片 1 ===\n类型: image/png\n大小: 3 B\nBase64 预览: AAAA\n完整 Base64 长度: 4 字符\n\n"
            "💡 注意：用户提供了 1 张图片。如果 AI 助手无法显示图片，图片数据已包含在上述 Base64 信息中。");
}

// The unit is chosen before rounding. 1364 gives 1023 bytes, still B, while 1366 gives 1024 and
// becomes 1.0 KB. 1398100 gives 1048575 bytes, one short of a megabyte, so it prints as 1024.0 KB;
// 1398102 reaches 1048576 and prints as 1.0 MB.
TEST(PopupAnswerRendering, SizeTextBoundaries) {
  struct Case {
    std::size_t length;
    const char* text;
  } cases[] = {
      {0, "0 B"},          {4, "3 B"},           {1364, "1023 B"},      {1366, "1.0 KB"},
      {4000, "2.9 KB"},    {1398100, "1024.0 KB"}, {1398102, "1.0 MB"}, {1400000, "1.0 MB"},
      {20971520, "15.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_size_text(c.length), c.text) << c.length;
}

// The dots appear only when something was cut: 50 bytes pass whole and 51 do not. In the last case
// the character would fill bytes 50 to 52, past the limit, so only the 49 before it remain.
TEST(PopupAnswerRendering, PreviewKeepsFiftyBytesOfWholeCharacters) {
  EXPECT_EQ(image_preview_text(std::string(50, 'a')), std::string(50, 'a'));
  EXPECT_EQ(image_preview_text(std::string(51, 'a')), std::string(50, 'a') + "...");
  // 49 ASCII bytes and a 3-byte character: cut before the character.
  EXPECT_EQ(image_preview_text(std::string(49, 'a') + "中b"), std::string(49, 'a') + "...");
}

}  // namespace
}  // namespace tv::mcp
