/*
 * Reads JSON text with a cursor that only moves forward and turns DOM values back into text.
 * Reading methods look at the next byte with peek(), which also skips whitespace, then consume
 * bytes and return either success or a finished error text; nothing rewinds, so a reader that has
 * reported an error is left mid-value. Container readers share a depth counter and call back for
 * each element or member, which is how read_value() and skip_value() recurse. Number parsing sorts
 * literals into unsigned, signed or float, and the typed readers check range on top of that.
 * Writing goes through one template for compact and pretty output, with floats and strings
 * formatted by their own helpers.
 */
#include "utils/json/json.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tv::json {

namespace {

// JSON allows just these four blanks; the wider set of isspace() would accept form feeds and
// vertical tabs.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// Takes an int so that the -1 end marker of peek() can be passed in directly and simply fails the
// test.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits of |d| (no leading or trailing zeros) and the position of the
// decimal point relative to them: |d| = 0.DIGITS × 10^point.
void shortest_digits(double d, std::string& digits, int& point) {
  // fmt's "{}" gives the shortest text that reads back as the same double, either plain or with an
  // exponent, so the rest only has to normalise that text. 1500 becomes digits "15" with point 4,
  // and 0.00123 becomes "123" with point -2.
  std::string s = fmt::format("{}", std::fabs(d));
  int exp = 0;
  if (auto e = s.find_first_of("eE"); e != std::string::npos) {
    // atoi accepts the sign, so "1.5e-07" yields -7; cutting the exponent off afterwards leaves
    // just digits and the dot.
    exp = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  auto dot = s.find('.');
  int int_len = static_cast<int>(dot == std::string::npos ? s.size() : dot);
  digits.clear();
  for (char c : s)
    if (c != '.') digits += c;
  point = int_len + exp;
  std::size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  // Each leading zero dropped moves the first kept digit one place, so the point moves left with
  // it. Trailing zeros need no such correction because the point is counted from the left.
  point -= static_cast<int>(lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Display of a float inside an error text: plain decimal notation, never an exponent, with ".0"
// when there is no fraction (1e20 -> "100000000000000000000.0").
std::string display_float(double d) {
  // NaN and infinities have no digits and must be answered before shortest_digits() takes the text
  // apart.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  bool neg = std::signbit(d);
  if (d == 0) return neg ? "-0.0" : "0.0";
  std::string digits;
  int point;
  shortest_digits(d, digits, point);
  std::string out;
  // The three layouts follow where the point falls: 0.00123 (digits "123", point -2) gives "0." +
  // "00" + "123"; 1500 ("15", point 4) gives "15" + "00" + ".0"; 12.5 ("125", point 2) is split
  // into "12" and "5".
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}


// Encodes one code point in one to four bytes: the lead byte carries the length and the top bits,
// each further byte six more bits. U+00E9 becomes C3 A9. The string parser, its caller here, has
// already rejected lone surrogates and cannot produce more than U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The reader keeps a view, not a copy, so the text must outlive it.
Reader::Reader(std::string_view text, bool with_positions) : text_(text), with_positions_(with_positions) {}

int Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1 end
  // marker.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Lines and columns are worked out by rescanning from the start, which costs nothing until an
// error is raised. `index` is a number of bytes, lines count from 1, and the column is the number
// of bytes since the last newline, so multi-byte characters count more than once.
std::string Reader::at(std::string_view message, std::size_t index) const {
  if (!with_positions_) return std::string(message);
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string Reader::error(std::string_view message) const { return at(message, pos_); }

std::string Reader::peek_error(std::string_view message) const {
  // Counts the byte under the cursor as if consumed, but never goes past the end. In "[1 2]" with
  // the cursor on the 2, this reports column 4 where error() would report column 3.
  return at(message, std::min(text_.size(), pos_ + 1));
}

std::string Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

// Reads the unwanted scalar in full so the message can quote it, which means a malformed one
// reports its own syntax error instead of the type error.
std::string Reader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string what;
  switch (c) {
    case 'n':
      bump();
      if (auto st = parse_ident("ull"); !st) return st.error();
      what = "null";
      break;
    case 't':
      bump();
      if (auto st = parse_ident("rue"); !st) return st.error();
      what = "boolean `true`";
      break;
    case 'f':
      bump();
      if (auto st = parse_ident("alse"); !st) return st.error();
      what = "boolean `false`";
      break;
    case '"': {
      std::string s;
      bump();
      if (auto st = parse_string_raw(s); !st) return st.error();
      what = "string " + text::debug_str(s);
      break;
    }
    // Containers are named but not consumed, so the position stays just before the bracket.
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        int kind;
        std::uint64_t u;
        std::int64_t i;
        double d;
        if (auto st = parse_number(kind, u, i, d); !st) return st.error();
        if (kind == 0) what = fmt::format("integer `{}`", u);
        else if (kind == 1) what = fmt::format("integer `{}`", i);
        else what = fmt::format("floating point `{}`", display_float(d));
        break;
      }
      if (c < 0) return peek_error("EOF while parsing a value");
      return peek_error("expected value");
  }
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

// The caller has consumed the first letter and passes the remainder. A wrong byte is consumed
// before the error is built, so the position includes it. What follows the word is left to the
// next step: "nullx" fails there, not here.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    char c = text_[pos_++];
    if (c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Alternates between copying a whole run of ordinary bytes and handling the single byte that ended
// it. On success the cursor is just behind the closing quote; on failure `out` may hold part of
// the string.
Status Reader::parse_string_raw(std::string& out) {
  // The opening quote is consumed.
  out.clear();
  while (true) {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // Bytes from 0x80 up do not stop the run, so non-ASCII text is copied unchanged.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char c = text_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits, shifting the value by four bits before each one is merged
        // in. Either letter case is accepted, and a bad digit is consumed before it is reported.
        auto hex4 = [&](std::uint32_t& v) -> Status {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return std::unexpected(error("invalid escape"));
          }
          return {};
        };
        std::uint32_t cp;
        if (auto st = hex4(cp); !st) return st;
        // A low surrogate is valid only as the second half of a pair, and that half is read
        // further down, so meeting one here is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            return std::unexpected(error("unexpected end of hex escape"));
          }
          pos_ += 2;
          std::uint32_t lo;
          if (auto st = hex4(lo); !st) return st;
          if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          // Each half carries ten bits above the base 0x10000. For D83D DE00: 0x3D << 10 is
          // 0xF400, plus 0x200, plus 0x10000, giving U+1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

// The cursor must be on '-' or a digit, since the first byte is read without an end check. Only
// the output that `kind` names is set; the other two stay untouched and must not be read. The
// literal is checked by hand against the JSON grammar first, and strtod sees it only when it is no
// usable integer.
Status Reader::parse_number(int& kind, std::uint64_t& u, std::int64_t& i, double& d) {
  std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto peek_raw = [&]() -> int { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; };
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  char first = text_[pos_++];
  bool is_float = false;
  bool overflow = false;
  std::uint64_t sig = 0;
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (is_digit(peek_raw())) return std::unexpected(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek_raw())) {
      unsigned digit = static_cast<unsigned>(text_[pos_++] - '0');
      // Tests before multiplying, so `sig` cannot wrap. With 1844674407370955161 read so far, a
      // next digit of 5 gives exactly the largest 64-bit value, while 6 sets the flag. Scanning
      // goes on after that because the whole literal is still needed for the float conversion.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      else sig = sig * 10 + digit;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (peek_raw() == '.') {
    ++pos_;
    // At least one digit must follow the point, so "1." is rejected although strtod would take it.
    if (!is_digit(peek_raw())) {
      if (peek_raw() < 0) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("invalid number"));
    }
    while (is_digit(peek_raw())) ++pos_;
    is_float = true;
  }
  if (peek_raw() == 'e' || peek_raw() == 'E') {
    ++pos_;
    if (peek_raw() == '+' || peek_raw() == '-') ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(peek_raw())) {
      // Steps over the offending byte so that error() places the position on it.
      ++pos_;
      return std::unexpected(error("invalid number"));
    }
    while (is_digit(peek_raw())) ++pos_;
    is_float = true;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      kind = 0;
      u = sig;
      return {};
    }
    // The magnitude may reach 2^63, one more than the largest positive value. Zero is excluded so
    // that "-0" falls through and keeps its sign as a float.
    if (sig != 0 && sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      kind = 1;
      // 2^63 has no positive int64 counterpart to negate, so the minimum is given directly.
      i = sig == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
              ? std::numeric_limits<std::int64_t>::min()
              : -static_cast<std::int64_t>(sig);
      return {};
    }
    // "-0" and integers below the signed range read as floats.
  }
  // strtod needs a terminating null, which a slice of the text does not have.
  std::string literal(text_.substr(start, pos_ - start));
  errno = 0;
  d = std::strtod(literal.c_str(), nullptr);
  // A literal such as 1e400 is refused, whereas one too small to represent, such as 1e-400,
  // becomes zero and is accepted.
  if (std::isinf(d)) return std::unexpected(error("number out of range"));
  kind = 2;
  return {};
}

Status Reader::read_bool(bool& out) {
  int c = peek();
  if (c == 't' || c == 'f') {
    bump();
    if (auto st = parse_ident(c == 't' ? "rue" : "alse"); !st) return st;
    out = c == 't';
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  return std::unexpected(invalid_type("a boolean"));
}

Status Reader::read_string(std::string& out) {
  int c = peek();
  if (c == '"') {
    bump();
    return parse_string_raw(out);
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  return std::unexpected(invalid_type("a string"));
}

// Negative integers and values above `max` are reported as invalid values, floats as an invalid
// type. This makes "-5" an out-of-range integer but "-0" a floating point `-0.0`. `out` is written
// only on success.
Status Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  int c = peek();
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(expected));
  int kind;
  std::uint64_t u;
  std::int64_t i;
  double d;
  if (auto st = parse_number(kind, u, i, d); !st) return st;
  // The number is already consumed, so the message is built here; invalid_type() would look at
  // whatever comes next.
  if (kind == 2) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected {}", display_float(d), expected)));
  if (kind == 1) return std::unexpected(invalid_value(fmt::format("integer `{}`", i), expected));
  if (u > max) return std::unexpected(invalid_value(fmt::format("integer `{}`", u), expected));
  out = u;
  return {};
}

Status Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  int c = peek();
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(expected));
  int kind;
  std::uint64_t u;
  std::int64_t i;
  double d;
  if (auto st = parse_number(kind, u, i, d); !st) return st;
  if (kind == 2) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected {}", display_float(d), expected)));
  if (kind == 0) {
    // Compared as unsigned, so values from 2^63 up are refused before the cast could turn them
    // negative. `max` must not be negative, and `min` must not be above 0 because it is checked
    // only for negative numbers.
    if (u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(fmt::format("integer `{}`", u), expected));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (i < min || i > max) return std::unexpected(invalid_value(fmt::format("integer `{}`", i), expected));
  out = i;
  return {};
}

