// Validation of the 24 embedded design tables: bytes, headers, row counts, numbering, value sets,
// the rows the engine's behaviour depends on, and that the embedded blobs are the data files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::uiux {
namespace {

// What one table must look like: its path below the data directory, which is also its lookup key,
// its exact header line, and its number of data rows without the header.
struct TableDecl {
  std::string name;
  std::string header;
  std::size_t rows;
};

// Shared by the twelve stack tables, so a new or renamed column has to be made in all of them
// together.
const std::string kStackHeader = "No,Category,Guideline,Description,Do,Don't,Code Good,Code Bad,Severity,Docs URL";
const std::string kGuideHeader =
    "No,Category,Issue,Keywords,Platform,Description,Do,Don't,Code Example Good,Code Example Bad,Severity";

// Adding or removing a table, or changing its row count, means editing this list as well as the
// data. The list is built on the first call, when the header strings above already exist.
const std::vector<TableDecl>& decls() {
  static const std::vector<TableDecl> s{
      {"charts.csv",
       "No,Data Type,Keywords,Best Chart Type,Secondary Options,Color Guidance,Performance Impact,Accessibility Notes,"
       "Library Recommendation,Interactive Level",
       25},
      {"colors.csv",
       "No,Product Type,Keywords,Primary (Hex),Secondary (Hex),CTA (Hex),Background (Hex),Text (Hex),Border (Hex),Notes", 96},
      {"icons.csv", "STT,Category,Icon Name,Keywords,Library,Import Code,Usage,Best For,Style", 100},
      {"landing.csv",
       "No,Pattern Name,Keywords,Section Order,Primary CTA Placement,Color Strategy,Recommended Effects,Conversion Optimization",
       27},
      {"products.csv",
       "No,Product Type,Keywords,Primary Style Recommendation,Secondary Styles,Landing Page Pattern,"
       "Dashboard Style (if applicable),Color Palette Focus,Key Considerations",
       96},
      {"prompts.csv",
       "STT,Style Category,AI Prompt Keywords (Copy-Paste Ready),CSS/Technical Keywords,Implementation Checklist,"
       "Design System Variables",
       23},
      {"react-performance.csv", kGuideHeader, 44},
      {"styles.csv",
       "STT,Style Category,Type,Keywords,Primary Colors,Secondary Colors,Effects & Animation,Best For,Do Not Use For,"
       "Light Mode ✓,Dark Mode ✓,Performance,Accessibility,Mobile-Friendly,Conversion-Focused,Framework Compatibility,"
       "Era/Origin,Complexity",
       58},
      {"typography.csv",
       "STT,Font Pairing Name,Category,Heading Font,Body Font,Mood/Style Keywords,Best For,Google Fonts URL,CSS Import,"
       "Tailwind Config,Notes",
       57},
      {"ui-reasoning.csv",
       "No,UI_Category,Recommended_Pattern,Style_Priority,Color_Mood,Typography_Mood,Key_Effects,Decision_Rules,"
       "Anti_Patterns,Severity",
       100},
      {"ux-guidelines.csv",
       "No,Category,Issue,Platform,Description,Do,Don't,Code Example Good,Code Example Bad,Severity", 99},
      {"web-interface.csv", kGuideHeader, 30},
      {"stacks/html-tailwind.csv", kStackHeader, 55},
      {"stacks/react.csv", kStackHeader, 53},
      {"stacks/nextjs.csv", kStackHeader, 52},
      {"stacks/vue.csv", kStackHeader, 49},
      {"stacks/nuxtjs.csv", kStackHeader, 58},
      {"stacks/nuxt-ui.csv", kStackHeader, 50},
      {"stacks/svelte.csv", kStackHeader, 53},
      {"stacks/swiftui.csv", kStackHeader, 50},
      {"stacks/react-native.csv", kStackHeader, 51},
      {"stacks/flutter.csv", kStackHeader, 52},
      {"stacks/shadcn.csv", kStackHeader, 60},
      {"stacks/jetpack-compose.csv", kStackHeader, 52},
  };
  return s;
}

// Gives an empty string for an unknown name, so callers have to check for empty before they trust
// the content.
std::string blob(const std::string& name) {
  auto b = embedded_tables()(name);
  return b ? std::string(*b) : std::string();
}

// A load failure is recorded without stopping the test, and the empty vector then lets the
// caller's loop run zero times. The test still fails. The conditional in the message avoids asking
// for an error when there is none.
std::vector<CsvRow> rows_of(const std::string& name) {
  auto rows = load_embedded_csv(name);
  EXPECT_TRUE(rows) << name << ": " << (rows ? "" : rows.error());
  return rows ? *rows : std::vector<CsvRow>{};
}

// Returns the first match as a pointer into the given vector, so the vector must outlive it; null
// means no match. Rows without the column are passed over, where at() would throw.
const CsvRow* find_row(const std::vector<CsvRow>& rows, const std::string& column, const std::string& value) {
  for (const auto& r : rows)
    if (auto it = r.find(column); it != r.end() && it->second == value) return &r;
  return nullptr;
}

TEST(UiuxDesignTables, ExactlyTheTwentyFourTablesAreEmbeddedAsTheDataFiles) {
  std::set<std::string> expected;
  for (const auto& s : decls()) expected.insert(s.name);
  auto names = embedded_table_names();
  // Comparing sets catches both a missing and an extra table, whatever order the names come in.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  // The variable must point to the root of the source tree. The check has to stop the test here,
  // since building a string from a null pointer is undefined.
  const char* src = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  for (const auto& s : decls()) {
    // Binary mode keeps the CR LF pairs as they are on platforms that translate line ends, which a
    // byte comparison depends on.
    std::ifstream in(std::string(src) + "/src/mcp/tools/uiux/data/" + s.name, std::ios::binary);
    ASSERT_TRUE(in) << s.name;
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(blob(s.name), file.str()) << s.name << " is embedded with other bytes than the data file";
  }
}

TEST(UiuxDesignTables, BytesHeaderRowCountsAndNumbering) {
  for (const auto& s : decls()) {
    // Adds the table name to any failure below, as most of these checks don't print it themselves.
    SCOPED_TRACE(s.name);
    const std::string b = blob(s.name);
    ASSERT_FALSE(b.empty());
    EXPECT_FALSE(b.starts_with("\xEF\xBB\xBF")) << "byte-order mark";
    EXPECT_TRUE(text::is_valid_utf8(b));
    EXPECT_TRUE(b.ends_with("\r\n"));
    // CR and LF may appear only as a pair, inside quoted cells too. In "a\r\nb" the CR at 1 looks
    // ahead to 2 and the LF at 2 looks back to 1. The bounds tests come first so that neither look
    // leaves the string.
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i] == '\r') {
        ASSERT_TRUE(i + 1 < b.size() && b[i + 1] == '\n') << "bare CR at byte " << i;
      } else if (b[i] == '\n') {
        ASSERT_TRUE(i > 0 && b[i - 1] == '\r') << "bare LF at byte " << i;
      }
    }
    // The header is compared as raw text up to the first CR LF, so column order, spacing and
    // quoting all count.
    EXPECT_EQ(b.substr(0, b.find("\r\n")), s.header);
    auto rows = load_embedded_csv(s.name);
    ASSERT_TRUE(rows) << rows.error();  // also: one field per header column in every row
    EXPECT_EQ(rows->size(), s.rows);
    // Tables number their rows in a column called either "STT" or "No", which is the first one in
    // the header.
    const std::string number = s.header.starts_with("STT") ? "STT" : "No";
    // Numbers run from 1 without gaps: index 0 must hold "1". Inserting or deleting a row in the
    // middle means renumbering those after it. The comparison is on text, so "01" fails.
    for (std::size_t i = 0; i < rows->size(); ++i) ASSERT_EQ((*rows)[i].at(number), std::to_string(i + 1)) << "row " << i + 1;
    // Only the columns that name or group a row must be filled; other cells may be empty.
    for (const auto& row : *rows)
      for (const auto& [k, v] : row) ASSERT_FALSE(v.empty() && (k == "Category" || k == "Product Type" || k == "Style Category" || k == "UI_Category")) << k;
  }
}

