#include "mcp/tools/memory/project_path.hpp"

#include <cstdint>
#include <vector>

#include "utils/json/json.hpp"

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

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point at `i` of valid UTF-8 and its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { len = 1; return b; }
  if ((b >> 5) == 6) { len = 2; return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F); }
  if ((b >> 4) == 14) { len = 3; return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); }
  len = 4;
  return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!is_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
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
  std::string_view working = json::is_valid_utf8(decoded) ? std::string_view(decoded) : path;
  working = trim(working);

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
  return std::string(working);
}

}  // namespace tv::mcp
