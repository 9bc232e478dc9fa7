// Text normalisation, the similarity score between two memories, and deduplication.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "mcp/tools/memory/memory.hpp"
#include "utils/process/parallel.hpp"
#include "utils/text/text.hpp"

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

// ---- scoring ----
//
// The score is edit + position + set parts of the two normalised texts, or the containment bonus
// when that is larger. Each text is normalised and indexed once per call (`Prepared`); a pair then
// costs a merge of the two sorted alphabets, a bit-parallel edit distance and one sweep per shared
// character for the position part. Every part is computed with the same operations in the same
// order as the plain definition, so the scores are the same doubles.

constexpr std::size_t kWordBits = 64;

// A normalised text with its characters grouped: `chars` ascending and distinct, the positions of
// chars[k] in positions[start[k] .. start[k + 1]) ascending, and the index into `chars` of each
// character of the text in `rank`.
struct Prepared {
  std::string norm;
  std::vector<char32_t> cps;
  std::vector<char32_t> chars;
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> rank;
  // Bit masks of the positions of each character, `words` 64-bit words per character, for the
  // edit distance with this text as the pattern.
  std::size_t words = 0;
  std::vector<std::uint64_t> peq;

  std::uint32_t count(std::size_t k) const { return start[k + 1] - start[k]; }
};

Prepared prepare(std::string_view text) {
  Prepared p;
  p.norm = normalize_content(text);
  p.cps = code_points(p.norm);
  const std::size_t n = p.cps.size();
  std::vector<std::pair<char32_t, std::uint32_t>> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {p.cps[i], static_cast<std::uint32_t>(i)};
  std::sort(order.begin(), order.end());
  p.positions.resize(n);
  p.rank.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || order[i].first != order[i - 1].first) {
      p.chars.push_back(order[i].first);
      p.start.push_back(static_cast<std::uint32_t>(i));
    }
    p.positions[i] = order[i].second;
    p.rank[order[i].second] = static_cast<std::uint32_t>(p.chars.size() - 1);
  }
  p.start.push_back(static_cast<std::uint32_t>(n));
  p.words = (n + kWordBits - 1) / kWordBits;
  p.peq.assign(p.chars.size() * p.words, 0);
  for (std::size_t i = 0; i < n; ++i) p.peq[p.rank[i] * p.words + i / kWordBits] |= std::uint64_t{1} << (i % kWordBits);
  return p;
}

// Per-thread working space of one comparison.
struct Scratch {
  std::vector<std::int32_t> map;  // b's character index -> a's, or -1
  std::vector<std::uint64_t> pv, mv;
  std::vector<double> terms_a, terms_b;
};

struct Shared {
  std::size_t common = 0;    // distinct characters in both
  std::size_t matchable = 0; // characters that can be matched: sum of the smaller counts
  std::size_t in_a = 0;      // characters of a that occur in b
  std::size_t in_b = 0;      // characters of b that occur in a
};

Shared merge_alphabets(const Prepared& a, const Prepared& b, Scratch& s) {
  Shared out;
  s.map.assign(b.chars.size(), -1);
  std::size_t i = 0, j = 0;
  while (i < a.chars.size() && j < b.chars.size()) {
    if (a.chars[i] < b.chars[j]) {
      ++i;
    } else if (b.chars[j] < a.chars[i]) {
      ++j;
    } else {
      s.map[j] = static_cast<std::int32_t>(i);
      ++out.common;
      out.matchable += std::min(a.count(i), b.count(j));
      out.in_a += a.count(i);
      out.in_b += b.count(j);
      ++i;
      ++j;
    }
  }
  return out;
}

// One step of Myers' bit-vector algorithm over one 64-row block (Hyyrö's block form): the block's
// vertical deltas advance by one column; `hin` is the horizontal delta entering at its top, the
// result the one leaving at `out_bit`.
inline int advance_block(std::uint64_t& pv, std::uint64_t& mv, std::uint64_t eq, int hin, std::uint64_t out_bit) {
  const std::uint64_t hin_neg = hin < 0 ? 1 : 0;
  const std::uint64_t xv = eq | mv;
  eq |= hin_neg;
  const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
  std::uint64_t ph = mv | ~(xh | pv);
  std::uint64_t mh = pv & xh;
  const int hout = (ph & out_bit) ? 1 : (mh & out_bit) ? -1 : 0;
  ph = (ph << 1) | (hin > 0 ? 1 : 0);
  mh = (mh << 1) | hin_neg;
  pv = mh | ~(xv | ph);
  mv = ph & xv;
  return hout;
}

