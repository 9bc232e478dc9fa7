/*
 * Builds the JSON body sent to the chat service and turns the streamed reply back into one
 * enhanced prompt. On the way out, summary_line and select_history supply context, message_text
 * wraps the prompt, and request_body assembles the result. On the way back, raw bytes pass through
 * LineSplitter, each whole line goes to AnswerReader, and extract_enhanced_prompt searches the
 * accumulated answer. Only those two classes keep state, so each exchange needs its own pair, with
 * finish called after the last feed.
 */
#include "mcp/tools/enhance/core/core.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "utils/text/text.hpp"
#include "utils/text/regex.hpp"

namespace tv::mcp::enhance {

namespace {

constexpr std::string_view kTemplate =
    "\u26A0\uFE0F NO TOOLS ALLOWED \u26A0\uFE0F\n"
    "\n"
    "Here is an instruction that I'd like to give you, but it needs to be improved. Rewrite and enhance this "
    "instruction to make it clearer, more specific, less ambiguous, and correct any mistakes. Do not use any tools: "
    "reply immediately with your answer, even if you're not sure. Consider the context of our conversation history "
    "when enhancing the prompt. If there is code in triple backticks (```) consider whether it is a code sample and "
    "should remain unchanged.Reply with the following format:\n"
    "\n"
    "### BEGIN RESPONSE ###\n"
    "Here is an enhanced version of the original instruction that is more specific and clear:\n"
    "<augment-enhanced-prompt>enhanced prompt goes here</augment-enhanced-prompt>\n"
    "\n"
    "### END RESPONSE ###\n"
    "\n"
    "Here is my original instruction:\n"
    "\n";

// UTF-8 continuation bytes have the bit form 10xxxxxx, so counting the bytes that fail this test
// counts characters.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view instruction_template() { return kTemplate; }

std::string compact_history_text(std::string_view text) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\r' || c == '\n') c = ' ';
  std::string trimmed(text::trim_unicode_space(flat));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(trimmed[i]))) continue;
    // The cut is made at the first byte of the 201st character, so no character is split and a
    // text of exactly 200 comes back whole. With 201 three-byte characters, i is 600 here and the
    // result has 603 bytes.
    if (chars == kCompactLimit) return trimmed.substr(0, i) + "...";
    ++chars;
  }
  return trimmed;
}

std::optional<std::string> summary_line(std::string_view prompt, std::string_view user_reply) {
  std::string q = compact_history_text(prompt);
  std::string a = compact_history_text(user_reply);
  // One blank side is still worth a line; its half is simply left empty after "Q: " or "A: ".
  if (q.empty() && a.empty()) return std::nullopt;
  return fmt::format("- Q: {}\n  A: {}", q, a);
}

std::string message_text(std::string_view prompt, const std::vector<std::string>& summary_lines) {
  std::string out(kTemplate);
  if (!summary_lines.empty()) {
    out += "\n\n[最近交互摘要]\n";
    for (std::size_t i = 0; i < summary_lines.size(); ++i) {
      if (i) out += '\n';
      out += summary_lines[i];
    }
    out += "\n\n";
  }
  out += prompt;
  return out;
}

std::vector<ChatEntry> select_history(const std::vector<ChatEntry>& entries,
                                      const std::optional<std::vector<std::string>>& selected_ids) {
  if (!selected_ids) {
    // Comparing first keeps the unsigned subtraction from wrapping: 3 entries start at 0, 8
    // entries start at 3.
    std::size_t from = entries.size() > kRecentCount ? entries.size() - kRecentCount : 0;
    return {entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end()};
  }
  // The pointers refer into `entries`, which stays unchanged until the copies are made below. An
  // empty id list yields an empty result here, not the newest five.
  std::map<std::string, const ChatEntry*> by_id;
  for (const auto& e : entries) by_id[e.id] = &e;
  std::vector<ChatEntry> out;
  for (const auto& id : *selected_ids)
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(*it->second);
  return out;
}