Status Reader::read_double(double& out) {
  int c = peek();
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("f64"));
  int kind;
  std::uint64_t u;
  std::int64_t i;
  double d;
  if (auto st = parse_number(kind, u, i, d); !st) return st;
  // Integers are accepted too; those beyond 2^53 may be rounded to a neighbouring double.
  out = kind == 0 ? static_cast<double>(u) : kind == 1 ? static_cast<double>(i) : d;
  return {};
}

// When the next value does not start with 'n', only whitespace has been skipped and the caller can
// go on to read that value.
std::expected<bool, std::string> Reader::take_null() {
  if (peek() != 'n') return false;
  bump();
  if (auto st = parse_ident("ull"); !st) return std::unexpected(st.error());
  return true;
}

Status Reader::enter() {
  // Counts before testing, so 128 nested containers pass and the 129th fails. Callers invoke this
  // before consuming the bracket, which puts the position on it, and pair each success with
  // leave().
  if (++depth_ > kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

std::expected<bool, std::string> Reader::array_has_next(bool first) {
  int c = peek();
  // The closing bracket is left in place for array_end(). It is accepted here without a comma,
  // while one found after a comma is a trailing comma error.
  if (c == ']') return false;
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    bump();
    c = peek();
    if (c == ']') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  }
  // For the first element no comma is looked for, so "[,1]" also returns true and fails when the
  // element itself is read.
  return true;
}

Status Reader::array_end() {
  int c = peek();
  if (c == ']') {
    bump();
    return {};
  }
  // Reached when a caller reads a fixed number of elements and stops, leaving more behind: two
  // fields read from "[1,2,3]" end here with "trailing characters".
  if (c == ',') {
    bump();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
  return std::unexpected(peek_error("trailing characters"));
}

// `key` is cleared by the string parser, so one buffer can serve a whole object. As with arrays,
// the closing brace is seen but not consumed.
std::expected<bool, std::string> Reader::object_next_key(bool first, std::string& key) {
  int c = peek();
  if (c == '}') return false;
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    bump();
    c = peek();
  }
  if (c == '"') {
    bump();
    if (auto st = parse_string_raw(key); !st) return std::unexpected(st.error());
    return true;
  }
  // A brace directly after the opening one has returned above, so this one can only follow a
  // comma.
  if (c == '}') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  return std::unexpected(peek_error("key must be a string"));
}

Status Reader::object_colon() {
  int c = peek();
  if (c == ':') {
    bump();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

Status Reader::object_end() {
  int c = peek();
  if (c == '}') {
    bump();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("trailing characters"));
}

// Builds the value in place and recurses through array() and object(), which apply the depth limit
// to every level. After a failure `out` may be partly filled and should be discarded.
Status Reader::read_value(Json& out) {
  int c = peek();
  switch (c) {
    case -1: return std::unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      bump();
      out = nullptr;
      return parse_ident("ull");
    case 't':
    case 'f': {
      bool b;
      // Nothing is consumed beforehand, because read_bool() peeks at the first letter itself.
      if (auto st = read_bool(b); !st) return st;
      out = b;
      return {};
    }
    case '"': {
      std::string s;
      bump();
      if (auto st = parse_string_raw(s); !st) return st;
      out = std::move(s);
      return {};
    }
    case '[': {
      // Set before the elements are read, so that "[]" yields an empty array and not null.
      out = Json::array();
      return array([&](std::size_t) -> Status {
        Json element;
        if (auto st = read_value(element); !st) return st;
        out.push_back(std::move(element));
        return {};
      });
    }
    case '{': {
      out = Json::object();
      return object([&](const std::string& key) -> Status {
        Json member;
        if (auto st = read_value(member); !st) return st;
        out[key] = std::move(member);
        return {};
      });
    }
    default:
      if (c == '-' || is_digit(c)) {
        int kind;
        std::uint64_t u;
        std::int64_t i;
        double d;
        if (auto st = parse_number(kind, u, i, d); !st) return st;
        // The number's kind carries over into the DOM, which is why 1 is later written as "1" and
        // 1.0 as "1.0".
        if (kind == 0) out = u;
        else if (kind == 1) out = i;
        else out = d;
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

// Applies the same syntax rules as read_value() without building a DOM. Strings are still decoded
// and numbers converted, so a bad escape or an out-of-range number fails even in a value nobody
// wants.
Status Reader::skip_value() {
  int c = peek();
  switch (c) {
    case -1: return std::unexpected(peek_error("EOF while parsing a value"));
    case 'n': bump(); return parse_ident("ull");
    case 't': bump(); return parse_ident("rue");
    case 'f': bump(); return parse_ident("alse");
    case '"': {
      std::string s;
      bump();
      return parse_string_raw(s);
    }
    case '[': return array([&](std::size_t) { return skip_value(); });
    case '{': return object([&](const std::string&) { return skip_value(); });
    default:
      if (c == '-' || is_digit(c)) {
        int kind;
        std::uint64_t u;
        std::int64_t i;
        double d;
        return parse_number(kind, u, i, d);
      }
      return std::unexpected(peek_error("expected value"));
  }
}

Status Reader::finish() {
  // peek() has already passed trailing whitespace, so any byte it still finds is surplus.
  if (peek() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

std::expected<Json, std::string> parse(std::string_view text) {
  Reader reader(text);
  Json value;
  if (auto st = reader.read_value(value); !st) return std::unexpected(st.error());
  if (auto st = reader.finish(); !st) return std::unexpected(st.error());
  return value;
}

std::string format_double(double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  bool neg = std::signbit(value);
  std::string digits;
  int kk;  // position of the decimal point relative to the digits
  shortest_digits(value, digits, kk);
  int length = static_cast<int>(digits.size());
  std::string out;
  // Up to 16 integer digits are written out: 600 has digits "6" and kk 3, giving "600.0", and 1e15
  // is still plain. 1e16 has kk 17 and falls through to "1e16".
  if (kk >= length && kk <= 16) {
    out = digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values stay plain down to 0.00001 (kk -4); 0.000001 has kk -5 and becomes "1e-6".
    out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    // The exponent counts from behind the first digit, whereas kk counts from before it, hence the
    // minus one: 1.5e-7 has kk -6.
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return neg ? "-" + out : out;
}

namespace {

void write_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copy plain runs whole: answers carry base64 texts of many megabytes.
    out.append(s, run, i - run);
    // The next run starts behind the escaped byte, which is written separately below.
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  // Flushes what follows the last escape, or the whole text when there was none.
  out.append(s, run, s.size() - run);
  out += '"';
}

// Serves both DOM types, so members come out in whatever order the container iterates. An `indent`
// of 0 means compact output without line breaks; `level` is the depth of the value being written.
template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    // Unsigned and signed are fetched separately, as values above 2^63 - 1 would not fit the
    // signed type.
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_float: out += format_double(v.template get<double>()); break;
    case nlohmann::json::value_t::string: write_string(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        write_value(out, element, indent, level + 1);
      }
      // The closing bracket lines up with the line that opened it, one level less than the
      // elements.
      if (indent) newline(level);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        write_string(out, it.key());
        out += indent ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent) newline(level);
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary:
    // Neither kind has a JSON form, so null stands in.
    case nlohmann::json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string to_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
std::string to_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
Json to_value(const OrderedJson& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      // The end is the right place when keys arrive in ascending order, which makes each insertion
      // cheap; for other orders the map ignores the hint and searches, so the result is sorted
      // either way.
      for (const auto& [k, v] : value.items()) members.emplace_hint(members.end(), k, to_value(v));
      return out;
    }
    case nlohmann::detail::value_t::array: {
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(value.size());
      for (const auto& v : value) elements.push_back(to_value(v));
      return out;
    }
    case nlohmann::detail::value_t::string: return value.get_ref<const std::string&>();
    case nlohmann::detail::value_t::boolean: return value.get<bool>();
    case nlohmann::detail::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::detail::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::detail::value_t::number_float: return value.get<double>();
    // Covers null as well as the binary and discarded kinds, matching what the writer prints for
    // them.
    default: return nullptr;
  }
}

std::string to_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}
// Record reading from a DOM goes through this text. Finite floats always carry a fraction or an
// exponent here, so they are read back as floats and not as integers.
std::string to_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

}  // namespace tv::json
