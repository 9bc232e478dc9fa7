/*
 * Compiles glob patterns into token lists, matches them by backtracking with a memo, and builds
 * gitignore rules on top. Pattern::compile first expands braces into separate alternatives and
 * then tokenizes each; a match needs one alternative to cover the whole text. Text is read as
 * UTF-8, with a malformed byte counting as one character. Gitignore::parse rewrites each usable
 * line into a Pattern plus flags, and the last rule that matches a path decides. The memo is per
 * thread, so threads matching with the same Pattern share no writable state.
 */
#include "utils/glob/glob.hpp"

#include <cstdint>
#include <utility>

namespace tv::glob {

enum class Kind : std::uint8_t {
  Literal,    // `text` exactly
  Any,        // one character
  Star,       // any run of characters
  Class,      // one character in (or, negated, not in) `ranges`
  RecPrefix,  // "**/" at the start: nothing, or any run ending in "/"
  RecMiddle,  // "/**/": "/" or "/" ... "/"
  RecSuffix,  // "/**" at the end: "/" and anything after it
};

// `text` belongs to Literal and `ranges`, with inclusive bounds, to Class. `negated` has two
// meanings: an inverted class, or a Star that may cross "/".
struct Token {
  Kind kind = Kind::Literal;
  bool negated = false;
  std::string text;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

namespace {

// Needs i < s.size(). The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
// A stray continuation byte, a sequence cut off by the end or a wrong follower gives 1, so callers
// move forward and do not step past the end.
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// `len` must come from char_len. E2 82 AC with length 3 gives 0x2000 | 0x80 | 0x2C, which is
// U+20AC. A malformed byte decodes to its own value.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// Neighbouring literal characters join in one token, so a pattern without wildcards ends as a
// single Literal, which Pattern::matches compares directly.
void push_literal(std::vector<Token>& tokens, std::string_view bytes) {
  if (tokens.empty() || tokens.back().kind != Kind::Literal) tokens.push_back(Token{Kind::Literal, false, {}, {}});
  tokens.back().text.append(bytes);
}

// Drops the "/" just before a "**" that stands between separators; false when there is none.
bool drop_trailing_slash(std::vector<Token>& tokens) {
  if (tokens.empty() || tokens.back().kind != Kind::Literal || !tokens.back().text.ends_with('/')) return false;
  tokens.back().text.pop_back();
  if (tokens.back().text.empty()) tokens.pop_back();
  return true;
}

std::expected<std::size_t, std::string> parse_class(std::string_view p, std::size_t i, bool escapes, Token& out) {
  // `i` is just after "[".
  out.kind = Kind::Class;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    out.negated = true;
    ++i;
  }
  bool first = true;
  while (true) {
    if (i >= p.size()) return std::unexpected("unclosed character class; missing ']'");
    // A "]" straight after the opening or the negation is an ordinary member: "[]a]" holds "]" and
    // "a".
    if (p[i] == ']' && !first) return i + 1;
    first = false;
    if (escapes && p[i] == '\\' && i + 1 < p.size()) ++i;
    std::size_t len = char_len(p, i);
    char32_t lo = decode_at(p, i, len);
    i += len;
    char32_t hi = lo;
    // A "-" just before the closing "]" is a member and not a range: "[a-]" holds "a" and "-".
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (escapes && p[i] == '\\' && i + 1 < p.size()) ++i;
      len = char_len(p, i);
      hi = decode_at(p, i, len);
      i += len;
      if (hi < lo) return std::unexpected("invalid range; '" + std::string(p.substr(0, i)) + "'");
    }
    // A single character is stored as a range with equal ends, so the matcher has one test for
    // both.
    out.ranges.emplace_back(lo, hi);
  }
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view p, bool escapes) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (escapes && c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected("dangling '\\'");
      const std::size_t len = char_len(p, i + 1);
      push_literal(tokens, p.substr(i + 1, len));
      i += 1 + len;
    } else if (c == '*') {
      // The run is taken as a whole, and what stands on either side decides its meaning. Two or
      // more stars inside a segment, as in "a**b", reach the last branch and act as one plain
      // Star.
      std::size_t run = 0;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      const bool at_start = i == 0;
      const bool after_slash = i > 0 && p[i - 1] == '/';
      const bool at_end = i + run == p.size();
      const bool before_slash = !at_end && p[i + run] == '/';
      i += run;
      if (run >= 2 && at_start && before_slash) {
        tokens.push_back(Token{Kind::RecPrefix, false, {}, {}});
        ++i;  // the "/"
      } else if (run >= 2 && after_slash && before_slash && !tokens.empty() &&
                 (tokens.back().kind == Kind::RecPrefix || tokens.back().kind == Kind::RecMiddle)) {
        ++i;  // "**/**/" says no more than "**/"
      } else if (run >= 2 && after_slash && before_slash && drop_trailing_slash(tokens)) {
        tokens.push_back(Token{Kind::RecMiddle, false, {}, {}});
        ++i;
      } else if (run >= 2 && after_slash && at_end && drop_trailing_slash(tokens)) {
        tokens.push_back(Token{Kind::RecSuffix, false, {}, {}});
      } else if (run >= 2 && at_start && at_end) {
        // "**" alone: everything, separators included.
        tokens.push_back(Token{Kind::RecPrefix, false, {}, {}});
        tokens.push_back(Token{Kind::Star, true, {}, {}});  // `negated` marks a star that crosses "/"
      } else if (tokens.empty() || tokens.back().kind != Kind::Star) {
        tokens.push_back(Token{Kind::Star, false, {}, {}});
      }
    } else if (c == '?') {
      tokens.push_back(Token{Kind::Any, false, {}, {}});
      ++i;
    } else if (c == '[') {
      Token t;
      auto next = parse_class(p, i + 1, escapes, t);
      if (!next) return std::unexpected(next.error());
      tokens.push_back(std::move(t));
      i = *next;
    } else {
      const std::size_t len = char_len(p, i);
      push_literal(tokens, p.substr(i, len));
      i += len;
    }
  }
  return tokens;
}

