/*
 * Renders strings, optionals and lists for logs and error texts, with `debug_str` doing the
 * quoting for all three.
 */
#include "utils/text/text.hpp"

#include <fmt/format.h>

namespace tv::text {

std::string debug_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and pass through
  // unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The doubled braces are fmt's escape for literal ones.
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
