/*
 * Renders a design system as Markdown: a master file with the global rules, and a page file with
 * the rules that override it. Both renderers collect lines in a vector and join them with newlines
 * at the end, so an empty string in the vector is a blank line. The master file depends only on
 * the DesignSystem and the stamp, while the page file also searches the engine's style, ux and
 * landing domains to find what to override. Neither writes to disk; the caller gets the text.
 */
#include <ctime>

#include <fmt/format.h>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::uiux {
namespace {

void push_all(std::vector<std::string>& l, std::initializer_list<const char*> lines) {
  for (const char* s : lines) l.emplace_back(s);
}


// A missing column and an empty cell both come back as "", so callers need only one emptiness test
// to skip either.
std::string get(const RowObject& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : it->second;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Turns a page name into a heading: "user-profile_page" becomes "User Profile Page". Only the
// start of each word is changed, so "myAPI" becomes "MyAPI", and runs of separators collapse into
// one space.
std::string title_of(std::string_view page) {
  std::string s(page);
  for (char& c : s)
    if (c == '-' || c == '_') c = ' ';
  std::string out;
  for (auto word : split_whitespace(s)) {
    if (!out.empty()) out.push_back(' ');
    // Takes the length of the first character from the text helper, not one byte, so that a
    // multi-byte character is not cut in two.
    const std::size_t len = text::next_char_boundary(word, 0);
    out += to_upper(word.substr(0, len));
    out += word.substr(len);
  }
  return out;
}

// The keyword list does not own its strings. The arrays behind it live as long as the table below,
// because aggregate initialisation extends their lifetime.
struct PageType {
  const char* name;
  std::initializer_list<const char*> keywords;
};

// Order matters: the first row with a matching keyword wins. Keywords must be lower-case, since
// they are looked up in lower-cased text, and they match as substrings, so "reorder" matches
// "order".
const PageType kPageTypes[] = {
    {"Dashboard / Data View", {"dashboard", "admin", "analytics", "data", "metrics", "stats", "monitor", "overview"}},
    {"Checkout / Payment", {"checkout", "payment", "cart", "purchase", "order", "billing"}},
    {"Settings / Profile", {"settings", "profile", "account", "preferences", "config"}},
    {"Landing / Marketing", {"landing", "marketing", "homepage", "hero", "home", "promo"}},
    {"Authentication", {"login", "signin", "signup", "register", "auth", "password"}},
    {"Pricing / Plans", {"pricing", "plans", "subscription", "tiers", "packages"}},
    {"Blog / Article", {"blog", "article", "post", "news", "content", "story"}},
    {"Product Detail", {"product", "item", "detail", "pdp", "shop", "store"}},
    {"Search Results", {"search", "results", "browse", "filter", "catalog", "list"}},
    {"Empty State", {"empty", "404", "error", "not found", "zero"}},
};

// Writes the entries in key order, not insertion order, because std::map sorts them: "Layout"
// comes before "Max Width", which comes before "Sections". `none` must not be null when the map is
// empty. The closing blank line separates the next heading.
void write_map(std::vector<std::string>& l, const std::map<std::string, std::string>& m, const char* none) {
  if (m.empty()) l.emplace_back(none);
  for (const auto& [k, v] : m) l.push_back(fmt::format("- **{}:** {}", k, v));
  l.emplace_back("");
}

// Unlike write_map it accepts a null `none`, in which case an empty list yields just the blank
// line.
void write_list(std::vector<std::string>& l, const std::vector<std::string>& items, const char* none) {
  if (items.empty() && none) l.emplace_back(none);
  for (const auto& i : items) l.push_back("- " + i);
  l.emplace_back("");
}

}  // namespace

std::string local_stamp_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The _r form fills the caller's struct, so concurrent calls do not share a static buffer. The
  // stamp is local time and carries no zone.
  localtime_r(&t, &tm);
  char buf[32];
  // With a four-digit year the text is 19 characters plus the terminator, which fits the 32 bytes.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The stamp is passed in and not read from the clock, so equal input gives equal text. Values from
// the design system are inserted as they are, without Markdown or CSS escaping.
std::string render_master_file(const DesignSystem& ds, const std::string& stamp) {
  const auto& c = ds.colors;
  const auto& t = ds.typography;
  std::vector<std::string> l;
  push_all(l, {"# Design System Master File", "",
               "> **LOGIC:** When building a specific page, first check `design-system/pages/[page-name].md`.",
               "> If that file exists, its rules **override** this Master file.",
               "> If not, strictly follow the rules below.", "", "---", ""});
  l.push_back(fmt::format("**Project:** {}", ds.project_name));
  l.push_back(fmt::format("**Generated:** {}", stamp));
  l.push_back(fmt::format("**Category:** {}", ds.category));
  push_all(l, {"", "---", "", "## Global Rules", "", "### Color Palette", "", "| Role | Hex | CSS Variable |",
               "|------|-----|--------------|"});
  l.push_back(fmt::format("| Primary | `{}` | `--color-primary` |", c.primary));
  l.push_back(fmt::format("| Secondary | `{}` | `--color-secondary` |", c.secondary));
  l.push_back(fmt::format("| CTA/Accent | `{}` | `--color-cta` |", c.cta));
  l.push_back(fmt::format("| Background | `{}` | `--color-background` |", c.background));
  l.push_back(fmt::format("| Text | `{}` | `--color-text` |", c.text));
  l.emplace_back("");
  // Each optional block brings its own blank line, so leaving it out does not leave two in a row.
  if (!c.notes.empty()) {
    l.push_back(fmt::format("**Color Notes:** {}", c.notes));
    l.emplace_back("");
  }
  push_all(l, {"### Typography", ""});
  l.push_back(fmt::format("- **Heading Font:** {}", t.heading));
  l.push_back(fmt::format("- **Body Font:** {}", t.body));
  if (!t.mood.empty()) l.push_back(fmt::format("- **Mood:** {}", t.mood));
  if (!t.google_fonts_url.empty())
    l.push_back(fmt::format("- **Google Fonts:** [{} + {}]({})", t.heading, t.body, t.google_fonts_url));
  l.emplace_back("");
  // The fence opens and closes inside the condition, so an absent import leaves no empty code
  // block.
  if (!t.css_import.empty()) {
    push_all(l, {"**CSS Import:**", "```css"});
    l.push_back(t.css_import);
    push_all(l, {"```", ""});
  }
  push_all(l, {"### Spacing Variables", "", "| Token | Value | Usage |", "|-------|-------|-------|",
               "| `--space-xs` | `4px` / `0.25rem` | Tight gaps |",
               "| `--space-sm` | `8px` / `0.5rem` | Icon gaps, inline spacing |",
               "| `--space-md` | `16px` / `1rem` | Standard padding |",
               "| `--space-lg` | `24px` / `1.5rem` | Section padding |",
               "| `--space-xl` | `32px` / `2rem` | Large gaps |",
               "| `--space-2xl` | `48px` / `3rem` | Section margins |",
               "| `--space-3xl` | `64px` / `4rem` | Hero padding |", ""});
  // The component CSS further down refers to --shadow-md, --shadow-lg and --shadow-xl by name;
  // renaming a token here means renaming it there too.
  push_all(l, {"### Shadow Depths", "", "| Level | Value | Usage |", "|-------|-------|-------|",
               "| `--shadow-sm` | `0 1px 2px rgba(0,0,0,0.05)` | Subtle lift |",
               "| `--shadow-md` | `0 4px 6px rgba(0,0,0,0.1)` | Cards, buttons |",
               "| `--shadow-lg` | `0 10px 15px rgba(0,0,0,0.1)` | Modals, dropdowns |",
               "| `--shadow-xl` | `0 20px 25px rgba(0,0,0,0.15)` | Hero images, featured cards |", "", "---", ""});
  push_all(l, {"## Component Specs", "", "### Buttons", "", "```css", "/* Primary Button */", ".btn-primary {"});
  // The component CSS holds the colour values themselves, not the --color-* variables of the
  // palette table, so a changed palette reaches it only when the file is rendered again.
  l.push_back(fmt::format("  background: {};", c.cta));
  push_all(l, {"  color: white;", "  padding: 12px 24px;", "  border-radius: 8px;", "  font-weight: 600;",
               "  transition: all 200ms ease;", "  cursor: pointer;", "}", "", ".btn-primary:hover {", "  opacity: 0.9;",
               "  transform: translateY(-1px);", "}", "", "/* Secondary Button */", ".btn-secondary {",
               "  background: transparent;"});
  l.push_back(fmt::format("  color: {};", c.primary));
  l.push_back(fmt::format("  border: 2px solid {};", c.primary));
  push_all(l, {"  padding: 12px 24px;", "  border-radius: 8px;", "  font-weight: 600;", "  transition: all 200ms ease;",
               "  cursor: pointer;", "}", "```", ""});
  push_all(l, {"### Cards", "", "```css", ".card {"});
  l.push_back(fmt::format("  background: {};", c.background));
  push_all(l, {"  border-radius: 12px;", "  padding: 24px;", "  box-shadow: var(--shadow-md);", "  transition: all 200ms ease;",
               "  cursor: pointer;", "}", "", ".card:hover {", "  box-shadow: var(--shadow-lg);",
               "  transform: translateY(-2px);", "}", "```", ""});
  push_all(l, {"### Inputs", "", "```css", ".input {", "  padding: 12px 16px;", "  border: 1px solid #E2E8F0;",
               "  border-radius: 8px;", "  font-size: 16px;", "  transition: border-color 200ms ease;", "}", "",
               ".input:focus {"});
  l.push_back(fmt::format("  border-color: {};", c.primary));
  l.emplace_back("  outline: none;");
  // Appends two hex digits as an alpha channel: #2563EB becomes #2563EB20, where 0x20 is 32 of
  // 255, about 13% opaque. This needs a primary colour in six-digit hex form; a three-digit one
  // would give five digits, which is not a CSS colour.
  l.push_back(fmt::format("  box-shadow: 0 0 0 3px {}20;", c.primary));
  push_all(l, {"}", "```", ""});
  push_all(l, {"### Modals", "", "```css", ".modal-overlay {", "  background: rgba(0, 0, 0, 0.5);",
               "  backdrop-filter: blur(4px);", "}", "", ".modal {", "  background: white;", "  border-radius: 16px;",
               "  padding: 32px;", "  box-shadow: var(--shadow-xl);", "  max-width: 500px;", "  width: 90%;", "}", "```",
               "", "---", ""});
  push_all(l, {"## Style Guidelines", ""});
  l.push_back(fmt::format("**Style:** {}", ds.style.name));
  l.emplace_back("");
  if (!ds.style.keywords.empty()) {
    l.push_back(fmt::format("**Keywords:** {}", ds.style.keywords));
    l.emplace_back("");
  }
  if (!ds.style.best_for.empty()) {
    l.push_back(fmt::format("**Best For:** {}", ds.style.best_for));
    l.emplace_back("");
  }
  if (!ds.key_effects.empty()) {
    l.push_back(fmt::format("**Key Effects:** {}", ds.key_effects));
    l.emplace_back("");
  }
  push_all(l, {"### Page Pattern", ""});
  l.push_back(fmt::format("**Pattern Name:** {}", ds.pattern.name));
  l.emplace_back("");
  if (!ds.pattern.conversion.empty()) l.push_back(fmt::format("- **Conversion Strategy:** {}", ds.pattern.conversion));
  if (!ds.pattern.cta_placement.empty()) l.push_back(fmt::format("- **CTA Placement:** {}", ds.pattern.cta_placement));
  l.push_back(fmt::format("- **Section Order:** {}", ds.pattern.sections));
  push_all(l, {"", "---", "", "## Anti-Patterns (Do NOT Use)", ""});
  {
    // Splits the text at each '+' into bullets, trimming the pieces and dropping empty ones. "A +
    // B" has its '+' at 2, giving "A"; start becomes 3, no further '+' is found, the rest gives
    // "B", and start becomes 6, past the size of 5, so the loop ends.
    const std::string& a = ds.anti_patterns;
    std::size_t start = 0;
    // The comparison includes equality so that empty text and a trailing '+' go through one
    // harmless round with an empty piece; substr permits a start equal to the size.
    while (start <= a.size()) {
      std::size_t plus = a.find('+', start);
      // Treating the end as a last separator handles the final piece like the others and makes
      // start pass the size, which stops the loop.
      if (plus == std::string::npos) plus = a.size();
      auto piece = trim_ws(std::string_view(a).substr(start, plus - start));
      if (!piece.empty()) l.push_back(fmt::format("- ❌ {}", piece));
      start = plus + 1;
    }
  }
  l.emplace_back("");
  push_all(l, {"### Additional Forbidden Patterns", "",
               "- ❌ **Emojis as icons** — Use SVG icons (Heroicons, Lucide, Simple Icons)",
               "- ❌ **Missing cursor:pointer** — All clickable elements must have cursor:pointer",
               "- ❌ **Layout-shifting hovers** — Avoid scale transforms that shift layout",
               "- ❌ **Low contrast text** — Maintain 4.5:1 minimum contrast ratio",
               "- ❌ **Instant state changes** — Always use transitions (150-300ms)",
               "- ❌ **Invisible focus states** — Focus states must be visible for a11y", "", "---", ""});
  push_all(l, {"## Pre-Delivery Checklist", "", "Before delivering any UI code, verify:", "",
               "- [ ] No emojis used as icons (use SVG instead)",
               "- [ ] All icons from consistent icon set (Heroicons/Lucide)",
               "- [ ] `cursor-pointer` on all clickable elements",
               "- [ ] Hover states with smooth transitions (150-300ms)",
               "- [ ] Light mode: text contrast 4.5:1 minimum", "- [ ] Focus states visible for keyboard navigation",
               "- [ ] `prefers-reduced-motion` respected", "- [ ] Responsive: 375px, 768px, 1024px, 1440px",
               "- [ ] No content hidden behind fixed navbars", "- [ ] No horizontal scroll on mobile", ""});
  // The last element is an empty string, so the joined text ends with a newline.
  return text::join(l, "\n");
}

// Works in two stages: search results are first sorted into layout, spacing, colour, component and
// recommendation collections, then these are written in a fixed section order. From the
// DesignSystem only the project name is used; the overrides come from the searches.
std::string render_page_overrides(const UiuxEngine& engine, const DesignSystem& ds, std::string_view page,
                                  std::string_view query, const std::string& stamp) {
  const std::string title = title_of(page);
  // Page and query form one lower-case text that serves both the searches and the keyword table.
  // The space keeps the last word of one from merging with the first of the other.
  const std::string x = to_lower(page) + " " + to_lower(query);
  const auto style = search_domain(engine, x, std::string("style"), 1);
  const auto ux = search_domain(engine, x, std::string("ux"), 3);
  const auto landing = search_domain(engine, x, std::string("landing"), 1);
  // Points into the search result, which is const and lives to the end of the function; null means
  // nothing was found.
  const RowObject* style_row = style.results.empty() ? nullptr : &style.results.front();
  const RowObject* landing_row = landing.results.empty() ? nullptr : &landing.results.front();

  std::string page_type;
  // Table order decides, not keyword order in the text. "shopping cart" contains both "shop" and
  // "cart", and becomes "Checkout / Payment" because that row comes before "Product Detail".
  for (const auto& pt : kPageTypes) {
    for (const char* k : pt.keywords)
      if (contains(x, k)) {
        page_type = pt.name;
        break;
      }
    // The inner break leaves only the keyword loop; without this one a later row could overwrite
    // the type.
    if (!page_type.empty()) break;
  }
  // Reached only when no keyword matched. The style's "Best For" text then decides, dashboard
  // words before landing words, so "data-driven landing pages" counts as a dashboard; otherwise
  // "General" stays.
  if (page_type.empty()) {
    page_type = "General";
    if (style_row) {
      const auto best = to_lower(get(*style_row, "Best For"));
      if (contains(best, "dashboard") || contains(best, "data")) page_type = "Dashboard / Data View";
      else if (contains(best, "landing") || contains(best, "marketing")) page_type = "Landing / Marketing";
    }
  }

  std::map<std::string, std::string> layout, spacing, typography, colors;
  std::vector<std::string> components, unique_components, recommendations;
  if (style_row) {
    const auto kw = to_lower(get(*style_row, "Keywords"));
    const auto words = split_whitespace(kw);
    // Compares whole words, unlike contains: "database" does not count as "data" here.
    auto any_of = [&](std::initializer_list<std::string_view> wanted) {
      for (auto w : words)
        for (auto v : wanted)
          if (w == v) return true;
      return false;
    };
    // The dense group is tested first, so a style with both "clean" and "dashboard" gets the wide
    // 12-column layout, not the narrow one.
    if (any_of({"data", "dense", "dashboard", "grid"})) {
      layout["Max Width"] = "1400px or full-width";
      layout["Grid"] = "12-column grid for data flexibility";
      spacing["Content Density"] = "High — optimize for information display";
    } else if (any_of({"minimal", "simple", "clean", "single"})) {
      layout["Max Width"] = "800px (narrow, focused)";
      layout["Layout"] = "Single column, centered";
      spacing["Content Density"] = "Low — focus on clarity";
    } else {
      // Every style row therefore sets at least a width, and spacing is overridden only by the two
      // groups above.
      layout["Max Width"] = "1200px (standard)";
      layout["Layout"] = "Full-width sections, centered content";
    }
    const auto effects = get(*style_row, "Effects & Animation");
    if (!effects.empty()) recommendations.push_back(fmt::format("Effects: {}", effects));
  }
  // One row can feed two sections: its "Do" goes to the recommendations, prefixed with the
  // category, and its "Don't" to the component overrides.
  for (const auto& row : ux.results) {
    const auto d = get(row, "Do");
    if (!d.empty()) recommendations.push_back(fmt::format("{}: {}", get(row, "Category"), d));
    const auto dont = get(row, "Don't");
    if (!dont.empty()) components.push_back(fmt::format("Avoid: {}", dont));
  }
  if (landing_row) {
    const auto sections = get(*landing_row, "Section Order");
    // Adds to the layout the style chose and does not replace it, since the key is a different
    // one.
    if (!sections.empty()) layout["Sections"] = sections;
    const auto cta = get(*landing_row, "Primary CTA Placement");
    if (!cta.empty()) recommendations.push_back(fmt::format("CTA Placement: {}", cta));
    const auto strategy = get(*landing_row, "Color Strategy");
    if (!strategy.empty()) colors["Strategy"] = strategy;
  }
  // Happens only when there is no style row and no section order from the landing row. A section
  // order alone is enough to skip these defaults, and then no width is listed.
  if (layout.empty()) {
    layout["Max Width"] = "1200px";
    layout["Layout"] = "Responsive grid";
  }
  // Guarantees at least one recommendation, which is why the last write_list call can pass a null
  // fallback.
  if (recommendations.empty()) {
    recommendations.emplace_back("Refer to MASTER.md for all design rules");
    recommendations.emplace_back("Add specific overrides as needed for this page");
  }

  std::vector<std::string> l;
  l.push_back(fmt::format("# {} Page Overrides", title));
  l.emplace_back("");
  l.push_back(fmt::format("> **PROJECT:** {}", ds.project_name));
  l.push_back(fmt::format("> **Generated:** {}", stamp));
  l.push_back(fmt::format("> **Page Type:** {}", page_type));
  push_all(l, {"", "> ⚠️ **IMPORTANT:** Rules in this file **override** the Master file (`design-system/MASTER.md`).",
               "> Only deviations from the Master are documented here. For all other rules, refer to the Master.", "",
               "---", "", "## Page-Specific Rules", "", "### Layout Overrides", ""});
  // An empty collection prints its fallback line, so each override heading stays in the file and
  // tells the reader that the Master applies.
  write_map(l, layout, "- No overrides — use Master layout");
  push_all(l, {"### Spacing Overrides", ""});
  write_map(l, spacing, "- No overrides — use Master spacing");
  push_all(l, {"### Typography Overrides", ""});
  write_map(l, typography, "- No overrides — use Master typography");
  push_all(l, {"### Color Overrides", ""});
  write_map(l, colors, "- No overrides — use Master colors");
  push_all(l, {"### Component Overrides", ""});
  write_list(l, components, "- No overrides — use Master component specs");
  push_all(l, {"---", "", "## Page-Specific Components", ""});
  write_list(l, unique_components, "- No unique components for this page");
  push_all(l, {"---", "", "## Recommendations", ""});
  write_list(l, recommendations, nullptr);
  return text::join(l, "\n");
}

}  // namespace tv::mcp::uiux
