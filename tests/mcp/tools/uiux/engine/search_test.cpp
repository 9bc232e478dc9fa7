/*
 * Checks table search end to end: tables are turned into an engine, a query picks rows by BM25
 * score, and the result is compared as rows, JSON or Markdown. Most tests run on a tiny in-memory
 * table set whose scores can be worked out by hand. Tests that need other tables edit a local copy
 * of that set and build their own engine from it, so the order of tests does not matter. The last
 * test uses the shared engine built from the embedded tables and checks that threads racing for it
 * get the same object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "mcp/tools/uiux/tiny_tables.hpp"

namespace tv::mcp::uiux {
namespace {

using testing::crlf;
using testing::source_of;
using testing::tiny_tables;

// GoogleTest creates a new fixture object for each test, so each one gets a freshly built engine.
class UiuxTinyEngine : public ::testing::Test {
 protected:
  void SetUp() override { engine = build_uiux_engine(source_of(tiny_tables())); }
  // Keeps the order of the rows, so a comparison with a list of names also checks the ranking. A
  // row without the column makes at() throw, which fails the test.
  std::vector<std::string> names(const std::vector<RowObject>& rows, const char* column = "Style Category") {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at(column));
    return out;
  }
  UiuxEngine engine;
};

// N = 4 rows of 5 tokens each: avgdl 5 and the length factor k1 * (0.75 + 0.25) = 1.5 everywhere.
TEST_F(UiuxTinyEngine, Bm25ScoresMatchTheHandComputedValues) {
  const DomainIndex& styles = engine.domains.at("style");
  EXPECT_EQ(styles.bm25.doc_lengths, (std::vector<std::size_t>{5, 5, 5, 5}));
  EXPECT_DOUBLE_EQ(styles.bm25.avg_doc_length, 5.0);
  // The document joins Style Category, Keywords, Best For and Type, with repeats kept because they
  // feed the term frequency. The row's "Subtle fades" and "Good" are absent: those columns are
  // shown in results but not searched.
  EXPECT_EQ(styles.bm25.documents[0], (std::vector<std::string>{"flat", "flat", "clean", "apps", "general"}));
  EXPECT_EQ(styles.bm25.doc_freq.at("general"), 4u);

  // "flat": df 1, idf ln(3.5/1.5 + 1); row 1 has tf 2: 2.5 * 2 * idf / (2 + 1.5).
  const double idf_flat = std::log(3.5 / 1.5 + 1.0);
  // Row 1 comes to 5 * 1.204 / 3.5, about 1.72.
  auto flat = bm25_scores(styles, "flat");
  EXPECT_DOUBLE_EQ(flat[0], 2.5 * 2 * idf_flat / 3.5);
  EXPECT_EQ(flat[1], 0.0);

  // A token in every row still scores: idf ln(0.5/4.5 + 1) > 0; row 4 holds it three times.
  const double idf_general = std::log(0.5 / 4.5 + 1.0);
  // The + 1 inside the logarithm keeps this positive, about 0.105; without it, ln(0.5/4.5) would
  // be about -2.2 and common words would lower a score.
  EXPECT_GT(idf_general, 0.0);
  auto general = bm25_scores(styles, "General");
  // With tf 1 the factor is 2.5 * 1 / (1 + 1.5) = 1, so the score is the bare idf. The capital in
  // the query makes no difference.
  EXPECT_DOUBLE_EQ(general[0], idf_general);
  EXPECT_DOUBLE_EQ(general[3], 2.5 * 3 * idf_general / 4.5);
  // Mono leads with its three occurrences; the other three tie and stay in table order. A limit
  // above the row count is harmless.
  EXPECT_EQ(names(bm25_search(styles, "general", 10)), (std::vector<std::string>{"Mono", "Flat", "Glass", "Brutal"}));

  // A repeated query token counts twice; unknown tokens add nothing.
  auto apps = bm25_scores(styles, "apps apps zzz");
  // "apps" is in 2 of 4 rows, so its idf is ln(2.5/2.5 + 1) = ln 2, and the repeated token doubles
  // it to about 1.386.
  EXPECT_DOUBLE_EQ(apps[0], 2 * std::log(2.5 / 2.5 + 1.0));
  EXPECT_EQ(apps[0], apps[1]);
}

TEST_F(UiuxTinyEngine, LimitsTiesAndEmptyQueries) {
  const DomainIndex& styles = engine.domains.at("style");
  // Flat and Glass tie on "apps": limit 1 gives the first in table order.
  EXPECT_EQ(names(bm25_search(styles, "apps", 1)), (std::vector<std::string>{"Flat"}));
  // Rows that score zero are dropped, so a limit of 5 still gives two rows.
  EXPECT_EQ(names(bm25_search(styles, "apps", 5)), (std::vector<std::string>{"Flat", "Glass"}));
  // Three ways to match nothing: no text, words under three bytes, and tokens found in no row.
  // Each gives an empty result, not an error.
  for (const char* q : {"", "ui ux a, b!", "zzz qqq"}) {
    auto r = search_domain(engine, q, std::string("style"), 3);
    EXPECT_EQ(r.count(), 0u) << q;
    EXPECT_FALSE(r.error) << q;
  }
  // Rows hold only the output columns the table has; "STT" is never shown.
  auto row = bm25_search(styles, "flat", 1).at(0);
  EXPECT_EQ(row, (RowObject{{"Best For", "apps"}, {"Effects & Animation", "Subtle fades"}, {"Keywords", "flat, clean"},
                            {"Performance", "Good"}, {"Style Category", "Flat"}, {"Type", "General"}}));
}

TEST(UiuxDomainDetection, KeywordCountsAndTies) {
  struct Case {
    const char* query;
    const char* domain;
  };
  // Matching ignores case and finds keywords inside longer words. Queries without a keyword go to
  // style, and "bar" in the pricing query does not outweigh its landing words.
  const Case cases[] = {
      {"navbar guide", "chart"},  // chart 1 ("bar"), style 1 ("ui"): chart comes first
      {"something else", "style"},
      {"", "style"},
      {"Color PALETTE for hex", "color"},
      {"pricing page hero section with a bar", "landing"},
      {"e-commerce fintech dashboard", "product"},
      {"react suspense and useEffect", "react"},
      {"font pairing for headings", "typography"},
      {"aria focus outline", "web"},
      {"keyboard navigation on mobile", "ux"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_domain(c.query), c.domain) << c.query;
}

TEST_F(UiuxTinyEngine, DomainSearchFallsBackToStyleAndReportsAMissingStyleTable) {
  // The hints are a differently cased name, an unknown name, a domain whose table is absent, and
  // no hint at all. The explicit optional type is needed for the braced list to have one element
  // type.
  for (std::optional<std::string> d : {std::optional<std::string>("Style"), std::optional<std::string>("charts"),
                                       std::optional<std::string>("chart"), std::optional<std::string>()}) {
    auto r = search_domain(engine, "flat", d, 3);  // no chart table here either
    EXPECT_EQ(r.domain, "style");
    EXPECT_EQ(r.file, "styles.csv");
    EXPECT_EQ(r.count(), 1u);
  }
  auto color = search_domain(engine, "saas", std::string("color"), 3);
  EXPECT_EQ(color.count(), 2u);  // a plain search keeps identical rows

  auto tables = tiny_tables();
  tables.erase("styles.csv");
  const UiuxEngine no_style = build_uiux_engine(source_of(tables));
  // With the style table gone the fallback has nowhere to go, so the error names style, not the
  // requested "icons". The query comes back with its original case.
  auto r = search_domain(no_style, "Flat Query", std::string("icons"), 3);
  EXPECT_EQ(r.domain, "style");
  EXPECT_EQ(r.query, "Flat Query");
  EXPECT_EQ(r.error, "未知领域: style");
  EXPECT_FALSE(r.file);
  // Fixes the key order and shows that absent values are written as null, not left out.
  EXPECT_EQ(json::to_compact(r.to_json()),
            R"({"domain":"style","query":"Flat Query","file":null,"count":0,"results":[],"stack":null,"error":"未知领域: style"})");
}

TEST_F(UiuxTinyEngine, BeautifyDedupsAndLeavesUnmatchedDomainsEmpty) {
  // One query serves several domains: "flat" finds the style row, "saas" the two colour rows, and
  // neither word is in the typography table.
  auto b = beautify(engine, "flat saas", 3);
  EXPECT_EQ(names(b.style), (std::vector<std::string>{"Flat"}));
  ASSERT_EQ(b.color.size(), 1u);  // two identical rows become one
  EXPECT_TRUE(b.typography.empty());
  EXPECT_EQ(json::to_compact(b.to_json()).substr(0, 10), R"({"style":[)");

  // Rows 1 and 3 hold the same pairs in another order and count as equal. The subset {a: 1} and
  // the value "1=b" stay distinct, so three rows remain, in order of first appearance.
  std::vector<RowObject> rows{{{"a", "1"}, {"b", "2"}}, {{"a", "1"}}, {{"b", "2"}, {"a", "1"}}, {{"a", "1=b"}}};
  auto unique = dedup_rows(rows);
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[1], (RowObject{{"a", "1"}}));
}

TEST_F(UiuxTinyEngine, VocabularyHoldsTableTokensAndFixedWords) {
  // "ui", "front-end" and "jetpack-compose" cannot come from tokenize(), which drops words under
  // three bytes and splits at hyphens; they need the fixed list.
  for (const char* w : {"flat", "glass", "saas", "cloud", "classic", "elegant", "editorial", "dashboard", "design",
                        "component", "frontend", "uiux", "ui", "front-end", "vue", "jetpack-compose", "typography"})
    EXPECT_TRUE(engine.vocabulary.contains(w)) << w;
  // Stop words and columns outside the list stay out ("General" is a Type, but "Good" is Performance).
  EXPECT_FALSE(engine.vocabulary.contains("good"));
  EXPECT_FALSE(engine.vocabulary.contains("playfair"));  // Heading Font is not a vocabulary column
  EXPECT_TRUE(engine.vocabulary.contains("general"));
}

TEST_F(UiuxTinyEngine, StackSearchAndUnknownStacks) {
  auto vue = search_stack(engine, "ref primitives", "vue", 3);
  EXPECT_EQ(vue.domain, "stack");
  EXPECT_EQ(vue.stack, "vue");
  EXPECT_EQ(vue.file, "stacks/vue.csv");
  ASSERT_EQ(vue.count(), 1u);
  EXPECT_EQ(vue.results[0].at("Docs URL"), "https://vuejs.org/guide/");
  // The message repeats the name as given and lists all twelve stacks, including those with no
  // table in this engine.
  auto unknown = search_stack(engine, "x", "React", 3);
  EXPECT_EQ(unknown.error,
            "Unknown stack: React. Available: flutter, html-tailwind, jetpack-compose, nextjs, nuxt-ui, nuxtjs, react, "
            "react-native, shadcn, svelte, swiftui, vue");
  EXPECT_FALSE(unknown.stack);
  EXPECT_FALSE(unknown.file);
  // A stack that is known by name but whose table did not load is unknown too.
  EXPECT_TRUE(search_stack(engine, "x", "react", 3).error);
}

TEST(UiuxSearchMarkdown, LayoutAndTheThreeHundredByteCut) {
  const std::string exact(300, 'x');
  // The two bytes of "é" sit at offsets 299 and 300, so a plain cut at 300 bytes would split it.
  // The renderer must drop the whole character and keep 299 bytes, while the 300-byte cell above
  // is shown uncut.
  const std::string spanning = std::string(299, 'y') + "é tail";
  auto tables = tiny_tables();
  tables["charts.csv"] = crlf({"No,Data Type,Keywords,Color Guidance,Library Recommendation",
                               ("1,Trend,trend," + exact + "," + spanning).c_str()});
  const UiuxEngine engine = build_uiux_engine(source_of(tables));
  // Without a hint the domain is detected from "trend". It stays chart because this engine has a
  // charts table; otherwise the search would fall back to style.
  auto r = search_domain(engine, "trend", std::nullopt, 3);
  ASSERT_EQ(r.domain, "chart");
  EXPECT_EQ(render_search_markdown(r),
            "## UI Lumora Search Results\n**Domain:** chart | **Query:** trend\n**Source:** charts.csv | **Found:** 1 results\n\n"
            "### Result 1\n- **Data Type:** Trend\n- **Keywords:** trend\n- **Color Guidance:** " + exact +
                "\n- **Library Recommendation:** " + std::string(299, 'y') + "...\n");

  auto stack = search_stack(engine, "ref", "vue", 3);
  EXPECT_TRUE(render_search_markdown(stack).starts_with(
      "## UI Lumora Stack Guidelines\n**Stack:** vue | **Query:** ref\n**Source:** stacks/vue.csv | **Found:** 1 results\n\n"
      "### Result 1\n- **Category:** State\n- **Guideline:** Use ref for primitives\n"));
  // With no matches the output ends after the header lines, without the blank line that precedes
  // results.
  auto none = search_domain(engine, "zzz", std::string("chart"), 3);
  EXPECT_EQ(render_search_markdown(none),
            "## UI Lumora Search Results\n**Domain:** chart | **Query:** zzz\n**Source:** charts.csv | **Found:** 0 results\n");
  EXPECT_EQ(render_search_markdown(error_result("style", "q", "未知领域: style")), "Error: 未知领域: style");
}

TEST(UiuxEmbeddedEngine, BuiltOnceWithEveryTableUnderConcurrentFirstCalls) {
  // Sized before the threads start, so the vector never reallocates and each thread writes to its
  // own slot.
  std::vector<const UiuxEngine*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &uiux_engine(); });
  // Joining must come before reading the slots; it makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto* e : seen) EXPECT_EQ(e, seen[0]);
  const UiuxEngine& e = *seen[0];
  // 11 domains, 12 stacks and the reasoning table make up the 24 embedded tables.
  EXPECT_EQ(e.domains.size(), 11u);
  EXPECT_EQ(e.stacks.size(), 12u);
  EXPECT_EQ(e.reasoning_rows.size(), 100u);
  for (const char* w : {"glassmorphism", "saas", "dashboard", "uiux"}) EXPECT_TRUE(e.vocabulary.contains(w)) << w;
  auto r = search_domain(e, "glassmorphism", std::nullopt, 3);
  EXPECT_EQ(r.domain, "style");
  ASSERT_GT(r.count(), 0u);
  EXPECT_NE(to_lower(r.results[0].at("Style Category")).find("glass"), std::string::npos);
}

}  // namespace
}  // namespace tv::mcp::uiux
