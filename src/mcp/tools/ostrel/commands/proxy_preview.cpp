// The search answer's preview and the speed test's text helpers.
#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::commands {
namespace {

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// Lines without their "\n" or "\r\n"; a final line break starts no further line.
std::vector<std::string_view> lines_of(std::string_view s) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b";
  // empty input gives no lines.
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Keeps empty pieces, so n separators give n + 1 pieces and empty input gives one empty piece. The
// separator must not be empty, since the loop advances by its length.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + sep.size());
  }
  return out;
}

// Joins the half-open range from..to, with the end clamped to the line count; a start past the end
// gives an empty string.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < std::min(to, lines.size()); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string_view> code_blocks(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  for (auto piece : split_on(text, sep))
    if (piece.size() >= 11 && !blank(piece)) out.push_back(piece);
  return out;
}

// Takes a block's first line. "## src/a.rs" fails the "# " test, because its second character is
// not a space, and then loses its own prefix to give "src/a.rs". A line that neither has a prefix
// nor looks like a path gets the generic label.
std::string block_path(std::string_view first) {
  for (std::string_view prefix : {"Path: ", "File: ", "# ", "## "})
    if (first.starts_with(prefix)) return std::string(text::trim_unicode_space(first.substr(prefix.size())));
  if (first.find('/') != std::string_view::npos || first.find('\\') != std::string_view::npos || first.ends_with(".rs") ||
      first.ends_with(".ts") || first.ends_with(".vue") || first.ends_with(".py"))
    return std::string(text::trim_unicode_space(first));
  return "代码片段";
}

// Returns false before touching p when the field is missing, empty or the no-result text, which
// sends the caller to other_preview. True means the field was used, even if no snippet came out of
// it.
bool formatted_preview(const json::Json& root, SearchResultPreview& p) {
  if (!root.is_object()) return false;
  auto it = root.find("formatted_retrieval");
  if (it == root.end() || !it->is_string()) return false;
  const auto& formatted = it->get_ref<const std::string&>();
  TV_DEBUG(kProxyTarget, "🔍 [SpeedTest] 发现 formatted_retrieval 字段, 长度={}", formatted.size());
  if (formatted.empty() || formatted == kNoResult) return false;

  std::string_view rest = formatted;
  constexpr std::string_view kLead = "The following code sections were retrieved:";
  if (rest.starts_with(kLead)) rest.remove_prefix(kLead.size());
  rest = text::trim_unicode_space(rest);
  TV_DEBUG(kProxyTarget, "🔍 [SpeedTest] 处理后内容长度={}", rest.size());
  auto blocks = code_blocks(rest, "\n---\n");
  // Fewer than two blocks suggests the rule-line separator is not in use, so blank lines are tried
  // instead.
  if (blocks.size() < 2) blocks = code_blocks(rest, "\n\n");
  // The count covers the blocks found, not just the five previewed, and is at least 1 even if no
  // block was long enough to keep.
  p.total_matches = std::max<std::size_t>(blocks.size(), 1);
  TV_DEBUG(kProxyTarget, "🔍 [SpeedTest] 分割出 {} 个代码块", blocks.size());
  for (std::size_t i = 0; i < blocks.size() && i < 5; ++i) {
    auto lines = lines_of(blocks[i]);
    if (lines.empty()) continue;
    // Up to 20 lines after the first, which serves as the path. A one-line block has nothing
    // there, so the next line falls back to the block from its start.
    std::string snippet = join_lines(lines, 1, 21);
    if (snippet.size() < 10) snippet = join_lines(lines, 0, 20);
    if (blank(snippet) || snippet.starts_with("The following")) continue;
    p.snippets.push_back({block_path(lines[0]), cut_with_ellipsis(snippet, 800), std::nullopt});
  }
  TV_INFO(kProxyTarget, "🔍 [SpeedTest] 从 formatted_retrieval 解析: matches={}, snippets={}", p.total_matches,
          p.snippets.size());
  return true;
}

