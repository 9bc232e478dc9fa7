/*
 * Validates, repairs, cuts and trims UTF-8, and renders joined lists and durations.
 * `is_valid_utf8` and `utf8_lossy` both rest on `sequence_length`, so they agree on what is
 * well-formed. Cutting and trimming look only at continuation bits and expect valid text, though
 * their indexes stay within the view for other bytes too.
 */
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tv::text {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The declared length of a sequence led by `b` and the allowed range of its second byte; 0 for a
// byte that cannot lead one.
std::size_t lead_length(unsigned char b, unsigned char& lo, unsigned char& hi) {
  // The usual range of a second byte; four lead bytes below narrow it.
  lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  // C0 and C1 are left out because they could only encode ASCII in overlong form.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  // A second byte under A0 would be an overlong form of something below U+0800.
  if (b == 0xE0) return lo = 0xA0, 3;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return 3;
  // ED A0 and above would encode surrogates, from U+D800 on.
  if (b == 0xED) return hi = 0x9F, 3;
  // A second byte under 90 would be an overlong form of something below U+10000.
  if (b == 0xF0) return lo = 0x90, 4;
  if (b >= 0xF1 && b <= 0xF3) return 4;
  // F4 90 would already be above U+10FFFF.
  if (b == 0xF4) return hi = 0x8F, 4;
  return 0;
}

// The length of the well-formed sequence at `at`, or 0.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t at) {
  unsigned char lo, hi;
  const std::size_t len = lead_length(s[at], lo, hi);
  if (len <= 1) return len;
  if (at + 1 >= n || s[at + 1] < lo || s[at + 1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (at + k >= n || !is_continuation(s[at + k])) return 0;
  return len;
}

// The length of the maximal ill-formed subpart at `at` (at least 1).
std::size_t invalid_length(const unsigned char* s, std::size_t n, std::size_t at) {
  unsigned char lo, hi;
  const std::size_t len = lead_length(s[at], lo, hi);
  if (len <= 1) return 1;
  if (at + 1 >= n || s[at + 1] < lo || s[at + 1] > hi) return 1;
  // The second byte is known to fit here, so it belongs to the bad part: E2 82 41 gives 2 and the
  // 41 is read afresh, while E0 80 gives 1 for each byte.
  std::size_t k = 2;
  while (k < len && at + k < n && is_continuation(s[at + k])) ++k;
  return k;
}

// Decodes the character at `at` of valid UTF-8; a sequence running past the end reads as U+FFFD.
char32_t decode_at(std::string_view t, std::size_t at, std::size_t& len) {
  auto b = static_cast<unsigned char>(t[at]);
  if (b < 0x80) return len = 1, b;
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Reporting length 1 keeps the caller's next index inside the text.
  if (at + len > t.size()) return len = 1, 0xFFFD;
  // The shift leaves the payload bits of the lead byte: 1F, 0F or 07 for two, three or four bytes.
  // E2 82 AC starts as 2, becomes 82 and then 20AC (hex).
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(t[at + k]) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Runs of ASCII go eight bytes at a time: texts of many megabytes are checked on their way
    // to the page.
    if (std::uint64_t word; i + 8 <= n && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      // No top bit is set in the word, so all eight bytes are ASCII and `i` lands on a character
      // boundary again.
      i += 8;
      continue;
    }
    const std::size_t len = sequence_length(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Valid text is returned without a copy.
  while (i < n) {
    const std::size_t len = sequence_length(s, n, i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return bytes;
  std::string out(bytes, 0, i);
  // Some room to grow, as one bad byte can become three.
  out.reserve(n + 16);
  while (i < n) {
    const std::size_t len = sequence_length(s, n, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // At least 1, so the loop always advances.
      i += invalid_length(s, n, i);
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is the first byte cut off; if it continues a character, the cut moves back to that
  // character's lead. "a€" cut at 3 bytes gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::size_t next_char_boundary(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return std::min(end, text.size());
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back to the lead byte of the last character, but not beyond `start`, so the two scans
    // cannot cross.
    std::size_t begin = end - 1;
    while (begin > start && is_continuation(static_cast<unsigned char>(text[begin]))) --begin;
    std::size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string duration_text(std::chrono::nanoseconds d) {
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  auto render = [](std::uint64_t whole, std::uint64_t frac, int digits, std::string_view unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      // Padded to the unit's full width before zeros are dropped: 1,050,000,000 ns leaves
      // 50,000,000, which becomes "050000000" and then "1.05s". Without the padding it would read
      // "1.5s".
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    out += unit;
    return out;
  };
  if (ns >= 1'000'000'000) return render(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return render(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return render(ns / 1'000, ns % 1'000, 3, "µs");
  return render(ns, 0, 0, "ns");
}

}  // namespace tv::text