TEST(UiuxDesignTables, SeverityValuesHexColoursAndDecisionRules) {
  const std::set<std::string> guide_levels{"Critical", "High", "Medium", "Low"};
  for (const auto& s : decls()) {
    // Tables without the column are skipped because at() would throw. The reasoning table writes
    // its levels in capitals and has its own check below.
    if (s.header.find("Severity") == std::string::npos || s.name == "ui-reasoning.csv") continue;
    for (const auto& row : rows_of(s.name)) EXPECT_TRUE(guide_levels.contains(row.at("Severity"))) << s.name << ": " << row.at("Severity");
  }
  // regex_match has to cover the whole cell: "#2563EB" passes, while "#FFF", "#2563EB80" or a
  // colour with a trailing space fails.
  const std::regex hex("#[0-9A-Fa-f]{6}");
  for (const auto& row : rows_of("colors.csv"))
    for (const char* c : {"Primary (Hex)", "Secondary (Hex)", "CTA (Hex)", "Background (Hex)", "Text (Hex)", "Border (Hex)"})
      EXPECT_TRUE(std::regex_match(row.at(c), hex)) << row.at("Product Type") << " " << c << ": " << row.at(c);
  for (const auto& row : rows_of("ui-reasoning.csv")) {
    SCOPED_TRACE(row.at("UI_Category"));
    EXPECT_TRUE(row.at("Severity") == "HIGH" || row.at("Severity") == "MEDIUM") << row.at("Severity");
    // The cell holds JSON inside a CSV field. It must parse to an object with at least one rule,
    // and each rule's value must be a string.
    auto rules = json::parse(row.at("Decision_Rules"));
    ASSERT_TRUE(rules) << rules.error();
    ASSERT_TRUE(rules->is_object());
    EXPECT_FALSE(rules->empty());
    for (const auto& [k, v] : rules->items()) EXPECT_TRUE(v.is_string()) << k;
  }
}

