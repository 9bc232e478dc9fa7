// The prompt enhancement core: what is sent to the chat service and how its streamed answer is
// read. Everything here is pure; the exchange itself lives with the callers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools/enhance/history/history.hpp"
#include "utils/json/json.hpp"

namespace tv::mcp::enhance {

inline constexpr std::string_view kCoreTarget = "tervane::mcp::tools::enhance::core";
inline constexpr std::string_view kOpenTag = "<augment-enhanced-prompt>";
inline constexpr std::string_view kCloseTag = "</augment-enhanced-prompt>";
inline constexpr std::size_t kRecentCount = 5;
inline constexpr std::size_t kCompactLimit = 200;

// The fixed instruction that wraps every prompt; ends with an empty line.
std::string_view instruction_template();


// CR and LF become spaces, white space trimmed, more than 200 characters cut to 200 + "...".
std::string compact_history_text(std::string_view text);
// "- Q: …\n  A: …", or nothing when both sides compact to nothing.
std::optional<std::string> summary_line(std::string_view prompt, std::string_view user_reply);
// Template, the summary block when there are lines, then the prompt unchanged.
std::string message_text(std::string_view prompt, const std::vector<std::string>& summary_lines);

// Which chat entries go out: with ids, each listed id's entry in the given order (the later of
// two entries sharing an id wins, unknown ids skipped, repeats kept); without, the newest five,
// oldest first.
std::vector<ChatEntry> select_history(const std::vector<ChatEntry>& entries,
                                      const std::optional<std::vector<std::string>>& selected_ids);

struct RequestParts {
  std::string message{};
  std::string path{};  // the current file, "" when none
  std::vector<ChatEntry> history{};
  std::vector<std::string> blob_names{};
  std::string conversation_id{};
};
// The request body; its objects' members sort by name, so a compact dump is what the service expects.
json::Json request_body(const RequestParts& parts);

// "https://" before an address without a scheme (the test ignores ASCII case), trailing "/" removed.
std::string normalise_base_url(std::string_view base_url);

// A line's JSON value ("data:" prefix allowed), or nothing for blank or non-JSON lines.
std::optional<json::Json> parse_stream_line(std::string_view line);
// The trimmed text between the first opening tag and the next closing tag.
std::optional<std::string> extract_enhanced_prompt(std::string_view answer);

// Cuts a byte stream into lines at LF; a line is decoded only when whole, so a character split
// across network blocks survives.
class LineSplitter {
 public:
  using LineFn = std::function<void(const std::string&)>;
  void feed(std::string_view bytes, const LineFn& on_line);
  // The rest after the last LF, when it is not blank.
  void finish(const LineFn& on_line);

 private:
  std::string buffer_;
};

// The pieces of the answer in arrival order; lines without a non-empty string `text` are skipped.
class AnswerReader {
 public:
  // The new piece, when the line carried one.
  std::optional<std::string> add_line(const std::string& line);
  const std::string& answer() const { return answer_; }

 private:
  std::string answer_;
};

}  // namespace tv::mcp::enhance
