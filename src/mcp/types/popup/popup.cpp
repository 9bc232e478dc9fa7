/*
 * Describes the popup's request and answer records to the JSON layer and writes both out as text.
 * Each record() pairs key names with struct members and marks a key as required or plain. The two
 * writers at the end turn a filled struct into an ordered DOM and then into text: indented for a
 * request, compact for an answer, which has to fit on one line.
 */
#include "mcp/types/popup/popup.hpp"

namespace tv::mcp {

const json::RecordDesc<PopupRequest>& PopupRequest::record() {
  // Built on the first call and shared from then on. C++ makes the initialisation of a local
  // static thread-safe, so callers may keep the reference.
  static const json::RecordDesc<PopupRequest> d{"struct PopupRequest", {
      json::required("id", &PopupRequest::id),
      json::required("message", &PopupRequest::message),
      json::field("predefined_options", &PopupRequest::predefined_options),
      json::required("is_markdown", &PopupRequest::is_markdown),
      json::field("project_root_path", &PopupRequest::project_root_path),
      json::field("uiux_intent", &PopupRequest::uiux_intent),
      json::field("uiux_context_policy", &PopupRequest::uiux_context_policy),
      json::field("uiux_reason", &PopupRequest::uiux_reason),
  }};
  return d;
}

const json::RecordDesc<ImageAttachment>& ImageAttachment::record() {
  static const json::RecordDesc<ImageAttachment> d{"struct ImageAttachment", {
      json::required("data", &ImageAttachment::data),
      json::field("filename", &ImageAttachment::filename),
      json::required("media_type", &ImageAttachment::media_type),
  }};
  return d;
}

const json::RecordDesc<ResponseMetadata>& ResponseMetadata::record() {
  static const json::RecordDesc<ResponseMetadata> d{"struct ResponseMetadata", {
      json::field("request_id", &ResponseMetadata::request_id),
      json::field("source", &ResponseMetadata::source),
      json::field("timestamp", &ResponseMetadata::timestamp),
  }};
  return d;
}

const json::RecordDesc<McpResponse>& McpResponse::record() {
  // user_input is the one plain key here; the two lists and the metadata are marked required.
  static const json::RecordDesc<McpResponse> d{"struct McpResponse", {
      json::required("images", &McpResponse::images),
      json::required("metadata", &McpResponse::metadata),
      json::required("selected_options", &McpResponse::selected_options),
      json::field("user_input", &McpResponse::user_input),
  }};
  return d;
}

std::string request_file_text(const PopupRequest& request) { return json::to_pretty(json::to_ordered(request)); }

std::string answer_line(const McpResponse& response) { return json::to_compact(json::to_ordered(response)); }

}  // namespace tv::mcp
