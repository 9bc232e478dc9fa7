/*
 * These tests compile patterns and check matching, replacing, splitting and escaping on UTF-8
 * text. Regex::compile() returns an error value for a bad pattern, while Regex::must() hands back
 * the Regex directly and serves the patterns known to be good. Searches yield Match objects whose
 * offsets count bytes although matching works on whole characters. A compiled Regex is also shared
 * between threads, and a Match is used after its Regex is gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "utils/text/regex.hpp"

namespace tv::text {
namespace {

TEST(Regex, UnicodeClassesAndLazyAcrossLines) {
  // \s covers U+3000 and U+00A0 only with UCP; [\s\S]*? must stop at the first closing tag.
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* out;
  } cases[] = {
      {R"(\s+)", "a\u3000\u00a0b\n c", "_", "a_b_c"},
      {R"(<b>[\s\S]*?</b>)", "x<b>1\n2</b>y<b>3</b>", "B", "xByB"},
      {R"(\w+)", "中文 abc_1 ß", "W", "W W W"},
      {R"(\d)", "1٣", "D", "DD"},  // Arabic-Indic three is a decimal digit
      {R"(.)", "é中", "c", "cc"},  // whole characters, not bytes
      {R"(x*)", "abc", "-", "-a-b-c-"},  // empty matches between characters
      {R"(x*)", "中", "-", "-中-"},      // ... never inside one
      {R"(a|)", "ab", "-", "--b-"},      // Perl's rule after an empty match
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error();
    // Tracing (a|) on "ab": "a" is replaced, then the empty branch matches before "b", "b" is
    // copied, and the empty branch matches again at the end, giving "--b-".
    EXPECT_EQ(re->replace_all(c.subject, c.replacement), c.out) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, GroupsOffsetsAndNames) {
  // The named group also takes a number, so key is group 1 and the optional digits are group 2.
  auto re = Regex::must(R"((?<key>\w+)=(\d+)?;)");
  auto all = re.find_all("a=1;中=;");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(1), "a");
  EXPECT_EQ(all[0].group(2), "1");
  EXPECT_EQ(all[0].start(), 0u);
  // The end is exclusive: "a=1;" fills bytes 0 to 3.
  EXPECT_EQ(all[0].end(), 4u);
  EXPECT_EQ(all[1].named("key"), std::optional<std::string_view>("中"));
  EXPECT_FALSE(all[1].has(2));  // the optional group took no part
  // A group that took no part reads as empty text, so only has() tells it from a group that
  // matched nothing.
  EXPECT_EQ(all[1].group(2), "");
  EXPECT_EQ(all[1].start(), 4u);  // byte offsets
  EXPECT_FALSE(all[1].named("nope"));
  EXPECT_EQ(re.group_number("key"), std::optional<std::size_t>(1));

  // A match outlives the Regex it came from.
  std::optional<Match> kept;
  {
    auto tmp = Regex::must(R"((?<n>\d+))");
    // The lookup by name below happens after tmp is destroyed, so the match must keep the group
    // names usable.
    kept = tmp.find("ab 42");
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->named("n"), std::optional<std::string_view>("42"));
}

TEST(Regex, FindFromOffsetSeesTheTextBefore) {
  auto re = Regex::must(R"((?<=a)b)");
  // The lookbehind needs the "a" at byte 0, before the start offset. Searching a cut-off "bab"
  // instead would miss this "b" and find the one at byte 3.
  auto m = re.find("abab", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);
  // An offset equal to the length, or past it, gives no match rather than an error.
  EXPECT_FALSE(re.find("abab", 4));
  EXPECT_FALSE(re.find("abab", 99));
}

TEST(Regex, OptionsAndWholeMatch) {
  // Case folding has to cover letters outside ASCII, here Ä and ä.
  EXPECT_TRUE(Regex::must("ÄB", {.caseless = true}).is_match("xäbx"));
  EXPECT_FALSE(Regex::must("ÄB").is_match("äb"));
  EXPECT_EQ(Regex::must("^x", {.multiline = true}).replace_all("x\nx", "y"), "y\ny");
  EXPECT_EQ(Regex::must("^x").replace_all("x\nx", "y"), "y\nx");
  EXPECT_TRUE(Regex::must("a.b", {.dotall = true}).is_match("a\nb"));
  EXPECT_FALSE(Regex::must("a.b").is_match("a\nb"));
  // Extended mode drops the blanks and the # comment, leaving the pattern "ab".
  EXPECT_TRUE(Regex::must("a b # comment", {.extended = true}).full_match("ab"));
  EXPECT_TRUE(Regex::must(R"(\d+)").full_match("123"));
  EXPECT_FALSE(Regex::must(R"(\d+)").full_match("123x"));
  EXPECT_FALSE(Regex::must(R"(\d+)").full_match("x123"));
}

TEST(Regex, InvalidInputNeverFails) {
  // Stray bytes neither match nor stop the scan.
  const std::string bad = "a\xff\xfe b\xc3";
  // The three stray bytes come through unchanged while the blank between them is replaced.
  EXPECT_EQ(Regex::must(R"(\s)").replace_all(bad, "_"), "a\xff\xfe_b\xc3");
  EXPECT_EQ(Regex::must("b").find_all(bad).size(), 1u);
  // A bad pattern is an error value with PCRE2's reason and the offset.
  auto re = Regex::compile("(ab");
  ASSERT_FALSE(re);
  // The missing parenthesis is noticed at the end of the three-byte pattern, hence offset 3.
  EXPECT_NE(re.error().find("offset 3"), std::string::npos) << re.error();
  EXPECT_FALSE(Regex::compile("[z-a]"));
}

TEST(Regex, ReplacementIsLiteralAndCallbacksSeeGroups) {
  auto re = Regex::must(R"((\d+))");
  // Neither $1 nor \0 is expanded in a replacement string; text built from groups needs the
  // callback form below.
  EXPECT_EQ(re.replace_all("a1b22", "$1\\0"), "a$1\\0b$1\\0");
  EXPECT_EQ(re.replace_all("a1b22", [](const Match& m) { return "<" + std::string(m.group(1)) + ">"; }),
            "a<1>b<22>");
  EXPECT_EQ(re.replace_first("a1b22", "#"), "a#b22");
  EXPECT_EQ(re.replace_first("ab", "#"), "ab");
}

TEST(Regex, SplitAndEscape) {
  // The separator swallows the blanks around a comma, and two commas in a row leave an empty piece
  // between them.
  EXPECT_EQ(Regex::must(R"(\s*,\s*)").split("a , b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Regex::must(",").split("abc"), (std::vector<std::string>{"abc"}));
  const std::string literal = "a.b*c(d)[e]{f}|g^h$i\\j+k?l 中";
  auto re = Regex::must(regex_escape(literal));
  EXPECT_TRUE(re.full_match(literal));
  // An unescaped dot would accept the X.
  EXPECT_FALSE(re.is_match("aXb*c(d)[e]{f}|g^h$i\\j+k?l 中"));
  // In extended mode an unescaped blank or # would vanish from the pattern, so both need escaping
  // too.
  EXPECT_TRUE(Regex::must(regex_escape("a b#c"), {.extended = true}).full_match("a b#c"));
}

TEST(Regex, SharedAcrossThreads) {
  const auto re = Regex::must(R"(\s*style\s*=\s*"[^"]*")");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string in = "<p style=\"a\" id=\"" + std::to_string(t * 1000 + i) + "\">";
        // The leading \s* takes the blank before style, so one blank remains before id. The
        // numbers differ between threads, so a result mixed up with another thread's would not be
        // counted.
        if (re.replace_all(in, "") == "<p id=\"" + std::to_string(t * 1000 + i) + "\">") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 4000);
}

}  // namespace
}  // namespace tv::text
