// The fast scoring and dedup against a plain transcription of the measure: every score must be the
// same double, and find/dedup must pick the same entries, over generated texts of every kind.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/tools/memory/memory.hpp"
#include "support/rng.hpp"

namespace tv::mcp::tools::memory {
namespace {

// ---- the measure, written out step by step with no shortcuts ----

std::vector<char32_t> ref_code_points(std::string_view s) {
  // Bad input never stops the decoding: each byte that starts no complete sequence becomes one
  // U+FFFD and the scan moves on by a single byte. The two bytes E4 B8 alone give two U+FFFD, the
  // first for the truncated sequence and the second for the stray continuation byte.
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 110 means 2, 1110 means 3, 11110 means 4.
    // Continuation bytes and other leads give 0. The size test below keeps the inner loop from
    // reading past the end.
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte, then each continuation byte adds six more. For E4
    // B8 AD this goes 0x4, 0x138, 0x4E2D.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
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

// Edit distance with two rows: prev holds the costs for one character fewer of a, cur the row
// being filled. If a is empty the loop never runs and the answer is the length of b.
std::size_t ref_levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // After the swap the finished row is in prev, which is why the result is read from there and
    // not from cur.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// For each character of x, takes the nearest equal character in y and scores (|y| - distance) /
// |y|, or 0 without a match, then averages over x. For "ab" against "ba" both distances are 1, so
// the result is 0.5. Both inputs must be non-empty, since both sizes are divisors.
double ref_positional(const std::vector<char32_t>& x, const std::vector<char32_t>& y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    bool found = false;
    std::size_t m = 0;
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (y[j] != x[i]) continue;
      const std::size_t dist = i > j ? i - j : j - i;
      if (!found || dist < m) m = dist;
      found = true;
    }
    // A nearest match farther away than |Y| counts as none, so the term never goes below 0.
    if (found && m <= y.size())
      sum += (static_cast<double>(y.size()) - static_cast<double>(m)) / static_cast<double>(y.size());
  }
  return sum / static_cast<double>(x.size());
}

// Weighs edit distance 0.4, positions 0.4 and shared characters 0.2, then takes the larger of that
// sum and a containment score. If normalizing leaves "abc" and "abcd" as they are, the parts are
// 0.3, 0.35 and 0.15, a sum of 0.8, while containment gives 0.8 + 0.2 * 3/4 = 0.95, which wins.
double ref_similarity(std::string_view a, std::string_view b) {
  const std::string na = normalize_content(a), nb = normalize_content(b);
  double base = 1.0;
  if (na != nb) {
    const auto ca = ref_code_points(na), cb = ref_code_points(nb);
    const std::size_t longest = std::max(ca.size(), cb.size());
    const double edit =
        longest == 0 ? 0.4 : 0.4 * (1.0 - static_cast<double>(ref_levenshtein(ca, cb)) / static_cast<double>(longest));
    double pos = 0.0;
    // The positional measure depends on its direction: "a" against "ab" gives 1, the reverse 0.5.
    // Averaging both makes the score symmetric. If just one side is empty the part stays 0.
    if (!ca.empty() && !cb.empty()) pos = 0.4 * 0.5 * (ref_positional(ca, cb) + ref_positional(cb, ca));
    else if (ca.empty() && cb.empty()) pos = 0.4;
    const std::set<char32_t> sa(ca.begin(), ca.end()), sb(cb.begin(), cb.end());
    double set = 0.2;
    if (!sa.empty() || !sb.empty()) {
      std::size_t common = 0;
      for (char32_t c : sa) common += sb.count(c);
      // Shared distinct characters over the size of the union; repeats in a text do not count.
      set = 0.2 * static_cast<double>(common) / static_cast<double>(sa.size() + sb.size() - common);
    }
    base = edit + pos + set;
  }
  double bonus = 0.0;
  // An empty string is found in every string, so without this guard an empty text would score at
  // least 0.8 against anything.
  if (!na.empty() && !nb.empty()) {
    const std::string& shorter = na.size() <= nb.size() ? na : nb;
    const std::string& longer = na.size() <= nb.size() ? nb : na;
    if (longer.find(shorter) != std::string::npos)
      bonus = std::min(1.0, 0.8 + 0.2 * (static_cast<double>(ref_code_points(shorter).size()) /
                                         static_cast<double>(ref_code_points(longer).size())));
  }
  return std::max(base, bonus);
}

SimilarityMatch ref_find(std::string_view content, const std::vector<MemoryEntry>& entries, double threshold) {
  SimilarityMatch out;
  const MemoryEntry* best_entry = nullptr;
  double best = 0.0;
  for (const auto& e : entries) {
    const double s = ref_similarity(content, e.content);
    // The first entry is taken whatever its score, and later ones must be strictly better, so the
    // earliest entry wins a tie.
    if (best_entry == nullptr || s > best) {
      best = s;
      best_entry = &e;
    }
  }
  out.similarity = best;
  // The best score is reported even below the threshold, but the id and content only for a
  // duplicate. The null test matters for an empty list, where 0.0 would otherwise satisfy a
  // threshold of 0. A NaN threshold makes the comparison false, so nothing matches.
  if (best_entry != nullptr && best >= threshold) {
    out.is_duplicate = true;
    out.matched_id = best_entry->id;
    out.matched_content = best_entry->content;
  }
  return out;
}

// Ids kept and ids removed.
std::pair<std::vector<std::string>, std::vector<std::string>> ref_dedup(const std::vector<MemoryEntry>& entries,
                                                                        double threshold) {
  // Entries are compared only with those kept so far, so the order of the input decides the
  // result. If B is removed for being close to A, a later C that resembles B but not A is still
  // kept.
  std::vector<const MemoryEntry*> kept;
  std::vector<std::string> removed;
  for (const auto& e : entries) {
    bool duplicate = false;
    for (const MemoryEntry* k : kept)
      if (ref_similarity(e.content, k->content) >= threshold) {
        duplicate = true;
        break;
      }
    if (duplicate) removed.push_back(e.id);
    else kept.push_back(&e);
  }
  std::vector<std::string> kept_ids;
  for (const MemoryEntry* k : kept) kept_ids.push_back(k->id);
  return {kept_ids, removed};
}

// ---- generated texts ----

using ::tv::testing::Rng;

// Mixes letter case, Chinese, four-byte characters, several kinds of blank and punctuation, and at
// the end byte sequences that are not valid UTF-8.
const std::vector<std::string> kPieces = {
    "use", "tabs", "Tabs", "TABS", "for", "indentation", "always", "run", "the", "tests", "before", "commit",
    "a", "b", "ab", "abc", "x", "Ä", "ß", "é", "使用", "中文", "标点", "测试", "代码", "提交", "之前", "运行",
    "缩进", "项目", "记忆", "的", "在", "😀", "𠀀", " ", "  ", "\t", "\n", "\u3000", "\u00a0", ",", ".", "!",
    "?", "；", "，", "。", "【", "】", "“", "”", "-", "_", "/", "#", "*", "@", "．", "\xff", "\xe4\xb8", "\xc0\x80"};

std::string piece_text(Rng& rng, std::size_t pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kPieces[rng.below(kPieces.size())];
  return out;
}

// Re-cases, drops or swaps a few bytes' worth of pieces so the pair stays close.
std::string variant(Rng& rng, const std::string& s) {
  std::string out = s;
  switch (rng.below(6)) {
    case 0:
      for (auto& c : out)
        if (c >= 'a' && c <= 'z' && rng.below(2)) c = static_cast<char>(c - 'a' + 'A');
      break;
    case 1: out = "  " + out + "。 "; break;
    case 2: out += piece_text(rng, 1 + rng.below(3)); break;
    case 3: out = piece_text(rng, 1 + rng.below(2)) + out; break;
    case 4:
      // Positions here are bytes, not characters, so the cut can split a multi-byte character and
      // leave malformed text. A count running past the end is cut short by erase.
      if (!out.empty()) out.erase(rng.below(out.size()), 1 + rng.below(3));
      break;
    default: out = out.substr(0, out.size() / 2); break;
  }
  return out;
}

// Texts of every length class: empty, punctuation only, short, around the 64-character word
// boundaries, long; Chinese, mixed, malformed.
std::vector<std::string> corpus(std::uint64_t seed, std::size_t count) {
  Rng rng{seed};
  std::vector<std::string> out = {"", " ", "！？", "。", "abc", "abcdef", "ABC.", "使用【中文】标点。", "使用中文标点"};
  const std::size_t lengths[] = {1, 2, 5, 20, 40, 63, 64, 65, 100, 127, 128, 129, 200, 260};
  while (out.size() < count) {
    // About a third of the later texts are derived from earlier ones, which may be variants
    // themselves. This supplies the close pairs that random texts would rarely form.
    if (out.size() > 10 && rng.below(3) == 0) {
      out.push_back(variant(rng, out[rng.below(out.size())]));
      continue;
    }
    const std::size_t want = lengths[rng.below(std::size(lengths))];
    std::string s;
    // Pieces average a little over two characters; trim to about `want` characters.
    s = piece_text(rng, want / 2 + 1);
    out.push_back(std::move(s));
  }
  return out;
}

MemoryEntry entry(std::string id, std::string content) {
  MemoryEntry e;
  e.id = std::move(id);
  e.content = std::move(content);
  return e;
}

TEST(MemorySimilarityReference, EveryScoreIsTheSameDouble) {
  const auto texts = corpus(0x51ed2701, 140);
  Rng rng{77};
  std::size_t pairs = 0;
  auto check = [&](const std::string& a, const std::string& b) {
    const double want = ref_similarity(a, b);
    const double got = calculate_similarity(a, b);
    // Bit for bit: a fast path that rounds differently changes dedup at the threshold.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << "a=\"" << a << "\" b=\"" << b << "\" got " << got << " want " << want;
    // The swapped call is held to the same value, so the fast code must be symmetric down to the
    // last bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(calculate_similarity(b, a)), std::bit_cast<std::uint64_t>(want));
    ++pairs;
  };
  // Neighbours (often a text and its variant) and random pairs.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) check(texts[i], texts[i + 1]);
  for (int k = 0; k < 300; ++k) check(texts[rng.below(texts.size())], texts[rng.below(texts.size())]);
  // Long texts that differ only near their ends and in the middle.
  std::string longer = piece_text(rng, 150);
  // One extra character at the end, at the front and in the middle of a long text puts the
  // difference where shortcuts on common prefixes or suffixes would begin or stop.
  check(longer, longer + "x");
  check("x" + longer, longer);
  check(longer.substr(0, longer.size() / 2) + "改" + longer.substr(longer.size() / 2), longer);
  // Guards against loops that silently shrink: 139 neighbours, 300 random pairs and 3 long ones
  // make 442.
  EXPECT_GT(pairs, 400u);
}

TEST(MemorySimilarityReference, FindMatchesTheReference) {
  const auto texts = corpus(0xabcdef, 120);
  std::vector<MemoryEntry> entries;
  // Only the first 60 of the 120 texts become entries, so the queries below include texts that are
  // in the list and texts taken from outside it.
  for (std::size_t i = 0; i < 60; ++i) entries.push_back(entry("e" + std::to_string(i), texts[i]));
  const double thresholds[] = {0.0, -1.0, 0.5, 0.7, 0.95, 1.0, std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0; i < texts.size(); i += 3) {
    for (double t : thresholds) {
      const auto want = ref_find(texts[i], entries, t);
      const auto got = find_most_similar(texts[i], entries, t);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.similarity), std::bit_cast<std::uint64_t>(want.similarity)) << texts[i];
      EXPECT_EQ(got.is_duplicate, want.is_duplicate) << texts[i] << " at " << t;
      EXPECT_EQ(got.matched_id, want.matched_id) << texts[i] << " at " << t;
      EXPECT_EQ(got.matched_content, want.matched_content);
    }
  }
  EXPECT_FALSE(find_most_similar("x", {}, 0.0).is_duplicate);
}