constexpr std::uint64_t kHighBit = std::uint64_t{1} << (kWordBits - 1);
const std::uint64_t kNoMatch[4] = {0, 0, 0, 0};

// One 64-row block of a column with the deltas passed between blocks as single bits (hp: +1,
// hn: -1); on the last block the pattern's bottom row adds its delta to `score`.
template <bool Last>
inline void block_step(std::uint64_t& pv, std::uint64_t& mv, std::uint64_t eq, std::uint64_t& hp, std::uint64_t& hn,
                       unsigned last, std::ptrdiff_t& score) {
  const std::uint64_t xv = eq | mv;
  eq |= hn;
  const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
  std::uint64_t ph = mv | ~(xh | pv);
  std::uint64_t mh = pv & xh;
  if constexpr (Last) {
    score += static_cast<std::ptrdiff_t>((ph >> last) & 1) - static_cast<std::ptrdiff_t>((mh >> last) & 1);
  }
  const std::uint64_t out_p = ph >> (kWordBits - 1), out_n = mh >> (kWordBits - 1);
  ph = (ph << 1) | hp;
  mh = (mh << 1) | hn;
  pv = mh | ~(xv | ph);
  mv = ph & xv;
  hp = out_p;
  hn = out_n;
}

// Texts up to 64 × W characters: the blocks stay in registers.
template <std::size_t W, std::size_t... I>
std::size_t edit_distance_fixed(const Prepared& a, const Prepared& b, const Scratch& s, std::index_sequence<I...>) {
  std::uint64_t pv[W] = {((void)I, ~std::uint64_t{0})...};
  std::uint64_t mv[W] = {};
  const unsigned last = static_cast<unsigned>((a.cps.size() - 1) % kWordBits);
  std::ptrdiff_t score = static_cast<std::ptrdiff_t>(a.cps.size());
  const std::uint64_t* peq = a.peq.data();
  for (std::uint32_t r : b.rank) {
    const std::int32_t k = s.map[r];
    const std::uint64_t* eqs = k < 0 ? kNoMatch : peq + static_cast<std::size_t>(k) * W;
    std::uint64_t hp = 1, hn = 0;  // the top row is 0, 1, 2, ...: every step to the right adds 1
    (block_step<I + 1 == W>(pv[I], mv[I], eqs[I], hp, hn, last, score), ...);
  }
  return static_cast<std::size_t>(score);
}

template <std::size_t W>
std::size_t edit_distance_fixed(const Prepared& a, const Prepared& b, const Scratch& s) {
  return edit_distance_fixed<W>(a, b, s, std::make_index_sequence<W>{});
}

// Levenshtein distance between a (the pattern, both non-empty) and b, exact for any length.
std::size_t edit_distance(const Prepared& a, const Prepared& b, Scratch& s) {
  switch (a.words) {
    case 1: return edit_distance_fixed<1>(a, b, s);
    case 2: return edit_distance_fixed<2>(a, b, s);
    case 3: return edit_distance_fixed<3>(a, b, s);
    case 4: return edit_distance_fixed<4>(a, b, s);
    default: break;
  }
  const std::size_t w = a.words;
  s.pv.assign(w, ~std::uint64_t{0});
  s.mv.assign(w, 0);
  const std::uint64_t last = std::uint64_t{1} << ((a.cps.size() - 1) % kWordBits);
  std::ptrdiff_t score = static_cast<std::ptrdiff_t>(a.cps.size());
  for (std::uint32_t r : b.rank) {
    const std::int32_t k = s.map[r];
    int h = 1;
    for (std::size_t blk = 0; blk < w; ++blk) {
      const std::uint64_t eq = k < 0 ? 0 : a.peq[static_cast<std::size_t>(k) * w + blk];
      h = advance_block(s.pv[blk], s.mv[blk], eq, h, blk + 1 == w ? last : kHighBit);
    }
    score += h;
  }
  return static_cast<std::size_t>(score);
}

// For each position in `xs`, the closeness term against the nearest position in `ys` (both
// ascending); a nearest match farther than |Y| counts as none.
void closeness(const std::uint32_t* xs, std::size_t nx, const std::uint32_t* ys, std::size_t ny, std::size_t ylen,
               std::vector<double>& terms) {
  const double yl = static_cast<double>(ylen);
  std::size_t p = 0;
  for (std::size_t i = 0; i < nx; ++i) {
    const std::uint32_t x = xs[i];
    while (p + 1 < ny && ys[p + 1] <= x) ++p;
    std::size_t best = ys[p] > x ? ys[p] - x : x - ys[p];
    if (p + 1 < ny) best = std::min<std::size_t>(best, ys[p + 1] - x);
    if (best <= ylen) terms[x] = (yl - static_cast<double>(best)) / yl;
  }
}