// The pointer refers into v and is valid only while v lives unchanged.
const std::string* text_member(const json::Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Tries content as a string, then as an array, and turns to results only if no snippet was found.
// A string counts as one match however many pieces it splits into.
void other_preview(const json::Json& root, SearchResultPreview& p) {
  if (!root.is_object()) return;
  auto content = root.find("content");
  if (content != root.end() && content->is_string()) {
    p.total_matches = 1;
    auto pieces = split_on(content->get_ref<const std::string&>(), "\n\n");
    for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) {
      auto lines = lines_of(pieces[i]);
      if (lines.empty()) continue;
      std::string path = lines[0].starts_with("Path: ") ? std::string(lines[0].substr(6)) : "unknown";
      std::string snippet = join_lines(lines, 1, 6);
      // A piece with a single line has only its path line, so there is nothing to show.
      if (snippet.empty()) continue;
      p.snippets.push_back({std::move(path), cut_with_ellipsis(snippet, 200), std::nullopt});
    }
  } else if (content != root.end() && content->is_array()) {
    p.total_matches = content->size();
    for (std::size_t i = 0; i < content->size() && i < 3; ++i) {
      const std::string* t = text_member((*content)[i], "text");
      if (t == nullptr) continue;
      auto lines = lines_of(*t);
      std::string path = "unknown";
      for (auto line : lines)
        if (line.starts_with("Path: ") || line.find(".rs") != std::string_view::npos ||
            line.find(".ts") != std::string_view::npos) {
          path = std::string(line);
          break;
        }
      p.snippets.push_back({std::move(path), cut_with_ellipsis(join_lines(lines, 0, 5), 200), std::nullopt});
    }
  }
  if (!p.snippets.empty()) return;
  auto results = root.find("results");
  if (results == root.end() || !results->is_array()) return;
  // Replaces any count taken from content above.
  p.total_matches = results->size();
  for (std::size_t i = 0; i < results->size() && i < 3; ++i) {
    const auto& r = (*results)[i];
    const std::string* path = text_member(r, "path");
    if (path == nullptr) path = text_member(r, "file");
    const std::string* body = text_member(r, "content");
    if (body == nullptr) body = text_member(r, "snippet");
    std::optional<std::uint32_t> line;
    // The first key holding an integer settles the search, even if its value is rejected: a "line"
    // of -1 leaves the number unset and "line_number" is not read. A "line" that is text lets
    // "line_number" be tried.
    for (const char* key : {"line", "line_number"}) {
      auto it = r.is_object() ? r.find(key) : r.end();
      if (it != r.end() && it->is_number_integer() && !it->is_number_float()) {
        if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
          const auto n = it->get<std::uint64_t>();
          if (n <= std::numeric_limits<std::uint32_t>::max()) line = static_cast<std::uint32_t>(n);
        }
        break;
      }
    }
    if (body == nullptr || body->empty()) continue;
    p.snippets.push_back({path ? *path : "unknown", cut_with_ellipsis(*body, 200), line});
  }
}

}  // namespace

// The limit applies to the text before the dots, so a limit of 30 can give 33 bytes.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text::utf8_prefix(text, limit)) + "...";
}

std::string query_label(std::string_view query) { return cut_with_ellipsis(query, 30); }

// The unit is chosen from the exact byte count: 1023 gives "1023B", 1536 gives "1.50KB" and
// 1048576 gives "1.00MB".
std::string format_byte_size(std::uint64_t bytes) {
  constexpr double kib = 1024.0, mib = kib * 1024, gib = mib * 1024;
  const double b = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{}B", bytes);
  if (b < mib) return fmt::format("{:.2f}KB", b / kib);
  if (b < gib) return fmt::format("{:.2f}MB", b / mib);
  return fmt::format("{:.2f}GB", b / gib);
}

// "a; b" followed by a line "c" gives a, b and c. Six queries keep the first five and set
// truncated; the fallback query leaves it false.
TestQueries split_test_queries(std::string_view text) {
  TestQueries out;
  for (auto line : lines_of(text))
    for (auto piece : split_on(line, ";")) {
      auto q = text::trim_unicode_space(piece);
      if (!q.empty()) out.queries.emplace_back(q);
    }
  if (out.queries.empty()) out.queries.emplace_back("代码搜索测试");
  if (out.queries.size() > 5) {
    out.queries.resize(5);
    out.truncated = true;
  }
  return out;
}

// A body that is not valid JSON is no error for the caller: the preview then holds only the
// response length.
SearchResultPreview build_search_preview(std::string_view body) {
  SearchResultPreview p;
  p.response_length = body.size();
  auto parsed = json::parse(body);
  if (!parsed) {
    // The prefix is limited by bytes and the body may not be UTF-8, so it is made printable before
    // logging.
    TV_WARN(kProxyTarget, "⚠️ [SpeedTest] 搜索响应不是有效 JSON: error={}, body={}", parsed.error(),
            text::utf8_lossy(std::string(text::utf8_prefix(body, 100))));
    return p;
  }
  if (parsed->is_object()) {
    std::vector<std::string> keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
    TV_DEBUG(kProxyTarget, "🔍 [SpeedTest] JSON 顶层键: {}", text::debug_list(keys));
  }
  if (!formatted_preview(*parsed, p)) {
    // The second reader starts from a fresh preview, so the length has to be set again.
    p = SearchResultPreview{};
    p.response_length = body.size();
    other_preview(*parsed, p);
  }
  return p;
}

}  // namespace tv::mcp::tools::ostrel::commands