TEST(MemorySimilarityReference, DedupMatchesTheReference) {
  // Large enough for the parallel path, with many near-duplicates and texts at the word boundaries.
  const auto texts = corpus(0x1234567, 200);
  std::vector<MemoryEntry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) entries.push_back(entry("d" + std::to_string(i), texts[i]));
  // At 0.0 everything after the first entry is removed, since no score is negative. At 1.5 and at
  // NaN no score passes the comparison, so all entries stay.
  const double thresholds[] = {0.0, 0.5, 0.7, 0.8, 0.95, 1.0, 1.5, std::numeric_limits<double>::quiet_NaN()};
  for (double t : thresholds) {
    const auto [kept, removed] = ref_dedup(entries, t);
    const auto got = dedup_entries(entries, t);
    std::vector<std::string> got_kept;
    // Ids are gathered in the order returned, so the comparison covers the order of the kept
    // entries as well as the choice.
    for (const auto& e : got.kept) got_kept.push_back(e.id);
    EXPECT_EQ(got_kept, kept) << "threshold " << t;
    EXPECT_EQ(got.removed_ids, removed) << "threshold " << t;
    EXPECT_EQ(got.original_count, entries.size());
    EXPECT_EQ(got.remaining_count, kept.size());
    EXPECT_EQ(got.removed_count, removed.size());
  }
  // Kept entries come back whole, in order.
  const auto r = dedup_entries(entries, 0.7);
  ASSERT_FALSE(r.kept.empty());
  EXPECT_EQ(r.kept.front().content, entries.front().content);
}

}  // namespace
}  // namespace tv::mcp::tools::memory
