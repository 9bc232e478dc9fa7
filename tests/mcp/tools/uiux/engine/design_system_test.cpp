/*
 * Checks the way from a search query to a design system, then to its box, Markdown, master and
 * page texts, and last to files on disk. The generator tests build an engine from small CSV tables
 * laid out so that a chosen query word leads to one product category and, through it, to one
 * reasoning row. The text tests skip the searches and render a hand-filled DesignSystem, or a
 * nearly empty one to see which lines vanish. The persisting tests reuse the generator's engine,
 * add a temporary folder, and compare the written files with what the renderers return for the
 * same values, so the exact wording is pinned in the text tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "mcp/tools/uiux/tiny_tables.hpp"

namespace tv::mcp::uiux {
namespace {

namespace stdfs = std::filesystem;
using testing::crlf;
using testing::source_of;

// Takes the shared tiny tables and replaces two of them; the styles and the rest stay as they are
// there. The two replacements belong together: a Product Type found by its keywords is looked up
// as a UI_Category, so a name changed in one table must change in the other.
std::map<std::string, std::string, std::less<>> generator_tables() {
  auto t = testing::tiny_tables();
  // Each query in the tests uses keywords of one row: "luxury boutique" hits row 3, "shop store"
  // row 2. The made-up words "zebratool" and "zerotool" stand in a single row each, so those
  // queries reach their reasoning row without competition.
  t["products.csv"] = crlf({
      "No,Product Type,Keywords,Primary Style Recommendation,Key Considerations",
      "1,SaaS (General),\"saas, cloud\",Glass,x",
      "2,E-commerce,\"shop, store\",Flat,x",
      "3,E-commerce Luxury,\"luxury, boutique\",Mono,x",
      "4,Zebra Tool,zebratool,Glass,x",
      "5,Zero Tool,zerotool,Glass,x",
  });
  // Row order matters: 'E-commerce' stands before 'E-commerce Luxury', so a partial match taken
  // too early would give the wrong row. Row 2 holds rules that are no JSON, row 4 a priority found
  // in no style category but in an effects text, row 5 a priority found nowhere. The doubled
  // quotes in row 1 are CSV quoting; the field read is {"if_ux_focused": "prioritize-minimalism"}.
  t["ui-reasoning.csv"] = crlf({
      "No,UI_Category,Recommended_Pattern,Style_Priority,Color_Mood,Typography_Mood,Key_Effects,Decision_Rules,Anti_Patterns,Severity",
      "1,SaaS (General),Hero + Features + CTA,Glass + Flat + Brutal,calm,Clean,Soft glow,"
      "\"{\"\"if_ux_focused\"\": \"\"prioritize-minimalism\"\"}\",Excessive animation + Dark mode by default,HIGH",
      "2,E-commerce,Product Grid,Flat,warm,Friendly,,not json,,MEDIUM",
      "3,E-commerce Luxury,Showcase,Mono,dark,Elegant,Slow fades,{},Cheap stock photos,MEDIUM",
      "4,Zebra Tool,Grid,layers,calm,Clean,,{},,MEDIUM",
      "5,Zero Tool,Grid,nothingmatches,calm,Clean,,{},,MEDIUM",
  });
  return t;
}

// Gives each test a fresh engine over generator_tables(). A test that needs other tables builds a
// second engine of its own instead of changing this one.
class UiuxGenerator : public ::testing::Test {
 protected:
  void SetUp() override { engine = build_uiux_engine(source_of(generator_tables())); }
  UiuxEngine engine;
};

TEST_F(UiuxGenerator, ReasoningRowPassesAndStylePriorities) {
  // Pass 1 takes the exact category, although pass 2 would stop at the earlier 'E-commerce'.
  auto lux = build_design_system(engine, "luxury boutique", std::nullopt);
  // The query matches the keywords of product row 3, whose type is then the category to look up
  // among the reasoning rows.
  EXPECT_EQ(lux.category, "E-commerce Luxury");
  EXPECT_EQ(lux.style.name, "Mono");
  EXPECT_EQ(lux.key_effects, "Slow fades");  // the style row has no effects: the rule's
  EXPECT_EQ(lux.anti_patterns, "Cheap stock photos");
  // Without a project name the query itself is used, in capitals.
  EXPECT_EQ(lux.project_name, "LUXURY BOUTIQUE");

  // Nothing found: "General", which pass 2 finds inside 'SaaS (General)'. The style search adds only the
  // first two priorities; Glass wins the first pass although Flat ranks first.
  auto general = build_design_system(engine, "zzz", std::string("my shop"));
  // The category keeps the fallback word "General" although the row used is 'SaaS (General)'; that
  // row shows in the severity and the decision rules checked below.
  EXPECT_EQ(general.category, "General");
  EXPECT_EQ(general.project_name, "MY SHOP");
  EXPECT_EQ(general.style.name, "Glass");
  // The style's own effects win over the rule's: the reasoning row says "Soft glow", which would
  // be used only if the style had none, as with Mono above.
  EXPECT_EQ(general.key_effects, "Blur layers");
  EXPECT_EQ(general.severity, "HIGH");
  EXPECT_EQ(general.decision_rules, json::Json({{"if_ux_focused", "prioritize-minimalism"}}));
  // Empty searches: every default of the table.
  EXPECT_EQ(general.pattern.name, "Hero + Features + CTA");
  EXPECT_EQ(general.pattern.sections, "Hero > Features > CTA");
  EXPECT_EQ(general.pattern.cta_placement, "Above fold");
  EXPECT_EQ(general.colors.primary, "#2563EB");
  EXPECT_EQ(general.colors.text, "#1E293B");
  EXPECT_EQ(general.typography.heading, "Inter");
  EXPECT_EQ(general.typography.mood, "Clean");

  // Scoring: no category matches "layers", but Glass's effects text does (1 point against 0).
  EXPECT_EQ(build_design_system(engine, "zebratool apps", std::nullopt).style.name, "Glass");
  // Nothing scores: the first style row.
  EXPECT_EQ(build_design_system(engine, "zerotool apps", std::nullopt).style.name, "Flat");
  // Decision rules that do not parse become an empty object.
  EXPECT_EQ(build_design_system(engine, "shop store", std::nullopt).decision_rules, json::Json::object());

  // Without a reasoning table the default rule applies.
  auto tables = generator_tables();
  // Leaves the table out of the source altogether, which must not keep the engine from being built
  // or queried.
  tables.erase("ui-reasoning.csv");
  const UiuxEngine bare = build_uiux_engine(source_of(tables));
  auto d = build_design_system(bare, "zzz", std::nullopt);
  EXPECT_EQ(d.style.name, "Flat");  // "Flat Design" contains the category "flat"
  // With no row to read, the severity is the default rule's; the same query gave HIGH above from
  // the 'SaaS (General)' row.
  EXPECT_EQ(d.severity, "MEDIUM");
  EXPECT_EQ(d.typography.mood, "Clean");
  EXPECT_EQ(d.anti_patterns, "");
}

// The two slugs treat the same text differently. The project form is lower case with hyphens, the
// page form keeps its capitals and uses underscores. Both drop other punctuation and fall back to
// "untitled" when nothing is left.
TEST(UiuxSlugs, ProjectAndPageNames) {
  struct Case {
    const char* in;
    const char* project;
    const char* page;
  };
  // Runs of separators are not collapsed: the two blanks in "a  b" give "a--b" and "a__b". Each
  // form trims its own separator at the ends, so "_x_" stays whole as a project but becomes "x" as
  // a page. In "../etc/passwd" the dots and slashes go, which leaves one name with no path steps
  // in it; the results are used as folder and file names.
  const Case cases[] = {
      {"my shop", "my-shop", "my_shop"},
      {"Check Out!", "check-out", "Check_Out"},
      {"设计系统", "untitled", "untitled"},
      {"  --a  b--  ", "a--b", "a__b"},
      {"_x_", "_x_", "x"},
      {"../etc/passwd", "etcpasswd", "etcpasswd"},
      {"", "untitled", "untitled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_slug(c.in), c.project) << c.in;
    EXPECT_EQ(page_slug(c.in), c.page) << c.in;
  }
}

// The limit counts the six-byte prefix "|     " too, and blank text gives no line at all, not an
// empty one.
TEST(UiuxBoxWrap, PacksWordsUpToEightyEightBytes) {
  EXPECT_TRUE(wrap_box_text("   ").empty());
  const std::string w40(40, 'a'), w41(41, 'b');
  // "|     " (6) + 40 = 46; + 1 + 41 = 88: still fits (41 + 46 + 1 <= 88).
  EXPECT_EQ(wrap_box_text(w40 + " " + w41), (std::vector<std::string>{"|     " + w40 + " " + w41}));
  // One byte more breaks the line: 46 + 1 + 42 = 89, over 88, so the second word moves to a new
  // line with its own prefix.
  EXPECT_EQ(wrap_box_text(w40 + " " + w41 + "c"), (std::vector<std::string>{"|     " + w40, "|     " + w41 + "c"}));
  // A word too long for any line gets a line of its own.
  const std::string huge(100, 'h');
  // The long word is neither cut nor joined: its line is 106 bytes, and "y" has to start another
  // since nothing more fits after it.
  EXPECT_EQ(wrap_box_text("x " + huge + " y"), (std::vector<std::string>{"|     x", "|     " + huge, "|     y"}));
}

// Input shared by the box, Markdown and master file tests, so changing a value here changes all
// three expected texts. The braces fill fields by position and depend on the order in which the
// structs declare them.
DesignSystem sample() {
  DesignSystem ds;
  ds.project_name = "ACME";
  ds.category = "SaaS (General)";
  // The empty step in "> >" is deliberate input: the box numbers the sections and skips it, giving
  // 1 to 3, while Markdown and the master file print the string as it stands.
  ds.pattern = {"Hero + Features + CTA", "Hero > Features > > CTA", "Hero (sticky) + Bottom", "Blue on white", "Short forms"};
  ds.style = {"Glassmorphism", "General", "Blur", "frosted, glass", "SaaS", "Good", "AA"};
  ds.colors = {"#2563EB", "#3B82F6", "#F97316", "#F8FAFC", "#1E293B", "Trust blue"};
  // The CSS import is 71 characters, one more than the box shows before it cuts; the other two
  // texts carry it whole.
  ds.typography = {"Inter", "Inter", "clean", "Apps", "https://fonts.google.com/x", std::string(71, 'c')};
  ds.key_effects = "Blur";
  // The " + " matters: Markdown and the master file split here into two bullets, the box keeps one
  // line.
  ds.anti_patterns = "Excessive animation + Dark mode by default";
  ds.severity = "HIGH";
  return ds;
}

TEST(UiuxDesignSystemText, AsciiBoxGolden) {
  const std::string e = "|" + std::string(90, ' ') + "|";
  // Pads to 90 characters and then closes the line. The guard is needed: the CSS import row has 18
  // + 70 + 3 = 91 characters, and 90 - 91 in an unsigned type would wrap to a huge padding length.
  // That row gets no padding, just the closing bar.
  auto row = [](std::string s) {
    std::size_t n = char_count(s);
    return s + std::string(n < 90 ? 90 - n : 0, ' ') + "|";
  };
  const std::string b = "+" + std::string(89, '-') + "+";
  // Lines are expected in exactly this order, with a blank line closing each section. The color
  // strategy and the severity of the sample do not appear in the box.
  const std::vector<std::string> want{
      b, row("|  TARGET: ACME - RECOMMENDED DESIGN SYSTEM"), b, e,
      row("|  PATTERN: Hero + Features + CTA"), row("|     Conversion: Short forms"), row("|     CTA: Hero (sticky) + Bottom"),
      row("|     Sections:"), row("|       1. Hero"), row("|       2. Features"), row("|       3. CTA"), e,
      row("|  STYLE: Glassmorphism"), row("|     Keywords: frosted, glass"), row("|     Best For: SaaS"),
      row("|     Performance: Good | Accessibility: AA"), e,
      row("|  COLORS:"), row("|     Primary:    #2563EB"), row("|     Secondary:  #3B82F6"), row("|     CTA:        #F97316"),
      row("|     Background: #F8FAFC"), row("|     Text:       #1E293B"), row("|     Notes: Trust blue"), e,
      row("|  TYPOGRAPHY: Inter / Inter"), row("|     Mood: clean"), row("|     Best For: Apps"),
      row("|     Google Fonts: https://fonts.google.com/x"), row("|     CSS Import: " + std::string(70, 'c') + "..."), e,
      row("|  KEY EFFECTS:"), row("|     Blur"), e,
      row("|  AVOID (Anti-patterns):"), row("|     Excessive animation + Dark mode by default"), e,
      row("|  PRE-DELIVERY CHECKLIST:"), row("|     [ ] No emojis as icons (use SVG: Heroicons/Lucide)"),
      row("|     [ ] cursor-pointer on all clickable elements"), row("|     [ ] Hover states with smooth transitions (150-300ms)"),
      row("|     [ ] Light mode: text contrast 4.5:1 minimum"), row("|     [ ] Focus states visible for keyboard nav"),
      row("|     [ ] prefers-reduced-motion respected"), row("|     [ ] Responsive: 375px, 768px, 1024px, 1440px"), e, b};
  std::string joined;
  // The line break goes between lines only, so the box must end on its border without a final
  // newline.
  for (std::size_t i = 0; i < want.size(); ++i) joined += (i ? "\n" : "") + want[i];
  EXPECT_EQ(render_ascii_box(sample()), joined);
  // The widths differ: a blank line is 1 + 90 + 1 = 92, while a padded row is 90 + 1 = 91, the bar
  // at its left being part of the 90. The border is 91 as well.
  EXPECT_EQ(e.size(), 92u);
  EXPECT_EQ(row("|  COLORS:").size(), 91u);
}

TEST(UiuxDesignSystemText, MarkdownGoldenAndOptionalLines) {
  EXPECT_EQ(render_markdown(sample()),
            "## Design System: ACME\n\n"
            "### Pattern\n- **Name:** Hero + Features + CTA\n- **Conversion Focus:** Short forms\n"
            "- **CTA Placement:** Hero (sticky) + Bottom\n- **Color Strategy:** Blue on white\n"
            "- **Sections:** Hero > Features > > CTA\n\n"
            "### Style\n- **Name:** Glassmorphism\n- **Keywords:** frosted, glass\n- **Best For:** SaaS\n"
            "- **Performance:** Good | **Accessibility:** AA\n\n"
            "### Colors\n| Role | Hex |\n|------|-----|\n| Primary | #2563EB |\n| Secondary | #3B82F6 |\n| CTA | #F97316 |\n"
            "| Background | #F8FAFC |\n| Text | #1E293B |\n\n*Notes: Trust blue*\n\n"
            "### Typography\n- **Heading:** Inter\n- **Body:** Inter\n- **Mood:** clean\n- **Best For:** Apps\n"
            "- **Google Fonts:** https://fonts.google.com/x\n- **CSS Import:**\n```css\n" + std::string(71, 'c') + "\n```\n\n"
            "### Key Effects\nBlur\n\n"
            "### Avoid (Anti-patterns)\n- Excessive animation\n- Dark mode by default\n\n"
            "### Pre-Delivery Checklist\n- [ ] No emojis as icons (use SVG instead)\n"
            "- [ ] All icons from consistent icon set (Heroicons/Lucide)\n- [ ] `cursor-pointer` on all clickable elements\n"
            "- [ ] Hover states with smooth transitions (150-300ms)\n- [ ] Light mode: text contrast 4.5:1 minimum\n"
            "- [ ] Focus states visible for keyboard navigation\n- [ ] `prefers-reduced-motion` respected\n"
            "- [ ] Responsive: 375px, 768px, 1024px, 1440px\n");
  // With only a project name set, optional lines must go without leaving stray blank lines.
  DesignSystem bare;
  bare.project_name = "X";
  const std::string md = render_markdown(bare);
  // The style name stays with an empty value, while keywords, best use and the performance line
  // disappear.
  EXPECT_NE(md.find("### Style\n- **Name:** \n\n### Colors"), std::string::npos) << md;
  // The notes go, and so do the whole Key Effects and Avoid sections: the checklist follows the
  // typography directly. The color rows and the two font lines stay.
  EXPECT_NE(md.find("| Text |  |\n\n### Typography\n- **Heading:** \n- **Body:** \n\n### Pre-Delivery"), std::string::npos) << md;
}

// The time is passed in as text, which keeps the result the same on each run. Pieces are checked
// instead of the whole file, each one spanning a place where optional lines or sections meet.
TEST(UiuxDesignFiles, MasterFileGoldenPiecesAndOptionalLines) {
  const std::string m = render_master_file(sample(), "2025-01-31 14:05:09");
  EXPECT_TRUE(m.starts_with("# Design System Master File\n\n> **LOGIC:** When building a specific page, first check "
                            "`design-system/pages/[page-name].md`.\n"));
  EXPECT_NE(m.find("\n---\n\n**Project:** ACME\n**Generated:** 2025-01-31 14:05:09\n**Category:** SaaS (General)\n\n---\n"),
            std::string::npos);
  EXPECT_NE(m.find("| CTA/Accent | `#F97316` | `--color-cta` |\n| Background | `#F8FAFC` | `--color-background` |\n"
                   "| Text | `#1E293B` | `--color-text` |\n\n**Color Notes:** Trust blue\n\n### Typography\n\n"
                   "- **Heading Font:** Inter\n- **Body Font:** Inter\n- **Mood:** clean\n"
                   "- **Google Fonts:** [Inter + Inter](https://fonts.google.com/x)\n\n**CSS Import:**\n```css\n"),
            std::string::npos);
  // The focus ring is the primary color with "20" appended, the alpha digits of an eight-digit CSS
  // color: hex 20 is 32 of 255, about 13 percent opaque.
  EXPECT_NE(m.find("  box-shadow: 0 0 0 3px #2563EB20;\n"), std::string::npos);
  // The primary button takes the CTA color, not the one called primary.
  EXPECT_NE(m.find(".btn-primary {\n  background: #F97316;\n"), std::string::npos);
  EXPECT_NE(m.find("## Anti-Patterns (Do NOT Use)\n\n- ❌ Excessive animation\n- ❌ Dark mode by default\n\n### Additional"),
            std::string::npos);
  EXPECT_NE(m.find("**Pattern Name:** Hero + Features + CTA\n\n- **Conversion Strategy:** Short forms\n"
                   "- **CTA Placement:** Hero (sticky) + Bottom\n- **Section Order:** Hero > Features > > CTA\n\n---\n"),
            std::string::npos);
  EXPECT_TRUE(m.ends_with("- [ ] No horizontal scroll on mobile\n"));

  DesignSystem bare;
  bare.project_name = "X";
  const std::string b = render_master_file(bare, "t");
  EXPECT_NE(b.find("| Text | `` | `--color-text` |\n\n### Typography\n\n- **Heading Font:** \n- **Body Font:** \n\n### Spacing"),
            std::string::npos)
      << b;
  // The section order line stays even when empty; the conversion strategy and CTA placement lines
  // above it do not.
  EXPECT_NE(b.find("**Style:** \n\n### Page Pattern\n\n**Pattern Name:** \n\n- **Section Order:** \n\n---"), std::string::npos);
  // The heading stays with no bullets under it, unlike in Markdown, because the fixed list of
  // further forbidden patterns follows.
  EXPECT_NE(b.find("## Anti-Patterns (Do NOT Use)\n\n\n### Additional Forbidden Patterns"), std::string::npos);
}

// Page titles are made by turning "-" and "_" into blanks and capitalizing each word. The page
// type depends on words in the page name and the query, checked in a fixed order.
TEST(UiuxDesignFiles, PageOverridesTitlesTypesAndDefaults) {
  const UiuxEngine real = build_uiux_engine(embedded_tables());
  DesignSystem ds;
  ds.project_name = "P";
  struct Case {
    const char* page;
    const char* query;
    const char* title;
    const char* type;
  };
  const Case cases[] = {
      {"user-settings", "saas", "User Settings", "Settings / Profile"},
      {"home", "saas", "Home", "Landing / Marketing"},
      {"pricing dashboard", "saas", "Pricing Dashboard", "Dashboard / Data View"},
      {"my_cart-page", "shop", "My Cart Page", "Checkout / Payment"},  // cart comes before shop
  };
  for (const auto& c : cases) {
    const std::string text = render_page_overrides(real, ds, c.page, c.query, "T");
    EXPECT_TRUE(text.starts_with(std::string("# ") + c.title + " Page Overrides\n\n> **PROJECT:** P\n> **Generated:** T\n"
                                 "> **Page Type:** " + c.type + "\n\n"))
        << text;
    EXPECT_NE(text.find("### Typography Overrides\n\n- No overrides — use Master typography\n\n"), std::string::npos);
    EXPECT_NE(text.find("## Page-Specific Components\n\n- No unique components for this page\n\n"), std::string::npos);
    // Exactly one newline ends the file, whatever sections were written before it.
    EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << text;
  }

  // Searches that find nothing: the default layout, in label order, and the two default recommendations.
  const UiuxEngine empty = build_uiux_engine(source_of({}));
  EXPECT_EQ(render_page_overrides(empty, ds, "qqq", "zzz", "T"),
            "# Qqq Page Overrides\n\n> **PROJECT:** P\n> **Generated:** T\n> **Page Type:** General\n\n"
            "> ⚠️ **IMPORTANT:** Rules in this file **override** the Master file (`design-system/MASTER.md`).\n"
            "> Only deviations from the Master are documented here. For all other rules, refer to the Master.\n\n"
            "---\n\n## Page-Specific Rules\n\n"
            "### Layout Overrides\n\n- **Layout:** Responsive grid\n- **Max Width:** 1200px\n\n"
            "### Spacing Overrides\n\n- No overrides — use Master spacing\n\n"
            "### Typography Overrides\n\n- No overrides — use Master typography\n\n"
            "### Color Overrides\n\n- No overrides — use Master colors\n\n"
            "### Component Overrides\n\n- No overrides — use Master component specs\n\n"
            "---\n\n## Page-Specific Components\n\n- No unique components for this page\n\n"
            "---\n\n## Recommendations\n\n- Refer to MASTER.md for all design rules\n"
            "- Add specific overrides as needed for this page\n");

  // Keyword words keep their punctuation: 'minimal,' does not count, the last word 'clean' does.
  auto tables = testing::tiny_tables();
  // The "qqq" under Best For is what lets the page name find this row, as the query is empty. The
  // trailing comma gives the fifth, empty field; a record with fewer fields than the header fails
  // the table.
  tables["styles.csv"] = crlf({"STT,Style Category,Keywords,Best For,Effects & Animation", "1,Zen,\"minimal, clean\",qqq,"});
  const UiuxEngine zen = build_uiux_engine(source_of(tables));
  const std::string z = render_page_overrides(zen, ds, "qqq", "", "T");
  EXPECT_NE(z.find("- **Layout:** Single column, centered\n- **Max Width:** 800px (narrow, focused)\n\n### Spacing Overrides\n\n"
                   "- **Content Density:** Low — focus on clarity\n"),
            std::string::npos)
      << z;
  // Now both words end in a comma, "minimal," and "data,", so neither counts. The layout is the
  // full-width one, not the "Responsive grid" above: that one belongs to searches without any
  // result.
  tables["styles.csv"] = crlf({"STT,Style Category,Keywords,Best For,Effects & Animation", "1,Zen,\"minimal, data,\",qqq,"});
  const UiuxEngine plain = build_uiux_engine(source_of(tables));
  EXPECT_NE(render_page_overrides(plain, ds, "qqq", "", "T").find("- **Layout:** Full-width sections, centered content\n"),
            std::string::npos);
}

// Adds a temporary output folder to the generator's engine, removed with all its contents after
// each test.
class UiuxPersisting : public UiuxGenerator {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base's, so it must be called here or the engine would stay
    // unbuilt.
    UiuxGenerator::SetUp();
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char tmpl[] = "/tmp/uiux-ds-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir); }
  // Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened
  // reads as an empty string, which then fails against the expected text.
  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  stdfs::path dir;
};

TEST_F(UiuxPersisting, WritesMasterAndPageAndOverwrites) {
  DesignSystemOptions o;
  o.query = "zzz";
  o.project_name = "my shop";
  o.persist = true;
  o.page = "Check Out!";
  o.output_dir = dir.string();
  // The blanks and the capital show that the format name is trimmed and compared without regard to
  // case.
  o.format = " Markdown ";
  // A fixed clock lets the test render the expected files itself with the same time.
  o.clock = [] { return std::string("2025-01-31 14:05:09"); };
  auto g = generate_design_system(engine, o);
  ASSERT_TRUE(g) << g.error();
  const stdfs::path ds_dir = dir / "design-system" / "my-shop";
  ASSERT_TRUE(g->persisted);
  EXPECT_EQ(g->persisted->design_system_dir, ds_dir.string());
  // The master file comes first, then the page. The folder uses the project slug "my-shop", the
  // file the page slug "Check_Out".
  EXPECT_EQ(g->persisted->created_files,
            (std::vector<std::string>{(ds_dir / "MASTER.md").string(), (ds_dir / "pages" / "Check_Out.md").string()}));
  EXPECT_EQ(read(ds_dir / "MASTER.md"), render_master_file(g->design_system, "2025-01-31 14:05:09"));
  // The page text is made from the raw name "Check Out!"; the slug serves for the file name alone.
  EXPECT_EQ(read(ds_dir / "pages" / "Check_Out.md"),
            render_page_overrides(engine, g->design_system, "Check Out!", "zzz", "2025-01-31 14:05:09"));
  EXPECT_TRUE(g->text.starts_with("## Design System: MY SHOP\n"));
  const std::string eq(60, '=');
  // The closing message names the files relative to the output folder, so the temporary path does
  // not show in it.
  EXPECT_TRUE(g->text.ends_with(
      "\n\n" + eq + "\n✅ Design system persisted to design-system/my-shop/\n"
      "   📄 design-system/my-shop/MASTER.md (Global Source of Truth)\n"
      "   📄 design-system/my-shop/pages/Check_Out.md (Page Overrides)\n\n"
      "📖 Usage: When building a page, check design-system/my-shop/pages/[page].md first.\n"
      "   If exists, its rules override MASTER.md. Otherwise, use MASTER.md.\n" + eq))
      << g->text;

  // A second call replaces the files.
  o.clock = [] { return std::string("2026-02-01 00:00:00"); };
  o.page.reset();
  // A format that is not known gives the box, as the "+---" at the start shows below.
  o.format = "html";
  auto again = generate_design_system(engine, o);
  ASSERT_TRUE(again);
  EXPECT_NE(read(ds_dir / "MASTER.md").find("**Generated:** 2026-02-01 00:00:00"), std::string::npos);
  EXPECT_EQ(again->persisted->created_files.size(), 1u);
  EXPECT_TRUE(again->text.starts_with("+---"));
  // The first "pages/" in the text must be the one in the usage hint. A line for a written page
  // would come before the hint and make the two positions differ.
  EXPECT_EQ(again->text.find("pages/"), again->text.find("pages/[page].md"));
}

// One options object is changed step by step, so each part runs with what the earlier parts set.
TEST_F(UiuxPersisting, FolderFailuresAreReportedAndNothingIsWrittenWithoutPersist) {
  DesignSystemOptions o;
  o.query = "zzz";
  o.working_dir = dir;
  auto g = generate_design_system(engine, o);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->persisted);
  EXPECT_FALSE(stdfs::exists(dir / "design-system"));
  EXPECT_TRUE(g->text.starts_with("+---"));

  // No output_dir: the working folder is the base.
  o.persist = true;
  // With no project name the folder is named after the query, hence "zzz".
  ASSERT_TRUE(generate_design_system(engine, o));
  EXPECT_TRUE(stdfs::exists(dir / "design-system" / "zzz" / "MASTER.md"));

  // A file where the folder should be.
  std::ofstream(dir / "blocker") << "x";
  // output_dir is used in place of the working folder, which is still set. No folder can be made
  // below a regular file, so the call must return an error instead of a result.
  o.output_dir = (dir / "blocker").string();
  auto failed = generate_design_system(engine, o);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("创建目录失败: ")) << failed.error();
}

}  // namespace
}  // namespace tv::mcp::uiux
