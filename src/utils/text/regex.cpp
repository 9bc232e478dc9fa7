/*
 * Compiles PCRE2 patterns and turns the offsets PCRE2 reports into `Match` objects. Each search
 * makes its attempts through `match_at`, which copies the offsets out of a scratch block owned by
 * the calling method. `find_all` is the loop that `split` and `replace_all` build on, while
 * `is_match` and `replace_first` need just one `find`. A `Match` views the subject without owning
 * it, so the subject's bytes must outlive it; the compiled pattern is shared and stays alive by
 * itself.
 */
#include "utils/text/regex.hpp"

// Has to precede the include: pcre2.h uses this width to map its unsuffixed names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tv::text {

// Sole owner of the compiled pattern. It is held through `shared_ptr`, so the pattern is freed
// when the last `Regex` or `Match` referring to it goes.
struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Code() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means that PCRE2 does not know the code or that the text did not fit, so the
  // bare number is reported instead.
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Scratch space for one search, sized from the pattern so that every capture group has its offset
// pair. Each search creates its own, which is what lets threads share one `Regex`.
struct MatchData {
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

// Length of the UTF-8 character starting at `at` (1 for a stray byte), so a retry after an
// empty match never lands inside a character.
std::size_t char_len(std::string_view s, std::size_t at) {
  // The first byte is counted unseen, then up to three continuation bytes: C3 A9 gives 2, and a
  // stray A9 followed by a letter gives 1.
  std::size_t n = 1;
  while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80 && n < 4) ++n;
  return n;
}

}  // namespace

bool Match::has(std::size_t g) const { return g < spans_.size() && spans_[g].first != kUnset; }

std::string_view Match::group(std::size_t g) const {
  // An absent group and a group that matched the empty string look the same here; `has` tells them
  // apart.
  if (!has(g)) return {};
  return subject_.substr(spans_[g].first, spans_[g].second - spans_[g].first);
}

std::optional<std::string_view> Match::named(std::string_view name) const {
  // A default-constructed `Match` carries no pattern to look names up in.
  if (!code_) return std::nullopt;
  // The copy supplies the terminating NUL that PCRE2 expects and a `string_view` does not promise.
  const std::string key(name);
  const auto* code = static_cast<const pcre2_code*>(code_.get());
  const int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  // Negative for an unknown name, and also for a name that several groups share.
  if (n < 0 || !has(static_cast<std::size_t>(n))) return std::nullopt;
  return group(static_cast<std::size_t>(n));
}

std::size_t Match::start_of(std::size_t g) const { return has(g) ? spans_[g].first : kUnset; }
std::size_t Match::end_of(std::size_t g) const { return has(g) ? spans_[g].second : kUnset; }

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                   &error, &offset, nullptr);
  if (!code) return std::unexpected(fmt::format("{} at offset {}", pcre2_message(error), offset));
  auto holder = std::make_shared<Code>();
  holder->code = code;
  // A failed JIT compile is not an error: `pcre2_match` uses JIT code when there is some and
  // interprets the pattern otherwise.
  holder->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  Regex re;
  re.code_ = std::move(holder);
  re.pattern_ = std::string(pattern);
  return re;
}