TEST(UiuxDesignTables, TellingRows) {
  // Names a row by one column's value and lists the cells it must have. An empty map of values
  // checks just that the row exists, as for the prompts table.
  struct Tell {
    std::string table, key_column, key;
    std::map<std::string, std::string> values;
  };
  const std::vector<Tell> tells{
      {"colors.csv", "Product Type", "SaaS (General)",
       {{"Keywords", "saas, general"}, {"Primary (Hex)", "#2563EB"}, {"Secondary (Hex)", "#3B82F6"}, {"CTA (Hex)", "#F97316"},
        {"Background (Hex)", "#F8FAFC"}, {"Text (Hex)", "#1E293B"}, {"Border (Hex)", "#E2E8F0"},
        {"Notes", "Trust blue + accent contrast"}}},
      {"products.csv", "Product Type", "SaaS (General)",
       {{"Keywords", "app, b2b, cloud, general, saas, software, subscription"},
        {"Primary Style Recommendation", "Glassmorphism + Flat Design"}, {"Landing Page Pattern", "Hero + Features + CTA"},
        {"Dashboard Style (if applicable)", "Data-Dense + Real-Time Monitoring"}}},
      {"styles.csv", "Style Category", "Minimalism & Swiss Style",
       {{"Type", "General"}, {"Performance", "⚡ Excellent"}, {"Accessibility", "✓ WCAG AAA"}, {"Complexity", "Low"}}},
      {"ui-reasoning.csv", "UI_Category", "SaaS (General)",
       {{"Recommended_Pattern", "Hero + Features + CTA"}, {"Style_Priority", "Glassmorphism + Flat Design"}, {"Severity", "HIGH"}}},
      {"stacks/react.csv", "Guideline", "Use useState for local state",
       {{"Category", "State"}, {"Code Good", "const [count, setCount] = useState(0)"}, {"Severity", "Medium"}}},
      {"charts.csv", "Data Type", "Trend Over Time",
       {{"Keywords", "trend, time-series, line, growth, timeline, progress"}, {"Best Chart Type", "Line Chart"},
        {"Secondary Options", "Area Chart, Smooth Area"}, {"Interactive Level", "Hover + Zoom"}}},
      {"icons.csv", "Icon Name", "menu",
       {{"Category", "Navigation"}, {"Keywords", "hamburger menu navigation toggle bars"}, {"Library", "Lucide"}, {"Style", "Outline"}}},
      {"landing.csv", "Pattern Name", "Hero + Features + CTA", {{"Primary CTA Placement", "Hero (sticky) + Bottom"}}},
      {"prompts.csv", "Style Category", "Minimalism & Swiss Style", {}},
      {"typography.csv", "Font Pairing Name", "Classic Elegant",
       {{"Category", "Serif + Sans"}, {"Heading Font", "Playfair Display"}, {"Body Font", "Inter"},
        {"Mood/Style Keywords", "elegant, luxury, sophisticated, timeless, premium, editorial"}}},
      {"ux-guidelines.csv", "Issue", "Smooth Scroll", {{"Category", "Navigation"}, {"Platform", "Web"}, {"Severity", "High"}}},
      {"web-interface.csv", "Issue", "Icon Button Labels",
       {{"Category", "Accessibility"}, {"Keywords", "icon button aria-label"}, {"Severity", "Critical"}}},
      {"react-performance.csv", "Issue", "Defer Await",
       {{"Category", "Async Waterfall"}, {"Platform", "React/Next.js"}, {"Severity", "Critical"}}},
  };
  for (const auto& t : tells) {
    SCOPED_TRACE(t.table + ": " + t.key);
    // The rows need a named variable, because find_row() returns a pointer into them; with a
    // temporary it would dangle on the next line.
    const auto rows = rows_of(t.table);
    const CsvRow* row = find_row(rows, t.key_column, t.key);
    // Stops before the null pointer is used, and ends the whole test, so the lookups after the
    // loop can count on these rows.
    ASSERT_NE(row, nullptr);
    for (const auto& [c, v] : t.values) EXPECT_EQ(row->at(c), v) << c;
  }
  // The SaaS rule holds the two named decision rules.
  const auto reasoning = rows_of("ui-reasoning.csv");
  // The result of find_row() is used without a null check because the loop above has already
  // required this same row.
  const auto rules = json::parse(find_row(reasoning, "UI_Category", "SaaS (General)")->at("Decision_Rules"));
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->value("if_ux_focused", ""), "prioritize-minimalism");
  EXPECT_EQ(rules->value("if_data_heavy", ""), "add-glassmorphism");
  // The prompt keyword columns hold long comma-separated phrases.
  const auto prompts = rows_of("prompts.csv");
  const CsvRow* p = find_row(prompts, "Style Category", "Minimalism & Swiss Style");
  // More than two commas means at least four phrases: "a, b, c, d" has three.
  EXPECT_GT(std::count(p->at("AI Prompt Keywords (Copy-Paste Ready)").begin(), p->at("AI Prompt Keywords (Copy-Paste Ready)").end(), ','), 2);
  EXPECT_GT(std::count(p->at("CSS/Technical Keywords").begin(), p->at("CSS/Technical Keywords").end(), ','), 2);
}

