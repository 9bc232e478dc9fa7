// Text normalisation, the similarity score between two memories, and deduplication.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "mcp/tools/memory/memory.hpp"

namespace tv::mcp::tools::memory {
namespace {

// Decodes UTF-8; a malformed byte becomes U+FFFD so scoring never fails.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (n & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Punctuation that carries no meaning for matching; other marks (- _ / # ...) stay.
bool is_dropped(char32_t c) {
  switch (c) {
    case U'!': case U'\'': case U'(': case U')': case U',': case U'.': case U':': case U';':
    case U'?': case U'[': case U']': case U'{': case U'}': case U'"':
    case 0x00B7:
    case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:
    case 0x3001: case 0x3002: case 0x3010: case 0x3011:
      return true;
    default:
      return false;
  }
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Mean closeness of each character of x to its nearest equal character in y.
double positional(const std::vector<char32_t>& x, const std::vector<char32_t>& y) {
  double sum = 0.0;
  const double ylen = static_cast<double>(y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::size_t best = y.size() + 1;
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (y[j] != x[i]) continue;
      std::size_t d = i > j ? i - j : j - i;
      best = std::min(best, d);
    }
    if (best <= y.size()) sum += (ylen - static_cast<double>(best)) / ylen;
  }
  return sum / static_cast<double>(x.size());
}

double containment_bonus(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return 0.0;
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.find(shorter) == std::string::npos) return 0.0;
  double ratio = static_cast<double>(code_points(shorter).size()) / static_cast<double>(code_points(longer).size());
  return std::min(1.0, 0.8 + 0.2 * ratio);
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Byte length of the white-space character at the start of s, or 0.
std::size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char b = static_cast<unsigned char>(s[0]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (len > s.size()) return 0;
  auto cps = code_points(s.substr(0, len));
  return cps.size() == 1 && is_white_space(cps[0]) ? len : 0;
}
// Byte length of the white-space character at the end of s, or 0.
std::size_t ws_suffix(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  auto tail = s.substr(start);
  return ws_prefix(tail) == tail.size() ? tail.size() : 0;
}
}  // namespace

std::string_view trim(std::string_view text) {
  while (std::size_t n = ws_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = ws_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char32_t c : code_points(text)) {
    if (is_white_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    append_utf8(out, c);
  }
  return out;
}

std::string normalize_content(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_space = true;  // also true before anything was written
  for (char32_t c : code_points(text)) {
    if (is_white_space(c)) {
      if (!after_space) {
        out += ' ';
        after_space = true;
      }
    } else if (is_dropped(c)) {
      continue;
    } else {
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      append_utf8(out, c);
      after_space = false;
    }
  }
  return std::string(trim(out));
}

double calculate_similarity(std::string_view a, std::string_view b) {
  const std::string na = normalize_content(a);
  const std::string nb = normalize_content(b);
  double base = 1.0;
  if (na != nb) {
    const auto ca = code_points(na);
    const auto cb = code_points(nb);
    const std::size_t longest = std::max(ca.size(), cb.size());
    const double edit =
        longest == 0 ? 0.4 : 0.4 * (1.0 - static_cast<double>(levenshtein(ca, cb)) / static_cast<double>(longest));
    double pos = 0.0;
    if (!ca.empty() && !cb.empty()) pos = 0.4 * 0.5 * (positional(ca, cb) + positional(cb, ca));
    else if (ca.empty() && cb.empty()) pos = 0.4;
    const std::set<char32_t> sa(ca.begin(), ca.end()), sb(cb.begin(), cb.end());
    double set = 0.2;
    if (!sa.empty() || !sb.empty()) {
      std::size_t common = 0;
      for (char32_t c : sa) common += sb.count(c);
      const std::size_t all = sa.size() + sb.size() - common;
      set = 0.2 * static_cast<double>(common) / static_cast<double>(all);
    }
    base = edit + pos + set;
  }
  return std::max(base, containment_bonus(normalize_content(a), normalize_content(b)));
}

double clamp_threshold(double value, double lo, double hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;  // NaN stays NaN: it matches nothing
}

SimilarityMatch find_most_similar(std::string_view content, const std::vector<MemoryEntry>& entries, double threshold) {
  SimilarityMatch out;
  const MemoryEntry* best_entry = nullptr;
  double best = 0.0;
  for (const auto& e : entries) {
    double s = calculate_similarity(content, e.content);
    // The first entry with the highest score wins; a zero score still names an entry, so a
    // threshold of 0 matches an entry that exists rather than an empty list.
    if (best_entry == nullptr || s > best) {
      best = s;
      best_entry = &e;
    }
  }
  out.similarity = best;
  if (best_entry != nullptr && best >= threshold) {
    out.is_duplicate = true;
    out.matched_id = best_entry->id;
    out.matched_content = best_entry->content;
  }
  return out;
}

DedupResult dedup_entries(std::vector<MemoryEntry> entries, double threshold) {
  DedupResult out;
  out.original_count = entries.size();
  for (auto& e : entries) {
    bool duplicate = false;
    for (const auto& k : out.kept)
      if (calculate_similarity(e.content, k.content) >= threshold) {
        duplicate = true;
        break;
      }
    if (duplicate) out.removed_ids.push_back(e.id);
    else out.kept.push_back(std::move(e));
  }
  out.remaining_count = out.kept.size();
  out.removed_count = out.original_count - out.remaining_count;
  return out;
}

}  // namespace tv::mcp::tools::memory
