#include <gtest/gtest.h>

#include "utils/glob/glob.hpp"

namespace tv::glob {
namespace {

TEST(ExcludeGlob, MatchesAsTheIndexReadsPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"node_modules", "node_modules", true},
      {"node_modules", "node_modules2", false},
      {"*.min.js", "app.min.js", true},
      {"*.min.js", "lib/app.min.js", true},  // the star crosses "/"
      {"src/*.js", "src/a/b.js", true},
      {"src/*.js", "lib/a.js", false},
      {"a?c", "a/c", true},                  // so does "?"
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"**/dist", "dist", true},
      {"**/dist", "x/y/dist", true},
      {"dist/**", "dist/a/b", true},
      {"**", "anything/at/all", true},
      {"*.{js,ts}", "a.ts", true},
      {"*.{js,ts}", "a.rs", false},
      {"{src,lib}/*.c", "lib/x.c", true},
      {"[abc].txt", "b.txt", true},
      {"[!abc].txt", "b.txt", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"build\\out", "build\\out", true},    // a backslash is an ordinary character
      {"Dist", "dist", false},               // case counts
      {"文档", "文档", true},
      {"?档", "文档", true},                   // "?" is one character, not one byte
  };
  for (const auto& c : cases) {
    auto p = compile_exclude(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(ExcludeGlob, FolderNamesAsTheNestedListingTestsThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;  // a pattern that does not compile matches nothing
  };
  const Case cases[] = {
      {"node_modules", "node_modules", true},   {"node_modules", "node_modules2", false},
      {"dist*", "dist-old", true},              {"?uild", "build", true},
      {"[bt]arget", "target", true},            {"[!t]arget", "target", false},
      {"**/node_modules", "node_modules", true}, {"**/**/dist", "dist", true},
      {"a/**/**/b", "a/b", true},               {"**", "anything", true},
      {"node_modules/**", "node_modules", false},
      {"{dist,build}", "build", true},          {"{dist,build}", "docs", false},
      {"out{,-*}", "out-2", true},              {"out{,-*}", "out", true},
      {"{a,b}{c,d}", "bd", true},               {"a\\b", "a\\b", true},
      {"{dist", "{dist", false},                {"dist}", "dist}", false},
      {"{a,{b,c}}", "b", false},
  };
  for (const auto& c : cases) {
    auto p = compile_exclude(c.pattern);
    EXPECT_EQ(p && p->matches(c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(ExcludeGlob, PatternsThatDoNotCompileSayWhy) {
  for (const char* bad : {"[abc", "{a,b", "a}b", "{a,{b,c}}", "[z-a]"}) {
    auto p = compile_exclude(bad);
    EXPECT_FALSE(p) << bad;
  }
}

TEST(Gitignore, FollowsGitRules) {
  const auto gi = Gitignore::parse(
      "# build output\n"
      "target/\n"
      "*.log\n"
      "!keep.log\n"
      "/only-root.txt\n"
      "docs/**/draft.md\n"
      "{a,b}.txt\n"
      "\\#literal\n"
      "trailing   \n"
      "crlf.tmp\r\n"
      "\n");
  struct Case {
    const char* path;
    bool is_dir;
    bool ignored;
  } cases[] = {
      {"target", true, true},
      {"target", false, false},            // a folder-only rule leaves a file of that name
      {"target/debug/app.o", false, true}, // inside an ignored folder
      {"sub/target", true, true},          // no slash: any depth
      {"x.log", false, true},
      {"deep/x.log", false, true},
      {"keep.log", false, false},          // "!keep.log" after "*.log"
      {"only-root.txt", false, true},
      {"sub/only-root.txt", false, false}, // anchored by the leading "/"
      {"docs/draft.md", false, true},      // "**/" also stands for no folder
      {"docs/a/b/draft.md", false, true},
      {"other/draft.md", false, false},
      {"a.txt", false, false},             // braces are literal
      {"{a,b}.txt", false, true},
      {"#literal", false, true},
      {"trailing", false, true},           // trailing blanks dropped
      {"crlf.tmp", false, true},
      {"src/main.rs", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gi.is_ignored(c.path, c.is_dir), c.ignored) << c.path;
}

TEST(Gitignore, StarAndQuestionStayWithinOnePart) {
  const auto gi = Gitignore::parse("src/*.js\nlib/?.c\n*\n!*/\n!*.rs\n");
  EXPECT_TRUE(gi.is_ignored("notes.txt", false));  // "*" ignores everything ...
  EXPECT_FALSE(gi.is_ignored("main.rs", false));   // ... but the negation keeps .rs files
  EXPECT_FALSE(gi.is_ignored("src", true));        // and folders
  const auto narrow = Gitignore::parse("src/*.js\nlib/?.c\n");
  EXPECT_TRUE(narrow.is_ignored("src/a.js", false));
  EXPECT_FALSE(narrow.is_ignored("src/a/b.js", false));
  EXPECT_TRUE(narrow.is_ignored("lib/x.c", false));
  EXPECT_FALSE(narrow.is_ignored("lib/xy.c", false));
}

TEST(Gitignore, MalformedLineIsLeftOutAndTheRestApplies) {
  const auto gi = Gitignore::parse("[unclosed\n*.tmp\n");
  EXPECT_EQ(gi.rule_count(), 1u);
  EXPECT_TRUE(gi.is_ignored("a.tmp", false));
  EXPECT_FALSE(gi.is_ignored("[unclosed", false));
}

}  // namespace
}  // namespace tv::glob