double mean_of(const std::vector<double>& terms) {
  double sum = 0.0;
  for (double t : terms) sum += t;  // absent characters add 0.0, which leaves the sum as it was
  return sum / static_cast<double>(terms.size());
}

// pos part: 0.4 × 0.5 × (P(a, b) + P(b, a)), both non-empty; `merge_alphabets` has filled the map.
double position_part(const Prepared& a, const Prepared& b, Scratch& s) {
  s.terms_a.assign(a.cps.size(), 0.0);
  s.terms_b.assign(b.cps.size(), 0.0);
  for (std::size_t kb = 0; kb < b.chars.size(); ++kb) {
    const std::int32_t ka = s.map[kb];
    if (ka < 0) continue;
    const std::uint32_t* pa = &a.positions[a.start[ka]];
    const std::uint32_t* pb = &b.positions[b.start[kb]];
    const std::size_t na = a.count(static_cast<std::size_t>(ka)), nb = b.count(kb);
    closeness(pa, na, pb, nb, b.cps.size(), s.terms_a);
    closeness(pb, nb, pa, na, a.cps.size(), s.terms_b);
  }
  return 0.4 * 0.5 * (mean_of(s.terms_a) + mean_of(s.terms_b));
}

constexpr double kNoCut = -std::numeric_limits<double>::infinity();
// Bounds are computed in floating point as well: a pair is cut only when its bound is this far
// below the cut, far more than any rounding of a sum of three terms.
constexpr double kBoundMargin = 1e-9;

// The base score of two texts that differ. With a cut, gives nothing once a bound shows the
// base is below it.
std::optional<double> base_score(const Prepared& a, const Prepared& b, Scratch& s, double cut) {
  const std::size_t la = a.cps.size(), lb = b.cps.size();
  const std::size_t longest = std::max(la, lb);
  const Shared sh = merge_alphabets(a, b, s);
  double set = 0.2;
  if (!a.chars.empty() || !b.chars.empty()) {
    const std::size_t all = a.chars.size() + b.chars.size() - sh.common;
    set = 0.2 * static_cast<double>(sh.common) / static_cast<double>(all);
  }
  if (la == 0 || lb == 0) {
    const double edit = longest == 0 ? 0.4 : 0.4 * (1.0 - static_cast<double>(longest) / static_cast<double>(longest));
    const double pos = la == 0 && lb == 0 ? 0.4 : 0.0;
    return edit + pos + set;
  }
  // Each position term is at most 1 and only characters found in the other text have one.
  const double pos_bound = 0.2 * (static_cast<double>(sh.in_a) / static_cast<double>(la) +
                                  static_cast<double>(sh.in_b) / static_cast<double>(lb));
  // Every character beyond the matchable ones needs an edit.
  const double edit_bound =
      0.4 * (1.0 - static_cast<double>(longest - sh.matchable) / static_cast<double>(longest));
  if (edit_bound + pos_bound + set + kBoundMargin < cut) return std::nullopt;
  // The position part is linear in the lengths, the edit distance is not: take it first.
  const double pos = position_part(a, b, s);
  if (edit_bound + pos + set + kBoundMargin < cut) return std::nullopt;
  const double edit = 0.4 * (1.0 - static_cast<double>(edit_distance(a, b, s)) / static_cast<double>(longest));
  return edit + pos + set;
}

double containment_bonus(const Prepared& a, const Prepared& b) {
  if (a.norm.empty() || b.norm.empty()) return 0.0;
  const Prepared& shorter = a.norm.size() <= b.norm.size() ? a : b;
  const Prepared& longer = a.norm.size() <= b.norm.size() ? b : a;
  if (longer.norm.find(shorter.norm) == std::string::npos) return 0.0;
  const double ratio = static_cast<double>(shorter.cps.size()) / static_cast<double>(longer.cps.size());
  return std::min(1.0, 0.8 + 0.2 * ratio);
}

double score(const Prepared& a, const Prepared& b, Scratch& s) {
  if (a.norm == b.norm) return std::max(1.0, containment_bonus(a, b));
  return std::max(*base_score(a, b, s, kNoCut), containment_bonus(a, b));
}

