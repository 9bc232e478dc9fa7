#include "utils/text/text.hpp"

#include <fmt/format.h>

namespace tv::text {

Utf8Step decode_utf8(std::string_view s, std::size_t at) {
  constexpr Utf8Step kBad{0xFFFD, 1};
  if (at >= s.size()) return kBad;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return {b, 1};
  std::size_t len;
  char32_t cp;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
  else if (b == 0xE0) len = 3, cp = b & 0x0F, lo = 0xA0;
  else if (b == 0xED) len = 3, cp = b & 0x0F, hi = 0x9F;
  else if (b >= 0xE1 && b <= 0xEF) len = 3, cp = b & 0x0F;
  else if (b == 0xF0) len = 4, cp = b & 0x07, lo = 0x90;
  else if (b == 0xF4) len = 4, cp = b & 0x07, hi = 0x8F;
  else if (b >= 0xF1 && b <= 0xF3) len = 4, cp = b & 0x07;
  else return kBad;
  if (s.size() - at < len) return kBad;
  if (byte(1) < lo || byte(1) > hi) return kBad;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  return {cp, len};
}

std::string debug_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_str(*value) + ")" : "None";
}

std::string debug_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += debug_str(values[i]);
  }
  return out + "]";
}

}  // namespace tv::text
