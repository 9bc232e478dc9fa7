/*
 * Describes the popup request and answer as JSON records and builds answer lines. There are two
 * routes to an answer: a typed `McpResponse` is written through its descriptor, while loose values
 * are assembled straight into a sorted DOM. Both give the same key order, the first through the
 * order of the descriptor lists and the second through sorting. A continue answer takes its text
 * from the settings and then follows the second route.
 */
#include "contract/popup/popup.hpp"

#include "config/config.hpp"

namespace tv::mcp {

const json::RecordDesc<PopupRequest>& PopupRequest::record() {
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
  // Listed in byte order of the keys, unlike the struct, which declares `media_type` before
  // `filename`. The answer line takes its order from this list.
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
  // Keep this list and the nested ones in byte order when adding a key, or `answer_line` will no
  // longer match the order of `build_send_response`.
  static const json::RecordDesc<McpResponse> d{"struct McpResponse", {
      json::required("images", &McpResponse::images),
      json::required("metadata", &McpResponse::metadata),
      json::required("selected_options", &McpResponse::selected_options),
      json::field("user_input", &McpResponse::user_input),
  }};
  return d;
}

json::Json build_mcp_response(const std::optional<std::string>& user_input,
                              const std::vector<std::string>& selected_options,
                              const std::vector<ImageAttachment>& images,
                              const std::optional<std::string>& request_id, const std::string& source,
                              time::TimePoint now) {
  // A sorted DOM: the answer line lists members in byte order whatever the insertion order.
  json::Json out = json::Json::object();
  // An absent input is written as null rather than left out, so the key is present either way; an
  // empty string stays an empty string.
  out["user_input"] = user_input ? json::Json(*user_input) : json::Json(nullptr);
  out["selected_options"] = selected_options;
  // Created as an array up front so that an answer without images carries [] and not null.
  json::Json list = json::Json::array();
  for (const auto& image : images) {
    list.push_back({{"data", image.data},
                    {"media_type", image.media_type},
                    {"filename", image.filename ? json::Json(*image.filename) : json::Json(nullptr)}});
  }
  out["images"] = std::move(list);
  // Passing false gives the "+00:00" form; the history files pass true and get "Z".
  out["metadata"] = {{"timestamp", time::to_rfc3339(now, false)},
                     {"request_id", request_id ? json::Json(*request_id) : json::Json(nullptr)},
                     {"source", source}};
  return out;
}

std::string build_send_response(const std::optional<std::string>& user_input,
                                const std::vector<std::string>& selected_options,
                                const std::vector<ImageAttachment>& images,
                                const std::optional<std::string>& request_id, const std::string& source,
                                time::TimePoint now) {
  // JSON escapes line breaks inside strings, so user text of several lines still gives a single
  // answer line.
  return json::to_compact(build_mcp_response(user_input, selected_options, images, request_id, source, now));
}

std::string continue_text() {
  // A missing config.json is no error: the loader then returns the default settings and their
  // continue prompt is used. The fallback below is for a load that failed, for example on invalid
  // UTF-8 or text that does not parse.
  auto loaded = config::load_standalone_config();
  if (!loaded) return std::string(kDefaultContinueText);
  return loaded->reply_config.continue_prompt;
}

std::string build_continue_response(const std::optional<std::string>& request_id, const std::string& source,
                                    time::TimePoint now) {
  // The text is passed as a present value, so `user_input` is a string here, possibly empty, and
  // not null.
  return build_send_response(continue_text(), {}, {}, request_id, source, now);
}

std::string request_file_text(const PopupRequest& request) { return json::to_pretty(json::to_ordered(request)); }

std::string answer_line(const McpResponse& response) { return json::to_compact(json::to_ordered(response)); }

}  // namespace tv::mcp