// Skips a bracket class starting at `i` ("["); returns the index after it (or the end).
std::size_t skip_class(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
  // As in parse_class, a first "]" is a member: "[]{]" is skipped whole, and its "{" opens no
  // group.
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  return j < p.size() ? j + 1 : p.size();
}

// Groups multiply: twelve groups of two choices give 4096, which is still allowed, and a
// thirteenth is refused.
constexpr std::size_t kMaxAlternatives = 4096;

// Splits at the first group, expands what follows it by recursion, then joins each choice with
// each tail: "{a,b}.{c,d}" gives "a.c", "a.d", "b.c", "b.d". A pattern without a group comes back
// as the only entry.
std::expected<std::vector<std::string>, std::string> expand_braces(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '[') {
      i = skip_class(p, i);
      continue;
    }
    if (p[i] == '}') return std::unexpected("unopened alternate group; missing '{'");
    if (p[i] == '{') break;
    ++i;
  }
  if (i >= p.size()) return std::vector<std::string>{std::string(p)};
  const std::string_view head = p.substr(0, i);
  std::vector<std::string> choices;
  std::string current;
  std::size_t j = i + 1;
  for (;; ) {
    if (j >= p.size()) return std::unexpected("unclosed alternate group; missing '}'");
    const char c = p[j];
    if (c == '{') return std::unexpected("nested alternate groups are not allowed");
    if (c == '[') {
      const std::size_t end = skip_class(p, j);
      current.append(p.substr(j, end - j));
      j = end;
      continue;
    }
    if (c == ',' || c == '}') {
      // An empty choice counts: "a{,b}" gives "a" and "ab".
      choices.push_back(std::move(current));
      current.clear();
      ++j;
      if (c == '}') break;
      continue;
    }
    current += c;
    ++j;
  }
  auto tails = expand_braces(p.substr(j));
  if (!tails) return tails;
  // Tested before the product is built, and at each level of the recursion, so no joined list
  // grows past the limit.
  if (choices.size() * tails->size() > kMaxAlternatives) return std::unexpected("too many alternatives");
  std::vector<std::string> out;
  for (const auto& choice : choices)
    for (const auto& tail : *tails) out.push_back(std::string(head) + choice + tail);
  return out;
}

