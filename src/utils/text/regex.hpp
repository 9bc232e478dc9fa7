// Regular expressions: the one PCRE2 wrapper of the project.
//
// Every pattern is compiled for UTF-8 with Unicode properties (UTF + UCP), so `\s`, `\w` and
// `\d` follow Unicode, `.` and classes step over whole characters, and lazy `[\s\S]*?` works as
// expected. Subjects may hold invalid UTF-8: such bytes never match anything and never make a
// match fail. A compiled `Regex` is immutable and may be shared by threads; copies are cheap.
//
//   auto re = text::Regex::compile(R"(\s*class\s*=\s*"[^"]*")");
//   if (!re) ...re.error()...                 // "missing closing parenthesis at offset 4"
//   std::string out = re->replace_all(svg, "");
//   if (auto m = re->find(s)) { m->group(1); m->start(); }
//   re->replace_all(s, [](const text::Match& m) { return upper(m.group(0)); });
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::text {

struct RegexOptions {
  bool caseless = false;   // Unicode case folding
  bool multiline = false;  // ^ and $ at every line
  bool dotall = false;     // . matches line breaks too
  bool extended = false;   // blanks and # comments in the pattern are ignored
};

// One match: the whole match is group 0. A group that took no part is absent.
class Match {
 public:
  std::size_t start() const { return start_of(0); }
  std::size_t end() const { return end_of(0); }
  std::size_t group_count() const { return spans_.size(); }  // groups + 1
  bool has(std::size_t group) const;
  std::string_view group(std::size_t group) const;  // empty when absent
  std::optional<std::string_view> named(std::string_view name) const;
  std::size_t start_of(std::size_t group) const;
  std::size_t end_of(std::size_t group) const;

 private:
  friend class Regex;
  friend struct RegexAccess;
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const void> code_;  // keeps the pattern alive for named()
};

class Regex {
 public:
  // The error text names PCRE2's reason and the offset in the pattern.
  static std::expected<Regex, std::string> compile(std::string_view pattern, RegexOptions options = {});
  // For patterns written in the source: a pattern that does not compile is a programming
  // error and ends the program with the reason on stderr.
  static Regex must(std::string_view pattern, RegexOptions options = {});

  // Whether the pattern matches anywhere in the subject.
  bool is_match(std::string_view subject) const;
  // Whether the pattern matches the whole subject.
  bool full_match(std::string_view subject) const;
  // The first match starting at or after `from` (a byte offset).
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
  // All non-overlapping matches from left to right; an empty match advances one character.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every match replaced by `replacement`, taken literally ($ and \ have no meaning).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& replacement) const;
  // Only the first match replaced (literally).
  std::string replace_first(std::string_view subject, std::string_view replacement) const;
  // The pieces between matches, in order (a subject without a match gives itself).
  std::vector<std::string> split(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }
  // The number of a named group, or nothing.
  std::optional<std::size_t> group_number(std::string_view name) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::string pattern_;
};

// `text` with every character that means something in a pattern preceded by a backslash, so the
// result matches `text` literally.
std::string regex_escape(std::string_view text);

}  // namespace tv::text
