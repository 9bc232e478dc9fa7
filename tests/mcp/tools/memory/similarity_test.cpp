/*
 * Checks how memory texts are compared and sorted out, from the bottom up. Normalising strips the
 * differences that should not count, the pair score is then pinned to exact numbers, and the later
 * tests rely on those numbers when they search for a best match or drop duplicates against a
 * threshold. The trimming helpers and the mapping from a word to a category are checked on their
 * own. The tests share no state; each builds its entries in memory.
 */
#include <gtest/gtest.h>

#include "mcp/tools/memory/memory.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::memory {
namespace {

// Sets the id and the content only; the other members keep their defaults, as the tests here look
// at nothing else.
MemoryEntry entry(std::string id, std::string content) {
  MemoryEntry e;
  e.id = std::move(id);
  e.content = std::move(content);
  return e;
}

TEST(MemoryNormalize, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Lower-casing reaches ASCII letters only: in "ÄB" the B changes and the Ä stays.
  const Case cases[] = {
      {"  A , b  ", "a b"},
      {"！？", ""},
      {"ÄB", "Äb"},
      {"Hello,   World!", "hello world"},
      {"使用【中文】标点。", "使用中文标点"},
      {"a\t\n\u3000b", "a b"},                // ideographic space is white space
      {"x-y_z/#*@", "x-y_z/#*@"},             // other punctuation stays
      {"“引号”‘单’、（括号）：；", "引号单括号"},
      {"\u00a0lead and trail\u2028", "lead and trail"},
      {"a . b", "a b"},                         // a dropped mark between blanks leaves one blank
  };
  // The input is streamed into the message because a failing row would otherwise not show which
  // one it was.
  for (const auto& c : cases) EXPECT_EQ(normalize_content(c.in), c.out) << c.in;
}

TEST(MemorySimilarity, TableOfPairs) {
  struct Case {
    const char* a;
    const char* b;
    double score;
  };
  // Where one text contains the other, the score is 0.8 + 0.2 * shorter / longer, so "abc" in
  // "abcdef" gives 0.8 + 0.2 * 3/6 = 0.9. Two texts that are both empty after normalising count as
  // equal (1.0), while one empty side gives 0.0.
  const Case cases[] = {
      {"Hello,   World!", "hello world", 1.0},
      {"  use TABS  ", "Use tabs.", 1.0},
      {"", "", 1.0},
      {"！？", "。", 1.0},
      {"abc", "", 0.0},
      {"abc", "abcdef", 0.9},
      {"ab", "ba", 0.4},
      {"ÄB", "äb", 0.2 + 0.2 + 0.2 / 3.0},
      {"猫", "狗", 0.0},
      {"使用【中文】标点。", "使用中文标点", 1.0},
      // contained: 0.8 + 0.2 * 4/6 beats the base score 0.7333...
      {"使用中文", "使用中文标点", 0.8 + 0.2 * 4.0 / 6.0},
      {"use tabs", "always use tabs for indentation", 0.8 + 0.2 * 8.0 / 31.0},
  };
  for (const auto& c : cases) {
    // The expected values are themselves floating-point sums, so they are compared within a
    // tolerance rather than bit for bit.
    EXPECT_NEAR(calculate_similarity(c.a, c.b), c.score, 1e-12) << c.a << " | " << c.b;
    // Swapping the arguments must not change the score; otherwise a verdict would depend on which
    // text was stored first.
    EXPECT_DOUBLE_EQ(calculate_similarity(c.a, c.b), calculate_similarity(c.b, c.a)) << c.a << " | " << c.b;
  }
}

TEST(MemorySimilarity, FindMostSimilarPicksFirstBest) {
  // Entries 2 and 3 both score 1.0 once normalised, so the tie has to go to the earlier one.
  std::vector<MemoryEntry> entries = {entry("1", "totally different"), entry("2", "use tabs"), entry("3", "USE TABS!")};
  auto m = find_most_similar("use tabs", entries, 0.7);
  EXPECT_TRUE(m.is_duplicate);
  EXPECT_EQ(m.matched_id, "2");
  EXPECT_EQ(m.matched_content, "use tabs");
  EXPECT_DOUBLE_EQ(m.similarity, 1.0);

  // Below the threshold the optional id and content stay empty, so a caller cannot take a near
  // miss for a match.
  auto none = find_most_similar("something else entirely", {entry("1", "猫")}, 0.7);
  EXPECT_FALSE(none.is_duplicate);
  EXPECT_FALSE(none.matched_id);
  EXPECT_FALSE(none.matched_content);

  // Threshold 1: only exact matches.
  EXPECT_FALSE(find_most_similar("abc", {entry("1", "abcdef")}, 1.0).is_duplicate);
  // "ABC." normalises to "abc" and scores exactly 1.0, which shows that the threshold itself
  // counts as reached.
  EXPECT_TRUE(find_most_similar("ABC.", {entry("1", "abc")}, 1.0).is_duplicate);
}

TEST(MemorySimilarity, ZeroThresholdNeedsAnEntry) {
  // A list without entries reports 0.0, which equals the threshold here; it must still not be a
  // duplicate, as there is no entry to name.
  auto empty = find_most_similar("anything", {}, 0.0);
  EXPECT_FALSE(empty.is_duplicate);
  EXPECT_DOUBLE_EQ(empty.similarity, 0.0);
  EXPECT_FALSE(empty.matched_id);

  // With an entry present, a zero score still reaches a zero threshold and names that entry.
  auto one = find_most_similar("猫", {entry("1", "狗")}, -1.0);
  EXPECT_TRUE(one.is_duplicate);
  EXPECT_EQ(one.matched_id, "1");
  EXPECT_DOUBLE_EQ(one.similarity, 0.0);
}

TEST(MemoryDedup, KeepsEarliestComparesOnlyWithSurvivors) {
  // x' = "abcdefgh" scores 0.8 + 0.2*8/9 against x; y unrelated.
  std::vector<MemoryEntry> entries = {entry("x", "abcdefghi"), entry("x2", "abcdefgh"), entry("y", "完全不同的内容")};
  // x2 scores about 0.978 against x, well over 0.7, and goes because x came first.
  auto r = dedup_entries(entries, 0.7);
  // Fatal on a wrong size, because the next lines index into the list.
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept[0].id, "x");
  EXPECT_EQ(r.kept[1].id, "y");
  EXPECT_EQ(r.removed_ids, std::vector<std::string>{"x2"});
  EXPECT_EQ(r.original_count, 3u);
  EXPECT_EQ(r.removed_count, 1u);
  EXPECT_EQ(r.remaining_count, 2u);