// Row orders and names the design-system generator relies on.
TEST(UiuxDesignTables, ReasoningCategoriesTheGeneratorMatches) {
  const auto reasoning = rows_of("ui-reasoning.csv");
  std::vector<std::string> cats;
  // Lower-cased once here, as the comparisons below are made on lower-case text.
  for (const auto& r : reasoning) cats.push_back(to_lower(r.at("UI_Category")));
  // No category is 'general'; the first that contains it (or is contained in it) is SaaS (General).
  for (const auto& c : cats) EXPECT_NE(c, "general");
  // Looks both ways: "saas (general)" contains "general", and a category such as "gen" would be
  // contained in it. An empty name would match as well, but the numbering test above rules out
  // empty categories.
  auto first_containing = std::find_if(cats.begin(), cats.end(), [](const std::string& c) {
    return c.find("general") != std::string::npos || std::string("general").find(c) != std::string::npos;
  });
  ASSERT_NE(first_containing, cats.end());
  EXPECT_EQ(*first_containing, "saas (general)");
  // 'E-commerce' comes before 'E-commerce Luxury', so only an exact match finds the latter.
  auto plain = std::find(cats.begin(), cats.end(), "e-commerce");
  auto luxury = std::find(cats.begin(), cats.end(), "e-commerce luxury");
  ASSERT_NE(plain, cats.end());
  ASSERT_NE(luxury, cats.end());
  // Compares positions in the table. A two-way substring search for "e-commerce luxury" would stop
  // at the earlier "e-commerce", which it contains, so swapping the rows would change what such a
  // search finds.
  EXPECT_LT(plain, luxury);
  // Every product type has its rule, and every style priority names a style.
  std::set<std::string> cat_set(cats.begin(), cats.end());
  // A new product needs a reasoning row with the same name, apart from case.
  for (const auto& p : rows_of("products.csv")) EXPECT_TRUE(cat_set.contains(to_lower(p.at("Product Type")))) << p.at("Product Type");
  std::vector<std::string> styles;
  for (const auto& s : rows_of("styles.csv")) styles.push_back(to_lower(s.at("Style Category")));
  for (const auto& r : reasoning) {
    std::stringstream in(r.at("Style_Priority"));
    // "Glassmorphism + Flat Design" splits into "Glassmorphism " and " Flat Design", which
    // trimming and lower-casing turn into "glassmorphism" and "flat design".
    for (std::string piece; std::getline(in, piece, '+');) {
      const std::string p = to_lower(trim_ws(piece));
      // An empty piece would be found in any style name and prove nothing, so it is skipped.
      if (p.empty()) continue;
      // Either name may be the longer one: a priority can shorten a style's name or add words to
      // it.
      EXPECT_TRUE(std::any_of(styles.begin(), styles.end(), [&](const std::string& s) {
        return s.find(p) != std::string::npos || p.find(s) != std::string::npos;
      })) << r.at("UI_Category") << ": " << p;
    }
  }
}

}  // namespace
}  // namespace tv::mcp::uiux
