// Glob matching: one engine, two front ends.
//
// `compile_exclude` reads the code index's exclude patterns: case-sensitive, "*" and "?" also
// match "/", "**" spans any number of path parts, [classes], {a,b} alternatives, a backslash is
// an ordinary character. `Gitignore` reads the rules of one .gitignore file with git's syntax
// (comments, "!" negation, trailing "/" for folders only, a "/" anywhere for anchoring, "*" and
// "?" never crossing "/", backslash escapes, braces literal).
//
//   auto p = glob::compile_exclude("src/*.js");      // error text when it does not compile
//   p->matches("src/a/b.js");                       // true: the star crosses "/"
//   auto gi = glob::Gitignore::parse("target/\n!keep.log\n");
//   gi.is_ignored("target", /*is_dir=*/true);        // entry first, then its parent folders
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tv::glob {

struct Token;

// One compiled glob (several token lists when braces gave alternatives).
class Pattern {
 public:
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

  // Engine entry for both front ends. `cross_slash`: "*", "?" and classes also match "/".
  // `braces`: {a,b} alternatives. `escapes`: a backslash makes the next character literal.
  static std::expected<Pattern, std::string> compile(std::string_view pattern, bool cross_slash, bool braces,
                                                     bool escapes);

  Pattern();
  ~Pattern();
  Pattern(const Pattern&);
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(const Pattern&);
  Pattern& operator=(Pattern&&) noexcept;

 private:
  std::string source_;
  bool cross_slash_ = true;
  std::vector<std::vector<Token>> alternatives_;
};

std::expected<Pattern, std::string> compile_exclude(std::string_view pattern);

class Gitignore {
 public:
  // Rules of one file's text; a line that does not compile is left out, as git leaves it.
  static Gitignore parse(std::string_view text);

  enum class Verdict { None, Ignore, Keep };
  // The last rule that matches this one path decides; `rel_path` uses "/" and no leading "/".
  Verdict match(std::string_view rel_path, bool is_dir) const;
  // The entry itself, then its parent folders up to the root; the first with a verdict decides.
  bool is_ignored(std::string_view rel_path, bool is_dir) const;
  std::size_t rule_count() const { return rules_.size(); }

 private:
  struct Rule {
    Pattern pattern;
    bool negated = false;
    bool dir_only = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace tv::glob
