/*
 * Rewrites a path text in a fixed order: percent escapes are decoded, the result is checked as
 * UTF-8, its ends are trimmed, and the drive prefix decides whether slashes become backslashes.
 * Decoding comes first because an encoded space at an end or an encoded colon counts only once
 * decoded: "/c%3A/x" ends as "c:\x".
 */
#include "mcp/tools/memory/project_path.hpp"

#include <cstdint>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape needs two hex digits after the sign, so "%41" becomes "A" while "%4" and "%zz" are
    // copied as written.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string slashes_to_backslashes(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

std::expected<std::string, std::string> normalize_project_path(std::string_view path) {
  std::string decoded = percent_decode(path);
  // `working` borrows from `decoded` or `path`, so both must outlive it.
  std::string_view working = text::is_valid_utf8(decoded) ? std::string_view(decoded) : path;
  working = text::trim_unicode_space(working);

  // "/c:rest" where the rest holds no line feed.
  if (working.size() >= 3 && working[0] == '/' && is_ascii_letter(working[1]) && working[2] == ':' &&
      working.substr(3).find('\n') == std::string_view::npos) {
    return std::string(1, working[1]) + ":" + slashes_to_backslashes(working.substr(3));
  }
  // "c:/..." or "c:\...".
  if (working.size() >= 3 && is_ascii_letter(working[0]) && working[1] == ':' &&
      (working[2] == '/' || working[2] == '\\')) {
    return slashes_to_backslashes(working);
  }
  // Other paths, such as "/home/x", keep their forward slashes.
  return std::string(working);
}

}  // namespace tv::mcp