Regex Regex::must(std::string_view pattern, RegexOptions options) {
  auto re = compile(pattern, options);
  if (!re) {
    // The precision argument bounds the print, since the view need not end in a NUL.
    std::fprintf(stderr, "invalid built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 re.error().c_str());
    std::abort();
  }
  return std::move(*re);
}

std::optional<std::size_t> Regex::group_number(std::string_view name) const {
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// A struct rather than a free function because `Match` names it as a friend, which gives it access
// to the private spans.
struct RegexAccess {
// One match attempt at or after `from`; `extra` adds match options (anchoring for retries).
static std::optional<Match> match_at(const Regex& self, const pcre2_code* code, std::string_view subject, std::size_t from,
                              uint32_t extra, pcre2_match_data* md, Match&& proto) {
  // A start equal to the size is allowed, because an empty match can sit at the very end.
  if (from > subject.size()) return std::nullopt;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, extra, md, nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a matching limit: treated alike
  (void)self;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const uint32_t pairs = pcre2_get_ovector_count(md);
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  Match m = std::move(proto);
  // Starts with each group absent, so the loop fills in just those that took part.
  m.spans_.assign(groups + 1, {Match::kUnset, Match::kUnset});
  for (uint32_t i = 0; i <= groups && i < pairs; ++i) {
    // `rc` is one more than the highest group that was set. With `(a)|(b)` on "a" it is 2, so
    // group 2 is skipped by number; on "b" it is 3 and group 1 is skipped as PCRE2_UNSET.
    if (i >= static_cast<uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) continue;
    m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}
};

namespace {
constexpr auto match_at = &RegexAccess::match_at;
}  // namespace

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
  MatchData data(code_->code);
  Match proto;
  proto.subject_ = subject;
  // The aliasing constructor shares ownership with `code_` but points at the raw `pcre2_code`,
  // which is the type `named` casts back to.
  proto.code_ = std::shared_ptr<const void>(code_, code_->code);
  return match_at(*this, code_->code, subject, from, 0, data.md, std::move(proto));
}

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

bool Regex::full_match(std::string_view subject) const {
  MatchData data(code_->code);
  Match proto;
  proto.subject_ = subject;
  // Anchoring both ends inside PCRE2 makes it backtrack to a match that reaches the end: `a|ab`
  // accepts "ab", whereas comparing the end of an ordinary first match would see only "a". The
  // match stays local, so it needs no `code_`.
  auto m = match_at(*this, code_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.md, std::move(proto));
  return m.has_value();
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  MatchData data(code_->code);
  std::size_t pos = 0;
  bool after_empty = false;
  // Traced with `a*` on "baac": empty at 0, the retry there fails and `pos` moves to 1, then 1..3,
  // empty at 3, and empty at 4, which the `<=` admits. The retry at 4 then fails and ends the
  // loop.
  while (pos <= subject.size()) {
    Match proto;
    proto.subject_ = subject;
    proto.code_ = std::shared_ptr<const void>(code_, code_->code);
    std::optional<Match> m;
    if (after_empty) {
      // Perl's rule: after an empty match, first try a non-empty one at the same place.
      m = match_at(*this, code_->code, subject, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, data.md, std::move(proto));
      if (!m) {
        if (pos >= subject.size()) break;
        pos += char_len(subject, pos);
        after_empty = false;
        continue;
      }
    } else {
      m = match_at(*this, code_->code, subject, pos, 0, data.md, std::move(proto));
      if (!m) break;
    }
    // `pos` does not move past an empty match, so this flag is what prevents finding the same one
    // forever.
    after_empty = m->start() == m->end();
    pos = m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  // The matches come in order without overlap, so `last` never moves back. Replacing `a*` by "-"
  // in "baac" gives "-b--c-".
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(last, m.start() - last));
    out += replacement(m);
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [&](const Match&) { return std::string(replacement); });
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const {
  auto m = find(subject);
  if (!m) return std::string(subject);
  std::string out(subject.substr(0, m->start()));
  out += replacement;
  out += subject.substr(m->end());
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    // An empty match at either edge would only add an empty piece: splitting "abc" on an empty
    // pattern gives "a", "b", "c". A non-empty separator at the edge still counts, so "," on ",a"
    // gives "" and "a".
    if (m.start() == m.end() && (m.start() == 0 || m.start() == subject.size())) continue;
    out.emplace_back(subject.substr(last, m.start() - last));
    last = m.end();
  }
  out.emplace_back(subject.substr(last));
  return out;
}

std::string regex_escape(std::string_view text) {
  // Includes blanks and `#`, which matter under `extended`, and `-`, which matters inside a
  // character class.
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}-/#&~ \t\n\r\f\v";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) {
      if (c == '\n') { out += "\\n"; continue; }
      if (c == '\r') { out += "\\r"; continue; }
      if (c == '\t') { out += "\\t"; continue; }
      if (c == '\f') { out += "\\f"; continue; }
      // In PCRE2 `\v` stands for any vertical white space, so the single character has to be
      // written in hex.
      if (c == '\v') { out += "\\x0b"; continue; }
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace tv::text