// Answers whether the tokens from `t` on match the text from byte `i` to its end. run handles the
// memo and literals, step the other kinds, and the two call each other. `memo` must come in zeroed
// with tokens.size() * (text.size() + 1) cells. `cross` lets Any, Class and Star take a "/".
struct Matcher {
  const std::vector<Token>& tokens;
  std::string_view text;
  bool cross;
  std::vector<std::uint8_t>& memo;  // 0 unknown, 1 no, 2 yes

  bool run(std::size_t t, std::size_t i) {
    // The text has to be used up as well; matching only its beginning is not enough.
    if (t == tokens.size()) return i == text.size();
    const Token& tok = tokens[t];
    if (tok.kind == Kind::Literal) {
      // Literals need no memo: they advance deterministically.
      if (text.substr(i, tok.text.size()) != tok.text) return false;
      return run(t + 1, i + tok.text.size());
    }
    // One cell for each token and position, the end of the text included: with 5 bytes, token 2
    // starts at cell 12. Without the memo, several stars would try the same remainders over and
    // over.
    const std::size_t key = t * (text.size() + 1) + i;
    if (memo[key] != 0) return memo[key] == 2;
    const bool result = step(tok, t, i);
    memo[key] = result ? 2 : 1;
    return result;
  }

  bool step(const Token& tok, std::size_t t, std::size_t i) {
    const std::size_t n = text.size();
    switch (tok.kind) {
      case Kind::Any: {
        if (i >= n || (!cross && text[i] == '/')) return false;
        // Moves by a whole character, so "?" takes both bytes of a two-byte letter.
        return run(t + 1, i + char_len(text, i));
      }
      case Kind::Class: {
        if (i >= n) return false;
        const std::size_t len = char_len(text, i);
        const char32_t cp = decode_at(text, i, len);
        // Comes before the ranges are consulted, so neither "[/]" nor "[!a]" can take a separator
        // when `cross` is off.
        if (!cross && cp == U'/') return false;
        bool in = false;
        for (const auto& [lo, hi] : tok.ranges)
          if (cp >= lo && cp <= hi) {
            in = true;
            break;
          }
        if (in == tok.negated) return false;
        return run(t + 1, i + len);
      }
      case Kind::Star: {
        const bool crosses = cross || tok.negated;
        // Tries the shortest run first and grows it by whole characters. The remainder is tried
        // before the separator test, so a star can still end right in front of a "/".
        for (std::size_t j = i;; j += char_len(text, j)) {
          if (run(t + 1, j)) return true;
          if (j >= n || (!crosses && text[j] == '/')) return false;
        }
      }
      case Kind::RecPrefix:
        for (std::size_t j = i; j <= n; ++j)
          if ((j == i || text[j - 1] == '/') && run(t + 1, j)) return true;
        return false;
      case Kind::RecMiddle:
        if (i >= n || text[i] != '/') return false;
        // `i` stands on the first slash. j = i + 1 is the case with no folder between; later
        // starts must follow another "/".
        for (std::size_t j = i + 1; j <= n; ++j)
          if ((j == i + 1 || text[j - 1] == '/') && run(t + 1, j)) return true;
        return false;
      // tokenize creates this only at the end of a pattern, so no later token has to be asked.
      case Kind::RecSuffix:
        // Everything inside the folder, not the folder itself.
        return i < n && text[i] == '/';
      case Kind::Literal:
        break;
    }
    return false;
  }
};

}  // namespace

