/*
 * Converts the popup's raw answer text into content items for the client. `render_popup_content`
 * looks for a cancel marker first, then lets the first visible character choose between the record
 * and the list form, and falls back to plain text when neither can be read. Both renderers push
 * image items as they meet them and gather text pieces on the side. `finish` then joins those
 * pieces into one closing text item, so it has to run last.
 */
#include "mcp/tools/interaction/response/response.hpp"

#include <optional>

#include <fmt/format.h>

#include "contract/popup/popup.hpp"
#include "utils/json/record.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {
namespace {

constexpr std::string_view kOptionsLine = "选择的选项: {}";
// The second placeholder takes the whole file name line, including its leading newline, so an
// image without a name leaves no blank line there.
constexpr std::string_view kImageBlock = "=== 图片 {} ==={}\n类型: {}\n大小: {}\nBase64 预览: {}\n完整 Base64 长度: {} 字符";
constexpr std::string_view kFileNameLine = "\n文件名: {}";
constexpr std::string_view kImagesNote = "💡 注意：用户提供了 {} 张图片。如果 AI 助手无法显示图片，图片数据已包含在上述 Base64 信息中。";
constexpr std::size_t kPreviewBytes = 50;

// The older answer form: a list of content objects.
struct ImageSource {
  std::string type;
  std::string media_type;
  std::string data;
  static const json::RecordDesc<ImageSource>& record() {
    static const json::RecordDesc<ImageSource> d{"struct ImageSource", {
        json::required("type", &ImageSource::type),
        json::required("media_type", &ImageSource::media_type),
        json::required("data", &ImageSource::data),
    }};
    return d;
  }
};

// One element of the list form. `type` must be present, while `text` and `source` may be missing,
// so the renderer checks both before use.
struct McpResponseContent {
  std::string type;
  std::optional<std::string> text;
  std::optional<ImageSource> source;
  static const json::RecordDesc<McpResponseContent>& record() {
    static const json::RecordDesc<McpResponseContent> d{"struct McpResponseContent", {
        json::required("type", &McpResponseContent::type),
        json::field("text", &McpResponseContent::text),
        json::field("source", &McpResponseContent::source),
    }};
    return d;
  }
};

std::string image_block(std::size_t number, const std::string& file_name_text, const std::string& media_type,
                        const std::string& data) {
  return fmt::format(fmt::runtime(kImageBlock), number, file_name_text, media_type, image_size_text(data.size()),
                     image_preview_text(data), data.size());
}


// Appends the joined text behind the images already in `content`. The "nothing provided" text
// appears only when there are neither images nor text pieces, so the result is never empty.
void finish(std::vector<Content>& content, const std::vector<std::string>& parts) {
  if (!parts.empty()) content.push_back(Content::text_item(text::join(parts, "\n\n")));
  if (content.empty()) content.push_back(Content::text_item(std::string(kNothingProvided)));
}

// Text order is options, typed input, a block for each image, then the image note. Input made only
// of white space is dropped, so it does not count as an answer.
std::vector<Content> render_response(McpResponse response) {
  std::vector<Content> content;
  std::vector<std::string> parts;
  if (!response.selected_options.empty())
    parts.push_back(fmt::format(fmt::runtime(kOptionsLine), text::join(response.selected_options, ", ")));
  if (response.user_input) {
    auto trimmed = text::trim_unicode_space(*response.user_input);
    if (!trimmed.empty()) parts.emplace_back(trimmed);
  }
  std::size_t number = 0;
  for (auto& image : response.images) {
    ++number;
    std::string file_name_text =
        image.filename ? fmt::format(fmt::runtime(kFileNameLine), *image.filename) : std::string();
    parts.push_back(image_block(number, file_name_text, image.media_type, image.data));
    // The block is built first so the (possibly large) data can move into the item.
    content.push_back(Content::image_item(std::move(image.data), std::move(image.media_type)));
  }
  if (!response.images.empty()) parts.push_back(fmt::format(fmt::runtime(kImagesNote), response.images.size()));
  finish(content, parts);
  return content;
}

// An image element lacking a base64 source is skipped without a trace and takes no number, so the
// numbering stays gapless and `count` equals the image items made.
std::vector<Content> render_list(std::vector<McpResponseContent> items) {
  std::vector<Content> content;
  std::vector<std::string> texts, image_texts;
  std::size_t count = 0;
  for (auto& item : items) {
    if (item.type == "image") {
      if (item.source && item.source->type == "base64") {
        ++count;
        image_texts.push_back(image_block(count, "", item.source->media_type, item.source->data));
        content.push_back(Content::image_item(std::move(item.source->data), std::move(item.source->media_type)));
      }
      continue;
    }
    if (item.text) texts.push_back(std::move(*item.text));
  }
  // Image descriptions go behind the user's own texts, even where the list mixed the two.
  for (auto& t : image_texts) texts.push_back(std::move(t));
  if (count >= 1) texts.push_back(fmt::format(fmt::runtime(kImagesNote), count));
  finish(content, texts);
  return content;
}

}  // namespace

std::string image_size_text(std::size_t base64_length) {
  // Four base64 characters carry three bytes. Padding is not subtracted, so the size may be up to
  // two bytes too high. A length of 1364 gives 1023 and prints "1023 B"; 1368 gives 1026 and
  // prints "1.0 KB".
  std::size_t s = base64_length * 3 / 4;
  if (s < 1024) return fmt::format("{} B", s);
  if (s < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(s) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(s) / 1048576.0);
}

std::string image_preview_text(std::string_view data) {
  if (data.size() <= kPreviewBytes) return std::string(data);
  // Never split a character: the preview goes into JSON text.
  return fmt::format("{}...", text::utf8_prefix(data, kPreviewBytes));
}

std::vector<Content> render_popup_content(std::string answer_text) {
  auto trimmed = text::trim_unicode_space(answer_text);
  // Compared after trimming, so a trailing newline does not hide a marker. Both markers yield the
  // same user-facing text.
  if (trimmed == kCancelledMarker || trimmed == kUserCancelled)
    return {Content::text_item(std::string(kUserCancelled))};

  // A look at one character saves a parse attempt on plain prose. Text that merely starts with a
  // bracket fails to parse and reaches the plain text return below.
  const char first = trimmed.empty() ? 0 : trimmed.front();
  if (first == '{') {
    if (auto response = json::read_text<McpResponse>(answer_text)) {
      // Frees the raw text before rendering, so that large image data is not held twice. `trimmed`
      // points into that buffer and must not be used from here on.
      std::string().swap(answer_text);
      return render_response(std::move(*response));
    }
  } else if (first == '[') {
    if (auto list = json::read_text<std::vector<McpResponseContent>>(answer_text)) {
      std::string().swap(answer_text);
      return render_list(std::move(*list));
    }
  }
  // The untrimmed text is handed on, with its outer white space.
  return {Content::text_item(std::move(answer_text))};
}

CallToolResult render_popup_answer(std::string answer_text) {
  return CallToolResult::success(render_popup_content(std::move(answer_text)));
}

}  // namespace tv::mcp
