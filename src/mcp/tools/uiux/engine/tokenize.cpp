#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <unordered_set>

#include "mcp/tools/uiux/engine/engine.hpp"

namespace tv::mcp::uiux {
namespace {

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Word characters as regular expressions define them (UTS #18): Alphabetic, marks, decimal
// digits, connector punctuation and the two join controls.
bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(c);
  if (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return c == 0x200C || c == 0x200D;
}

// ASCII fast path: the same answers for the bytes below 0x80.
struct AsciiClass {
  std::array<unsigned char, 128> word{};
  AsciiClass() {
    for (int c = 0; c < 128; ++c) word[c] = is_word_char(c);
  }
};

const AsciiClass& ascii_class() {
  static const AsciiClass k;
  return k;
}

}  // namespace

namespace {

void icu_lower_append(std::string_view text, std::string& out) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string to_lower(std::string_view text) {
  // Pieces between ASCII blanks are mapped on their own: the only context-dependent mapping
  // (final sigma) never looks past a blank, so ASCII-only pieces can skip ICU.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (ascii_blank(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    bool ascii = true;
    while (end < text.size() && !ascii_blank(text[end])) {
      if (static_cast<unsigned char>(text[end]) >= 0x80) ascii = false;
      ++end;
    }
    if (ascii) {
      for (std::size_t k = i; k < end; ++k) {
        const char c = text[k];
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
    } else {
      icu_lower_append(text.substr(i, end - i), out);
    }
    i = end;
  }
  return out;
}

std::string to_upper(std::string_view text) {
  if (all_ascii(text)) {
    std::string s(text);
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> tokenize(std::string_view text) {
  const std::string lower = to_lower(text);
  const auto& ascii = ascii_class();
  std::vector<std::string> tokens;
  std::string piece;
  auto flush = [&] {
    if (piece.size() > 2) tokens.push_back(piece);
    piece.clear();
  };
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  const int32_t n = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Everything that is no word character splits: white space does, and any other character
    // stands for a blank. Malformed bytes count as neither.
    const bool word = c >= 0 && (c < 128 ? ascii.word[c] != 0 : is_word_char(c));
    if (word) piece.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    else flush();
  }
  flush();
  return tokens;
}

bool is_stop_word(std::string_view word) {
  static const std::unordered_set<std::string_view> words{
      "and", "or",   "the",  "with", "for",  "from", "into", "that", "this", "these", "those",
      "best", "use", "using", "used", "good", "bad", "new",  "all",  "any",  "your",  "their"};
  return words.contains(word);
}

namespace {

// The character at byte i and the byte after it; malformed bytes are one non-space character.
UChar32 next_char(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_ws(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool ws = is_ws(next_char(text, i));
    if (ws && in_word) {
      out.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!ws && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

std::string_view trim_ws(std::string_view text) {
  std::size_t i = 0, first = text.size(), last = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (!is_ws(next_char(text, i))) {
      if (first == text.size()) first = at;
      last = i;
    }
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0, i = 0;
  while (i < text.size()) {
    next_char(text, i);
    ++n;
  }
  return n;
}


}  // namespace tv::mcp::uiux
