// Turning the popup's answer line into the content of the narv call's tool result: cancel
// markers, the McpResponse record with its images, the older list form, and plain text for
// anything else. Image items come first, followed by at most one text item.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server/tool.hpp"

namespace tv::mcp {

inline constexpr std::string_view kUserCancelled = "用户取消了操作";
inline constexpr std::string_view kCancelledMarker = "CANCELLED";
inline constexpr std::string_view kNothingProvided = "用户未提供任何内容";

// Never fails: text that is no answer record is passed on unchanged. Takes the text by value so a
// large answer is released as soon as it has been read.
std::vector<Content> render_popup_content(std::string answer_text);
// The narv call's result: that content, `isError` false.
CallToolResult render_popup_answer(std::string answer_text);

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB" for a base64 text of `base64_length` bytes.
std::string image_size_text(std::size_t base64_length);
// The whole text up to 50 bytes, else its first 50 bytes (kept to whole characters) and "...".
std::string image_preview_text(std::string_view data);

}  // namespace tv::mcp