// score(a, b) >= threshold, skipping the work a bound or the bonus makes unnecessary.
bool reaches(const Prepared& a, const Prepared& b, double threshold, Scratch& s) {
  if (a.norm == b.norm) return std::max(1.0, containment_bonus(a, b)) >= threshold;
  const double bonus = containment_bonus(a, b);
  if (bonus >= threshold) return true;
  const auto base = base_score(a, b, s, threshold);
  return base && std::max(*base, bonus) >= threshold;
}
}  // namespace

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char32_t c : code_points(text)) {
    if (text::is_white_space(c)) {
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
    if (text::is_white_space(c)) {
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
  return std::string(text::trim_unicode_space(out));
}

double calculate_similarity(std::string_view a, std::string_view b) {
  const Prepared pa = prepare(a), pb = prepare(b);
  Scratch s;
  return score(pa, pb, s);
}
double clamp_threshold(double value, double lo, double hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;  // NaN stays NaN: it matches nothing
}

SimilarityMatch find_most_similar(std::string_view content, const std::vector<MemoryEntry>& entries, double threshold) {
  SimilarityMatch out;
  const Prepared query = prepare(content);
  Scratch scratch;
  const MemoryEntry* best_entry = nullptr;
  double best = 0.0;
  for (const auto& e : entries) {
    const Prepared other = prepare(e.content);
    double s;
    if (best_entry == nullptr || query.norm == other.norm) {
      s = score(query, other, scratch);
    } else {
      // Only a score above the best so far matters: a pair whose bonus cannot beat it and whose
      // base is bounded below it is skipped.
      const double bonus = containment_bonus(query, other);
      if (bonus > best) {
        s = score(query, other, scratch);
      } else {
        const auto base = base_score(query, other, scratch, best);
        if (!base) continue;
        s = std::max(*base, bonus);
      }
    }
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

namespace {

// Threads for a dedup of n entries: none for small lists, where starting them costs more than
// the comparisons.
std::size_t dedup_threads(std::size_t n) {
  if (n < 48) return 1;
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>({hw, 8, n / 16});
}

}  // namespace

DedupResult dedup_entries(std::vector<MemoryEntry> entries, double threshold) {
  DedupResult out;
  const std::size_t n = entries.size();
  out.original_count = n;
  const std::size_t threads = dedup_threads(n);

  std::vector<Prepared> prepared(n);
  process::parallel_for(n, threads, [&](std::size_t i) { prepared[i] = prepare(entries[i].content); });

  // Whether an entry is dropped depends only on whether some survivor before it reaches the
  // threshold; the scores are pure, so a batch of entries is checked against the survivors so far
  // in parallel, each also against the earlier entries of its batch, and the batch is then
  // settled in order.
  std::vector<std::size_t> kept;
  std::vector<char> keep(n, 0);
  const std::size_t batch = threads == 1 ? 1 : threads * 16;
  std::vector<Scratch> scratch(threads == 1 ? 1 : batch);
  std::vector<char> hit(batch);
  std::vector<std::vector<std::size_t>> close_before(batch);
  for (std::size_t from = 0; from < n; from += batch) {
    const std::size_t to = std::min(n, from + batch);
    auto check = [&](std::size_t r) {
      const std::size_t j = from + r;
      Scratch& s = scratch[threads == 1 ? 0 : r];
      hit[r] = 0;
      close_before[r].clear();
      for (std::size_t k : kept)
        if (reaches(prepared[j], prepared[k], threshold, s)) {
          hit[r] = 1;
          return;
        }
      for (std::size_t i = from; i < j; ++i)
        if (reaches(prepared[j], prepared[i], threshold, s)) close_before[r].push_back(i);
    };
    if (threads == 1) check(0);
    else process::parallel_for(to - from, threads, check);
    for (std::size_t j = from; j < to; ++j) {
      const std::size_t r = j - from;
      bool duplicate = hit[r] != 0;
      for (std::size_t i : close_before[r]) duplicate = duplicate || keep[i] != 0;
      if (duplicate) {
        out.removed_ids.push_back(entries[j].id);
      } else {
        keep[j] = 1;
        kept.push_back(j);
      }
    }
  }
  for (std::size_t j = 0; j < n; ++j)
    if (keep[j]) out.kept.push_back(std::move(entries[j]));
  out.remaining_count = out.kept.size();
  out.removed_count = out.original_count - out.remaining_count;
  return out;
}
}  // namespace tv::mcp::tools::memory