// Defaulted here, where Token is complete: copying or destroying alternatives_ needs its full
// definition.
Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(const Pattern&) = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(const Pattern&) = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern, bool cross_slash, bool braces,
                                                     bool escapes) {
  Pattern out;
  out.source_ = std::string(pattern);
  out.cross_slash_ = cross_slash;
  std::vector<std::string> texts;
  if (braces) {
    auto expanded = expand_braces(pattern);
    if (!expanded) return std::unexpected(expanded.error());
    texts = std::move(*expanded);
  } else {
    texts.emplace_back(pattern);
  }
  for (const auto& text : texts) {
    auto tokens = tokenize(text, escapes);
    // One malformed alternative fails the whole pattern.
    if (!tokens) return std::unexpected(tokens.error());
    out.alternatives_.push_back(std::move(*tokens));
  }
  return out;
}

bool Pattern::matches(std::string_view text) const {
  // Kept between calls so its storage is reused. It is reset for each alternative, because the
  // cells of one token list mean nothing for another.
  thread_local std::vector<std::uint8_t> memo;
  for (const auto& tokens : alternatives_) {
    if (tokens.size() == 1 && tokens[0].kind == Kind::Literal) {
      if (tokens[0].text == text) return true;
      continue;
    }
    // An empty alternative, as from "{,a}", matches only the empty text.
    if (tokens.empty()) {
      if (text.empty()) return true;
      continue;
    }
    memo.assign(tokens.size() * (text.size() + 1), 0);
    Matcher m{tokens, text, cross_slash_, memo};
    if (m.run(0, 0)) return true;
  }
  return false;
}

std::expected<Pattern, std::string> compile_exclude(std::string_view pattern) {
  // With these settings "*.tmp" also matches "a/b.tmp", and a backslash is an ordinary character.
  return Pattern::compile(pattern, /*cross_slash=*/true, /*braces=*/true, /*escapes=*/false);
}

Gitignore Gitignore::parse(std::string_view text) {
  Gitignore out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string line(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines starting with "\#" or "\!" pass this test and the next; the tokenizer later drops the
    // backslash and takes the character literally.
    if (line.empty() || line.front() == '#') continue;
    Rule rule;
    if (line.front() == '!') {
      rule.negated = true;
      line.erase(0, 1);
    }
    // Trailing blanks go unless the last one is escaped.
    while (!line.empty() && line.back() == ' ') {
      std::size_t backslashes = 0;
      // An odd count means the blank is escaped. One backslash before it keeps the blank; two form
      // an escaped backslash, and the blank goes.
      for (std::size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
      if (backslashes % 2 == 1) break;
      line.pop_back();
    }
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.pop_back();
    }
    if (line.empty()) continue;
    // Tested after the trailing slash is gone and before the leading one is: "build/" counts as
    // having no slash and matches at any depth, while "/a" stays bound to the root though only "a"
    // is left of it.
    const bool anchored = line.find('/') != std::string::npos;
    if (line.front() == '/') line.erase(0, 1);
    if (!anchored) line = "**/" + line;
    auto compiled = Pattern::compile(line, /*cross_slash=*/false, /*braces=*/false, /*escapes=*/true);
    if (!compiled) continue;  // git matches nothing with a malformed rule
    rule.pattern = std::move(*compiled);
    out.rules_.push_back(std::move(rule));
  }
  return out;
}

// Goes from the last rule back, because later rules override earlier ones: with "*.log" and then
// "!a.log", "a.log" gives Keep. Parent folders are not considered here.
Gitignore::Verdict Gitignore::match(std::string_view rel_path, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->pattern.matches(rel_path)) return it->negated ? Verdict::Keep : Verdict::Ignore;
  }
  return Verdict::None;
}

// Asks about the path itself, then about its parents as folders, and the nearest verdict decides,
// Keep included. With the rule "build/", "build/x/y.o" and "build/x" give None, and then "build"
// gives Ignore.
bool Gitignore::is_ignored(std::string_view rel_path, bool is_dir) const {
  if (rules_.empty()) return false;
  while (!rel_path.empty()) {
    const Verdict v = match(rel_path, is_dir);
    if (v != Verdict::None) return v == Verdict::Ignore;
    const auto slash = rel_path.rfind('/');
    if (slash == std::string_view::npos) break;
    rel_path = rel_path.substr(0, slash);
    is_dir = true;
  }
  return false;
}

}  // namespace tv::glob
