// The two records of a popup round trip between Tervane and pendra: the request that the server
// writes into a file for the desktop program, and the answer that the program prints as one line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp {

// Written pretty into the request file with all eight keys, absent values as null.
struct PopupRequest {
  std::string id;
  std::string message;
  std::optional<std::vector<std::string>> predefined_options;
  bool is_markdown = true;
  std::optional<std::string> project_root_path;
  std::optional<std::string> uiux_intent;
  std::optional<std::string> uiux_context_policy;
  std::optional<std::string> uiux_reason;

  static const json::RecordDesc<PopupRequest>& record();
};

struct ImageAttachment {
  std::string data;  // base64, no "data:" prefix
  std::string media_type;
  std::optional<std::string> filename;

  static const json::RecordDesc<ImageAttachment>& record();
};

struct ResponseMetadata {
  std::optional<std::string> request_id;
  std::optional<std::string> source;
  std::optional<std::string> timestamp;

  static const json::RecordDesc<ResponseMetadata>& record();
};

// Fields are declared in ascending byte order of their keys, which is the order of the answer
// line, so `to_compact(to_ordered(response))` is that line.
struct McpResponse {
  std::vector<ImageAttachment> images;
  ResponseMetadata metadata;
  std::vector<std::string> selected_options;
  std::optional<std::string> user_input;

  static const json::RecordDesc<McpResponse>& record();
};

inline constexpr std::string_view kDefaultContinueText = "请按照最佳实践继续";

// Answer builders, shared by the popup commands and the Telegram bridge. `now` is the answer's
// time (tests pass a fixed one); it is written in UTC with "+00:00".
json::Json build_mcp_response(const std::optional<std::string>& user_input,
                              const std::vector<std::string>& selected_options,
                              const std::vector<ImageAttachment>& images,
                              const std::optional<std::string>& request_id, const std::string& source,
                              time::TimePoint now = time::now());
// The answer line of `build_mcp_response`.
std::string build_send_response(const std::optional<std::string>& user_input,
                                const std::vector<std::string>& selected_options,
                                const std::vector<ImageAttachment>& images,
                                const std::optional<std::string>& request_id, const std::string& source,
                                time::TimePoint now = time::now());
// The configured continue text, read afresh from config.json (an empty text stays empty); the
// default text when the file cannot be read.
std::string continue_text();
// A continue answer: the continue text, no options, no images.
std::string build_continue_response(const std::optional<std::string>& request_id, const std::string& source,
                                    time::TimePoint now = time::now());

// Request file text: pretty JSON, no final line feed.
std::string request_file_text(const PopupRequest& request);
// The answer line (compact, keys in byte order), without the line feed.
std::string answer_line(const McpResponse& response);

}  // namespace tv::mcp