// Each text goes out twice: the message also as the single item of "nodes", and a past user input
// as both "request_message" and "request_nodes". Change both places together.
json::Json request_body(const RequestParts& parts) {
  using json::Json;
  Json history = Json::array();
  for (const auto& e : parts.history) {
    history.push_back(Json{
        {"request_id", e.id},
        {"request_message", e.user_input},
        {"request_nodes", Json::array({Json{{"id", 0}, {"text_node", Json{{"content", e.user_input}}}, {"type", 0}}})},
        {"response_nodes", Json::array({Json{{"content", e.ai_response_summary}, {"id", 1}, {"type", 0}}})},
    });
  }
  // Starting from an explicit array makes an empty list serialise as [] rather than null.
  Json blobs = Json::array();
  for (const auto& b : parts.blob_names) blobs.push_back(b);
  return Json{
      {"agent_memories", nullptr},
      {"blobs", Json{{"added_blobs", blobs}, {"checkpoint_id", nullptr}, {"deleted_blobs", Json::array()}}},
      {"canvas_id", nullptr},
      {"chat_history", history},
      {"context_code_exchange_request_id", "new"},
      {"conversation_id", parts.conversation_id},
      {"disable_auto_external_sources", nullptr},
      {"external_source_ids", Json::array()},
      {"feature_detection_flags", Json{{"support_parallel_tool_use", true}, {"support_tool_use_start", true}}},
      {"lang", ""},
      {"message", parts.message},
      {"mode", "CHAT"},
      {"model", "claude-sonnet-4-5"},
      {"nodes", Json::array({Json{{"id", 1}, {"text_node", Json{{"content", parts.message}}}, {"type", 0}}})},
      {"path", parts.path},
      {"persona_type", 1},
      {"prefix", nullptr},
      {"rules", Json::array()},
      {"selected_code", nullptr},
      {"silent", true},
      {"suffix", nullptr},
      {"third_party_override", nullptr},
      {"tool_definitions", Json::array()},
      {"user_guided_blobs", Json::array()},
      {"user_guidelines", ""},
      {"workspace_guidelines", ""},
  };
}

std::string normalise_base_url(std::string_view base_url) {
  std::string url(text::trim_unicode_space(base_url));
  if (!starts_with_ascii_ci(url, "http://") && !starts_with_ascii_ci(url, "https://")) url = fmt::format("https://{}", url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<json::Json> parse_stream_line(std::string_view line) {
  std::string_view rest = text::trim_unicode_space(line);
  if (rest.empty()) return std::nullopt;
  if (rest.starts_with("data:")) rest = text::trim_unicode_space(rest.substr(5));
  // The last argument turns parse exceptions off; malformed text, including the empty rest of a
  // bare "data:" line, comes back as a discarded value.
  json::Json value = json::Json::parse(rest, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> extract_enhanced_prompt(std::string_view answer) {
  // Compiled once, on first use. The lazy group stops at the nearest closing tag, and [\s\S] lets
  // the prompt span several lines.
  static const text::Regex re = text::Regex::must(
      text::regex_escape(kOpenTag) + R"(([\s\S]*?))" + text::regex_escape(kCloseTag));
  auto m = re.find(answer);
  if (!m) return std::nullopt;
  // Tags around nothing but white space give an empty string, not nullopt, so callers must test
  // for both.
  return std::string(text::trim_unicode_space(m->group(1)));
}

void LineSplitter::feed(std::string_view bytes, const LineFn& on_line) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos; start = lf + 1)
    on_line(text::utf8_lossy(buffer_.substr(start, lf - start)));
  // Erasing once after the loop keeps only the unfinished line: "ab\ncd" reports "ab" and leaves
  // "cd" for the next feed.
  buffer_.erase(0, start);
}

void LineSplitter::finish(const LineFn& on_line) {
  // The buffer is emptied before the callback runs, so a second finish reports nothing.
  std::string rest = text::utf8_lossy(std::exchange(buffer_, {}));
  if (!text::trim_unicode_space(rest).empty()) on_line(rest);
}

std::optional<std::string> AnswerReader::add_line(const std::string& line) {
  auto value = parse_stream_line(line);
  // Valid JSON that is not an object, such as a number or an array, is skipped before the key
  // lookup.
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("text");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  std::string piece = it->get<std::string>();
  if (piece.empty()) return std::nullopt;
  answer_ += piece;
  return piece;
}

}  // namespace tv::mcp::enhance