  // A chain a ~ b ~ c where c is far from a: b is dropped, so c is only compared with a and stays.
  std::vector<MemoryEntry> chain = {entry("a", "ab"), entry("b", "abcd"), entry("c", "cd")};
  // These three checks establish the chain: "ab" and "cd" each lie inside "abcd" and score 0.8 +
  // 0.2 * 2/4 = 0.9, yet they miss the threshold against each other.
  EXPECT_GE(calculate_similarity("abcd", "ab"), 0.7);
  EXPECT_GE(calculate_similarity("cd", "abcd"), 0.7);
  EXPECT_LT(calculate_similarity("cd", "ab"), 0.7);
  auto rc = dedup_entries(chain, 0.7);
  EXPECT_EQ(rc.removed_ids, std::vector<std::string>{"b"});
  ASSERT_EQ(rc.kept.size(), 2u);
  EXPECT_EQ(rc.kept[1].id, "c");
}

TEST(MemoryText, TrimAndCollapse) {
  EXPECT_EQ(text::trim_unicode_space("\u3000 a b \u00a0\n"), "a b");
  EXPECT_EQ(text::trim_unicode_space(" \t "), "");
  // Unlike trimming, collapsing also works inside the text: each run of blanks, tabs or newlines
  // becomes one blank.
  EXPECT_EQ(collapse_white_space("  a\n\n  b\tc  "), "a b c");
  EXPECT_EQ(collapse_white_space(" \n "), "");
}

TEST(MemoryCategoryWords, Table) {
  struct Case {
    const char* word;
    MemoryCategory category;
  };
  // English words match in any case, but blanks are not trimmed: " context" falls back to Rule.
  // Rule is also the answer for empty and unknown words, so the row "规范 " would read the same
  // either way.
  const Case cases[] = {
      {"Rule", MemoryCategory::Rule},         {"RULE", MemoryCategory::Rule},
      {"规则", MemoryCategory::Rule},         {"规范", MemoryCategory::Rule},
      {"Preference", MemoryCategory::Preference}, {"偏好", MemoryCategory::Preference},
      {"PATTERN", MemoryCategory::Pattern},   {"最佳实践", MemoryCategory::Pattern},
      {"模式", MemoryCategory::Pattern},      {"Context", MemoryCategory::Context},
      {"上下文", MemoryCategory::Context},    {"背景", MemoryCategory::Context},
      {" context", MemoryCategory::Rule},     {"规范 ", MemoryCategory::Rule},
      {"", MemoryCategory::Rule},             {"notes", MemoryCategory::Rule},
  };
  for (const auto& c : cases) EXPECT_EQ(category_from_word(c.word), c.category) << c.word;
}

}  // namespace
}  // namespace tv::mcp::tools::memory
