/*
 * Turns a design query into a design system recommendation, renders it as a boxed text panel or
 * Markdown, and can save it to disk. A product search fixes the category, the category picks a
 * reasoning rule, and that rule steers the style search and fills gaps left by the other searches.
 * The assembled DesignSystem is then only read by the renderers and the JSON conversion. Saving
 * happens before rendering, so a failed write returns an error and no text. The folder name is
 * derived from the stored project name, and the closing note reuses the same slugs as the files.
 */
#include <algorithm>
#include <numeric>
#include <system_error>

#include <fmt/format.h>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "utils/fs/fs.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::uiux {
namespace {

namespace stdfs = std::filesystem;

// Each message has one placeholder for the error text. They go through fmt::runtime, so a wrong
// placeholder shows up as an exception at run time and not as a build error.
constexpr std::string_view kMkdirFailed = "创建目录失败: {}";
constexpr std::string_view kMasterFailed = "写入 MASTER.md 失败: {}";
constexpr std::string_view kPageFailed = "写入页面覆盖文件失败: {}";
// Column at which the right-hand bar is placed: lines are padded to 90 characters and then closed,
// giving 91, the same as "+", 89 dashes and "+".
constexpr std::size_t kBoxWidth = 90;
// Limit in bytes, prefix included, for wrapped lines. Keeping it below kBoxWidth leaves room for
// padding before the closing bar.
constexpr std::size_t kWrapMax = 88;
constexpr std::size_t kCssImportMax = 70;
// Also serves as the empty-line marker in wrap_box_text: a line no longer than this holds no words
// yet.
constexpr std::string_view kWrapPrefix = "|     ";

// One row of reasoning data in parsed form. The order of style_priority matters: earlier entries
// win when a style is chosen, and only the first two are added to the style search text.
struct Rule {
  std::string pattern;
  std::vector<std::string> style_priority;
  std::string typography_mood;
  std::string key_effects;
  std::string anti_patterns;
  // Starts as an empty object, so a rule without usable decision data still serialises as {} and
  // not as null.
  json::Json decision_rules = json::Json::object();
  std::string severity;
};

// Used when no reasoning row fits the category. anti_patterns is left empty, which makes both
// renderers drop their "avoid" section.
Rule default_rule() {
  Rule r;
  r.pattern = "Hero + Features + CTA";
  r.style_priority = {"Minimalism", "Flat Design"};
  r.typography_mood = "Clean";
  r.key_effects = "Subtle hover transitions";
  r.severity = "MEDIUM";
  return r;
}

// A missing column and an empty cell look the same to the caller; use find directly where the
// difference matters, as rule_from does for Severity.
std::string get(const CsvRow& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : it->second;
}

// The fallback applies only when the column is absent. A cell that is present but empty is
// returned as empty, so it suppresses the default.
std::string get_or(const RowObject& row, std::string_view column, std::string_view fallback) {
  auto it = row.find(column);
  return it == row.end() ? std::string(fallback) : it->second;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Tries three passes from strict to loose, so an exact match late in the table beats a partial
// match near its top. Within a pass the first row wins. The argument must already be lower case,
// since only the table side is lowered here. The result points into rows and is valid only while
// that vector is unchanged; null means nothing matched.
const CsvRow* choose_reasoning_row(const std::vector<CsvRow>& rows, const std::string& c) {
  for (const auto& row : rows)
    if (to_lower(get(row, "UI_Category")) == c) return &row;
  for (const auto& row : rows) {
    const auto cat = to_lower(get(row, "UI_Category"));
    if (contains(cat, c) || contains(c, cat)) return &row;
  }
  // Last resort: match on single words of the cell. "Health/Fitness" becomes "health fitness", and
  // its word "fitness" is found in "fitness tracker", which the whole-cell comparison above would
  // have missed.
  for (const auto& row : rows) {
    auto cat = to_lower(get(row, "UI_Category"));
    std::replace(cat.begin(), cat.end(), '/', ' ');
    std::replace(cat.begin(), cat.end(), '-', ' ');
    for (auto piece : split_whitespace(cat))
      if (contains(c, piece)) return &row;
  }
  return nullptr;
}

Rule rule_from(const CsvRow& row) {
  Rule r;
  r.pattern = get(row, "Recommended_Pattern");
  const std::string priority = get(row, "Style_Priority");
  std::size_t start = 0;
  // Splits on "+" and drops blank pieces, so "Minimalism + Flat Design" gives two entries. When no
  // further "+" exists the end of the string acts as one, and start then moves past the size,
  // which ends the loop; an empty cell takes one pass and adds nothing.
  while (start <= priority.size()) {
    std::size_t plus = priority.find('+', start);
    if (plus == std::string::npos) plus = priority.size();
    auto piece = trim_ws(std::string_view(priority).substr(start, plus - start));
    if (!piece.empty()) r.style_priority.emplace_back(piece);
    start = plus + 1;
  }
  r.typography_mood = get(row, "Typography_Mood");
  r.key_effects = get(row, "Key_Effects");
  r.anti_patterns = get(row, "Anti_Patterns");
  // Text that does not parse is ignored and the empty object stays, so one bad cell does not stop
  // the whole recommendation.
  if (auto parsed = json::parse(get(row, "Decision_Rules"))) r.decision_rules = std::move(*parsed);
  // MEDIUM stands in only for a missing column; an empty severity cell is kept as empty.
  auto sev = row.find("Severity");
  r.severity = sev == row.end() ? std::string("MEDIUM") : sev->second;
  return r;
}

// Picks one style from the search hits, letting the rule's preferences outrank the search order.
// No hits gives an empty row, which makes the caller's fallbacks apply; no priorities gives the
// top hit.
RowObject choose_style_row(const std::vector<RowObject>& rows, const std::vector<std::string>& priorities) {
  if (rows.empty()) return {};
  if (priorities.empty()) return rows.front();
  std::vector<std::string> lowered;
  for (const auto& p : priorities) lowered.push_back(to_lower(p));
  // Priorities form the outer loop on purpose: the first priority is tried against every row
  // before the second is considered. Swapping the loops would let a high-ranked hit for a minor
  // priority win.
  for (const auto& p : lowered)
    for (const auto& row : rows) {
      const auto cat = to_lower(get_or(row, "Style Category", ""));
      if (contains(cat, p) || contains(p, cat)) return row;
    }
  // No category name matched, so rows are scored on the rest of their text. Points add up over the
  // priorities: one found in the keywords gives 3 and another found elsewhere in the row gives 1,
  // for a total of 4.
  std::vector<int> scores;
  for (const auto& row : rows) {
    const auto cat = to_lower(get_or(row, "Style Category", ""));
    const auto kw = to_lower(get_or(row, "Keywords", ""));
    std::string whole;
    // Column names are included along with the values, so a priority can also match a heading.
    for (const auto& [k, v] : row) whole += fmt::format("{} {} ", k, v);
    whole = to_lower(whole);
    int score = 0;
    for (const auto& p : lowered) {
      if (contains(cat, p)) score += 10;
      else if (contains(kw, p)) score += 3;
      else if (contains(whole, p)) score += 1;
    }
    scores.push_back(score);
  }
  // Sorts indexes instead of rows, which keeps scores and rows aligned. The sort must be stable so
  // that equal scores keep the search ranking.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  return scores[order.front()] == 0 ? rows.front() : rows[order.front()];
}

// An empty row stands for "no hit", so every get_or lookup on it yields its fallback without a
// separate check.
RowObject first_row(const SearchResult& r) { return r.results.empty() ? RowObject{} : r.results.front(); }


std::string repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace

// Keys come out in the order they are assigned here, so moving these lines changes the output.
// Category, style type, decision rules and severity appear here although neither renderer in this
// file prints them.
json::OrderedJson DesignSystem::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["project_name"] = project_name;
  o["category"] = category;
  o["pattern"] = {{"name", pattern.name},
                  {"sections", pattern.sections},
                  {"cta_placement", pattern.cta_placement},
                  {"color_strategy", pattern.color_strategy},
                  {"conversion", pattern.conversion}};
  o["style"] = {{"name", style.name},         {"style_type", style.style_type}, {"effects", style.effects},
                {"keywords", style.keywords}, {"best_for", style.best_for},     {"performance", style.performance},
                {"accessibility", style.accessibility}};
  o["colors"] = {{"primary", colors.primary},       {"secondary", colors.secondary}, {"cta", colors.cta},
                 {"background", colors.background}, {"text", colors.text},           {"notes", colors.notes}};
  o["typography"] = {{"heading", typography.heading},
                     {"body", typography.body},
                     {"mood", typography.mood},
                     {"best_for", typography.best_for},
                     {"google_fonts_url", typography.google_fonts_url},
                     {"css_import", typography.css_import}};
  o["key_effects"] = key_effects;
  o["anti_patterns"] = anti_patterns;
  // The rules are held in a different JSON type from the ordered one, so they are converted by
  // writing them to text and parsing that again.
  o["decision_rules"] = json::OrderedJson::parse(decision_rules.dump());
  o["severity"] = severity;
  return o;
}

json::OrderedJson PersistSummary::to_json() const {
  // Created explicitly as an array so that an empty list is written as [] and not as null.
  json::OrderedJson files = json::OrderedJson::array();
  for (const auto& f : created_files) files.push_back(f);
  return json::OrderedJson{{"design_system_dir", design_system_dir}, {"created_files", std::move(files)}};
}

// The product search must come first, because its category selects the rule and the rule shapes
// the style search. Colour, landing and typography searches use the plain query. Every search may
// come back empty; the fields then take rule values or fixed defaults, so a result is always
// assembled.
DesignSystem build_design_system(const UiuxEngine& engine, std::string_view query,
                                 const std::optional<std::string>& project_name) {
  const auto product = search_domain(engine, query, std::string("product"), 1);
  std::string category = "General";
  if (!product.results.empty()) {
    auto it = product.results.front().find("Product Type");
    // An empty product type keeps "General", which is then looked up in the reasoning table like
    // any other category.
    if (it != product.results.front().end() && !it->second.empty()) category = it->second;
  }
  const CsvRow* chosen = choose_reasoning_row(engine.reasoning_rows, to_lower(category));
  const Rule rule = chosen ? rule_from(*chosen) : default_rule();

  // Adds the top two style priorities to the query to pull matching styles into the hits. Three
  // style hits are requested, giving choose_style_row something to choose from.
  std::string style_text(query);
  if (!rule.style_priority.empty()) {
    style_text += ' ';
    style_text += rule.style_priority[0];
    if (rule.style_priority.size() > 1) {
      style_text += ' ';
      style_text += rule.style_priority[1];
    }
  }
  const auto styles = search_domain(engine, style_text, std::string("style"), 3);
  const auto colors = search_domain(engine, query, std::string("color"), 2);
  const auto landing = search_domain(engine, query, std::string("landing"), 2);
  const auto fonts = search_domain(engine, query, std::string("typography"), 2);

  const RowObject style_row = choose_style_row(styles.results, rule.style_priority);
  const RowObject color_row = first_row(colors);
  const RowObject landing_row = first_row(landing);
  const RowObject font_row = first_row(fonts);

  DesignSystem ds;
  // Without a project name the query itself becomes the title, and later the folder name. The
  // upper case is for display; project_slug lowers it again.
  ds.project_name = to_upper(project_name ? *project_name : std::string(query));
  ds.category = category;
  // These fallbacks take effect when the search found no row or the row lacks the column, not when
  // the cell is blank.
  ds.pattern.name = get_or(landing_row, "Pattern Name", rule.pattern);
  ds.pattern.sections = get_or(landing_row, "Section Order", "Hero > Features > CTA");
  ds.pattern.cta_placement = get_or(landing_row, "Primary CTA Placement", "Above fold");
  ds.pattern.color_strategy = get_or(landing_row, "Color Strategy", "");
  ds.pattern.conversion = get_or(landing_row, "Conversion Optimization", "");
  ds.style.name = get_or(style_row, "Style Category", "Minimalism");
  ds.style.style_type = get_or(style_row, "Type", "General");
  ds.style.effects = get_or(style_row, "Effects & Animation", "");
  ds.style.keywords = get_or(style_row, "Keywords", "");
  ds.style.best_for = get_or(style_row, "Best For", "");
  ds.style.performance = get_or(style_row, "Performance", "");
  ds.style.accessibility = get_or(style_row, "Accessibility", "");
  ds.colors.primary = get_or(color_row, "Primary (Hex)", "#2563EB");
  ds.colors.secondary = get_or(color_row, "Secondary (Hex)", "#3B82F6");
  ds.colors.cta = get_or(color_row, "CTA (Hex)", "#F97316");
  ds.colors.background = get_or(color_row, "Background (Hex)", "#F8FAFC");
  ds.colors.text = get_or(color_row, "Text (Hex)", "#1E293B");
  ds.colors.notes = get_or(color_row, "Notes", "");
  ds.typography.heading = get_or(font_row, "Heading Font", "Inter");
  ds.typography.body = get_or(font_row, "Body Font", "Inter");
  ds.typography.mood = get_or(font_row, "Mood/Style Keywords", rule.typography_mood);
  ds.typography.best_for = get_or(font_row, "Best For", "");
  ds.typography.google_fonts_url = get_or(font_row, "Google Fonts URL", "");
  ds.typography.css_import = get_or(font_row, "CSS Import", "");
  // Tests for an empty string rather than a missing column, so a chosen style with a blank effects
  // cell still gets the rule's effects.
  ds.key_effects = ds.style.effects.empty() ? rule.key_effects : ds.style.effects;
  ds.anti_patterns = rule.anti_patterns;
  ds.decision_rules = rule.decision_rules;
  ds.severity = rule.severity;
  return ds;
}

// Builds the folder name: ASCII letters are lowered, digits, "_" and "-" are kept, white space
// becomes "-" and everything else is dropped. "MY APP 2.0" becomes "my-app-20". Runs are not
// collapsed, so "A & B" gives "a--b". A name with nothing left, such as one written wholly in
// Chinese, becomes "untitled", so the result is never empty.
std::string project_slug(std::string_view name) {
  std::string out;
  for (auto piece = name; !piece.empty();) {
    const unsigned char c = static_cast<unsigned char>(piece.front());
    if (c < 0x80) {
      if (std::isalnum(c) || c == '_' || c == '-') out.push_back(static_cast<char>(std::tolower(c)));
      else if (trim_ws(piece.substr(0, 1)).empty()) out.push_back('-');
      piece.remove_prefix(1);
      continue;
    }
    // A multi-byte character: white space becomes "-", anything else is dropped.
    const std::size_t len = text::next_char_boundary(piece, 0);
    // Trimming doubles as the white space test: a character that trims away to nothing was white
    // space. This also covers wide spaces outside ASCII.
    if (trim_ws(piece.substr(0, len)).empty()) out.push_back('-');
    piece.remove_prefix(len);
  }
  // Only "-" is stripped from the ends; a leading or trailing "_" stays, unlike in page_slug.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "untitled";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out;
}

// Builds the page file name without its extension. Unlike project_slug it keeps the case, turns
// white space into "_" and strips both "-" and "_" from the ends: " Check Out! " becomes
// "Check_Out".
std::string page_slug(std::string_view name) {
  std::string out;
  for (auto piece = name; !piece.empty();) {
    const unsigned char c = static_cast<unsigned char>(piece.front());
    const std::size_t len = c >= 0x80 ? text::next_char_boundary(piece, 0) : 1;
    if (c < 0x80 && (std::isalnum(c) || c == '_' || c == '-')) out.push_back(static_cast<char>(c));
    else if (trim_ws(piece.substr(0, len)).empty()) out.push_back('_');
    piece.remove_prefix(len);
  }
  const auto first = out.find_first_not_of("-_");
  if (first == std::string::npos) return "untitled";
  return out.substr(first, out.find_last_not_of("-_") - first + 1);
}

// Greedy word wrap in which every line carries the box prefix. Lengths are in bytes, so text with
// multi-byte characters wraps earlier than its visible width suggests. Runs of white space
// collapse to one space, and blank text gives no lines at all.
std::vector<std::string> wrap_box_text(std::string_view text) {
  std::vector<std::string> lines;
  std::string line(kWrapPrefix);
  for (auto word : split_whitespace(text)) {
    // The 1 is the space before the word. With 80 bytes on the line, a 7-byte word fits at exactly
    // 88 and an 8-byte word starts a new line.
    if (word.size() + line.size() + 1 <= kWrapMax) {
      if (line.size() > kWrapPrefix.size()) line.push_back(' ');
      line += word;
    } else {
      // The check avoids emitting a bare prefix when the very first word is too long. Such a word
      // is placed whole on its own line, not split.
      if (line.size() > kWrapPrefix.size()) lines.push_back(line);
      line = std::string(kWrapPrefix);
      line += word;
    }
  }
  if (line.size() > kWrapPrefix.size()) lines.push_back(line);
  return lines;
}

// Collects the lines without their right-hand bar and closes them all in one pass at the end.
// Optional fields that are empty lose their line, and empty effects or anti-patterns lose the
// whole section. Only text sent through wrap is folded; other long values stay on one line.
std::string render_ascii_box(const DesignSystem& ds) {
  const std::string border = "+" + repeat('-', kBoxWidth - 1) + "+";
  const std::string empty = "|" + std::string(kBoxWidth, ' ');  // 92 wide once closed, one more than the rest
  std::vector<std::string> l;
  auto wrap = [&](const std::string& t) {
    for (auto& w : wrap_box_text(t)) l.push_back(std::move(w));
  };
  l.push_back(border);
  l.push_back(fmt::format("|  TARGET: {} - RECOMMENDED DESIGN SYSTEM", ds.project_name));
  l.push_back(border);
  l.push_back(empty);

  l.push_back(fmt::format("|  PATTERN: {}", ds.pattern.name));
  if (!ds.pattern.conversion.empty()) l.push_back(fmt::format("|     Conversion: {}", ds.pattern.conversion));
  if (!ds.pattern.cta_placement.empty()) l.push_back(fmt::format("|     CTA: {}", ds.pattern.cta_placement));
  l.push_back("|     Sections:");
  {
    // "Hero > Features > CTA" prints as items 1 to 3. The number rises only for non-blank pieces,
    // so a doubled or trailing ">" leaves no gap in the numbering.
    std::size_t n = 0, start = 0;
    const std::string& s = ds.pattern.sections;
    while (start <= s.size()) {
      std::size_t gt = s.find('>', start);
      if (gt == std::string::npos) gt = s.size();
      auto piece = trim_ws(std::string_view(s).substr(start, gt - start));
      if (!piece.empty()) l.push_back(fmt::format("|       {}. {}", ++n, piece));
      start = gt + 1;
    }
  }
  l.push_back(empty);

  l.push_back(fmt::format("|  STYLE: {}", ds.style.name));
  if (!ds.style.keywords.empty()) wrap("Keywords: " + ds.style.keywords);
  if (!ds.style.best_for.empty()) wrap("Best For: " + ds.style.best_for);
  if (!ds.style.performance.empty() || !ds.style.accessibility.empty())
    l.push_back(fmt::format("|     Performance: {} | Accessibility: {}", ds.style.performance, ds.style.accessibility));
  l.push_back(empty);

  l.push_back("|  COLORS:");
  l.push_back(fmt::format("|     Primary:    {}", ds.colors.primary));
  l.push_back(fmt::format("|     Secondary:  {}", ds.colors.secondary));
  l.push_back(fmt::format("|     CTA:        {}", ds.colors.cta));
  l.push_back(fmt::format("|     Background: {}", ds.colors.background));
  l.push_back(fmt::format("|     Text:       {}", ds.colors.text));
  if (!ds.colors.notes.empty()) wrap("Notes: " + ds.colors.notes);
  l.push_back(empty);

  l.push_back(fmt::format("|  TYPOGRAPHY: {} / {}", ds.typography.heading, ds.typography.body));
  if (!ds.typography.mood.empty()) wrap("Mood: " + ds.typography.mood);
  if (!ds.typography.best_for.empty()) wrap("Best For: " + ds.typography.best_for);
  if (!ds.typography.google_fonts_url.empty()) l.push_back(fmt::format("|     Google Fonts: {}", ds.typography.google_fonts_url));
  if (!ds.typography.css_import.empty()) {
    const std::string& css = ds.typography.css_import;
    // The limit is tested in bytes, and the cut goes through utf8_prefix because a plain substr
    // could split a multi-byte character.
    if (css.size() > kCssImportMax) l.push_back(fmt::format("|     CSS Import: {}...", text::utf8_prefix(css, kCssImportMax)));
    else l.push_back(fmt::format("|     CSS Import: {}", css));
  }
  l.push_back(empty);

  if (!ds.key_effects.empty()) {
    l.push_back("|  KEY EFFECTS:");
    wrap(ds.key_effects);
    l.push_back(empty);
  }
  if (!ds.anti_patterns.empty()) {
    l.push_back("|  AVOID (Anti-patterns):");
    wrap(ds.anti_patterns);
    l.push_back(empty);
  }
  l.push_back("|  PRE-DELIVERY CHECKLIST:");
  for (const char* item : {"[ ] No emojis as icons (use SVG: Heroicons/Lucide)", "[ ] cursor-pointer on all clickable elements",
                           "[ ] Hover states with smooth transitions (150-300ms)", "[ ] Light mode: text contrast 4.5:1 minimum",
                           "[ ] Focus states visible for keyboard nav", "[ ] prefers-reduced-motion respected",
                           "[ ] Responsive: 375px, 768px, 1024px, 1440px"})
    l.push_back(fmt::format("|     {}", item));
  l.push_back(empty);
  l.push_back(border);

  // Borders are recognised by their leading "+" and left alone, so any other line added above
  // should start with "|". Padding counts characters and not bytes, otherwise lines with non-ASCII
  // text would be closed too early. A line already at 90 or more characters gets its bar straight
  // after the text.
  for (auto& line : l) {
    if (!line.empty() && line.front() == '+') continue;
    const std::size_t chars = char_count(line);
    if (chars < kBoxWidth) line.append(kBoxWidth - chars, ' ');
    line.push_back('|');
  }
  return text::join(l, "\n");
}

// Markdown counterpart of the box, with nothing wrapped or shortened: the CSS import appears in
// full and the colour strategy, which the box leaves out, is shown. The empty strings are needed
// as blank lines between blocks.
std::string render_markdown(const DesignSystem& ds) {
  std::vector<std::string> l;
  l.push_back(fmt::format("## Design System: {}", ds.project_name));
  l.push_back("");
  l.push_back("### Pattern");
  l.push_back(fmt::format("- **Name:** {}", ds.pattern.name));
  if (!ds.pattern.conversion.empty()) l.push_back(fmt::format("- **Conversion Focus:** {}", ds.pattern.conversion));
  if (!ds.pattern.cta_placement.empty()) l.push_back(fmt::format("- **CTA Placement:** {}", ds.pattern.cta_placement));
  if (!ds.pattern.color_strategy.empty()) l.push_back(fmt::format("- **Color Strategy:** {}", ds.pattern.color_strategy));
  l.push_back(fmt::format("- **Sections:** {}", ds.pattern.sections));
  l.push_back("");
  l.push_back("### Style");
  l.push_back(fmt::format("- **Name:** {}", ds.style.name));
  if (!ds.style.keywords.empty()) l.push_back(fmt::format("- **Keywords:** {}", ds.style.keywords));
  if (!ds.style.best_for.empty()) l.push_back(fmt::format("- **Best For:** {}", ds.style.best_for));
  if (!ds.style.performance.empty() || !ds.style.accessibility.empty())
    l.push_back(fmt::format("- **Performance:** {} | **Accessibility:** {}", ds.style.performance, ds.style.accessibility));
  l.push_back("");
  l.push_back("### Colors");
  l.push_back("| Role | Hex |");
  l.push_back("|------|-----|");
  l.push_back(fmt::format("| Primary | {} |", ds.colors.primary));
  l.push_back(fmt::format("| Secondary | {} |", ds.colors.secondary));
  l.push_back(fmt::format("| CTA | {} |", ds.colors.cta));
  l.push_back(fmt::format("| Background | {} |", ds.colors.background));
  l.push_back(fmt::format("| Text | {} |", ds.colors.text));
  if (!ds.colors.notes.empty()) {
    // The blank line ends the table; without it Markdown would take the notes as another table
    // row.
    l.push_back("");
    l.push_back(fmt::format("*Notes: {}*", ds.colors.notes));
  }
  l.push_back("");
  l.push_back("### Typography");
  l.push_back(fmt::format("- **Heading:** {}", ds.typography.heading));
  l.push_back(fmt::format("- **Body:** {}", ds.typography.body));
  if (!ds.typography.mood.empty()) l.push_back(fmt::format("- **Mood:** {}", ds.typography.mood));
  if (!ds.typography.best_for.empty()) l.push_back(fmt::format("- **Best For:** {}", ds.typography.best_for));
  if (!ds.typography.google_fonts_url.empty()) l.push_back(fmt::format("- **Google Fonts:** {}", ds.typography.google_fonts_url));
  if (!ds.typography.css_import.empty()) {
    l.push_back("- **CSS Import:**");
    l.push_back("```css");
    l.push_back(ds.typography.css_import);
    l.push_back("```");
  }
  l.push_back("");
  if (!ds.key_effects.empty()) {
    l.push_back("### Key Effects");
    l.push_back(ds.key_effects);
    l.push_back("");
  }
  if (!ds.anti_patterns.empty()) {
    l.push_back("### Avoid (Anti-patterns)");
    // Only a plus with spaces around it separates items: "A + B" becomes two bullets, while "A+B"
    // stays one. The first bullet mark is added afterwards, since the replacement only writes
    // marks between items.
    std::string items = ds.anti_patterns;
    for (std::size_t pos = 0; (pos = items.find(" + ", pos)) != std::string::npos;) {
      items.replace(pos, 3, "\n- ");
      // Skips the inserted text, which is as long as the separator it replaced.
      pos += 3;
    }
    l.push_back("- " + items);
    l.push_back("");
  }
  l.push_back("### Pre-Delivery Checklist");
  // This list is separate from the one in the box and worded differently, so a change to the
  // checklist has to be made in both.
  for (const char* item :
       {"- [ ] No emojis as icons (use SVG instead)", "- [ ] All icons from consistent icon set (Heroicons/Lucide)",
        "- [ ] `cursor-pointer` on all clickable elements", "- [ ] Hover states with smooth transitions (150-300ms)",
        "- [ ] Light mode: text contrast 4.5:1 minimum", "- [ ] Focus states visible for keyboard navigation",
        "- [ ] `prefers-reduced-motion` respected", "- [ ] Responsive: 375px, 768px, 1024px, 1440px"})
    l.push_back(item);
  // The last empty element makes the joined text end in a newline.
  l.push_back("");
  return text::join(l, "\n");
}

// Expects finished slugs, not raw names, because it repeats the paths as written on disk. The
// paths are shown relative to the base folder; the real locations are in PersistSummary. The
// leading newline separates the note from rendered text, which in the box form has no newline at
// its end.
std::string persistence_note(std::string_view slug, const std::optional<std::string>& page) {
  std::string out = "\n" + repeat('=', 60) + "\n";
  out += fmt::format("✅ Design system persisted to design-system/{}/\n", slug);
  out += fmt::format("   📄 design-system/{}/MASTER.md (Global Source of Truth)\n", slug);
  if (page) out += fmt::format("   📄 design-system/{}/pages/{}.md (Page Overrides)\n", slug, *page);
  out += "\n";
  // "[page]" is printed literally as a placeholder for the reader; only the slug is filled in.
  out += fmt::format("📖 Usage: When building a page, check design-system/{}/pages/[page].md first.\n", slug);
  out += "   If exists, its rules override MASTER.md. Otherwise, use MASTER.md.\n";
  out += repeat('=', 60);
  return out;
}

// Builds the design, optionally saves it, then renders it. Any save error ends the call with a
// message, and the files and folders written up to that point are left in place.
std::expected<GeneratedDesignSystem, std::string> generate_design_system(const UiuxEngine& engine,
                                                                         const DesignSystemOptions& options) {
  GeneratedDesignSystem out;
  out.design_system = build_design_system(engine, options.query, options.project_name);
  const DesignSystem& ds = out.design_system;
  const std::string slug = project_slug(ds.project_name);
  // Set only after the page file has been written, so the note does not announce a page that was
  // not saved.
  std::optional<std::string> written_page;

  if (options.persist) {
    // An explicit output folder wins over the working folder, and the process's current folder
    // comes last. If even that cannot be read, "." is used; the error code overload keeps this
    // from throwing.
    stdfs::path base;
    if (options.output_dir) {
      base = *options.output_dir;
    } else if (options.working_dir) {
      base = *options.working_dir;
    } else {
      std::error_code ec;
      base = stdfs::current_path(ec);
      if (ec) base = ".";
    }
    // The slugs hold only letters, digits, "-" and "_", so nothing lands outside this folder.
    const stdfs::path dir = base / "design-system" / slug;
    const stdfs::path pages = dir / "pages";
    std::error_code ec;
    // Creating the deepest folder also creates its parents, so MASTER.md has a place to go.
    // Folders that already exist are not an error, which allows repeated runs for one project.
    stdfs::create_directories(pages, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kMkdirFailed), ec.message()));
    // A caller can supply its own clock, for instance to get repeatable output. It is called once
    // per file, so the master and page stamps can differ slightly.
    const auto clock = options.clock ? options.clock : StampClock(local_stamp_now);
    const stdfs::path master = dir / "MASTER.md";
    if (auto w = fs::write_atomic(master, render_master_file(ds, clock()), 0644); !w)
      return std::unexpected(fmt::format(fmt::runtime(kMasterFailed), w.error()));
    PersistSummary summary{dir.string(), {master.string()}};
    if (options.page) {
      const std::string ps = page_slug(*options.page);
      const stdfs::path page_file = pages / (ps + ".md");
      // The slug names the file, while the renderer receives the page name as the caller typed it.
      if (auto w = fs::write_atomic(page_file, render_page_overrides(engine, ds, *options.page, options.query, clock()), 0644); !w)
        return std::unexpected(fmt::format(fmt::runtime(kPageFailed), w.error()));
      summary.created_files.push_back(page_file.string());
      written_page = ps;
    }
    out.persisted = std::move(summary);
  }

  // Case and surrounding spaces are ignored, so " Markdown " works. A missing or unknown format
  // quietly gives the box instead of an error.
  std::string format = options.format ? to_lower(trim_ws(*options.format)) : std::string();
  out.text = format == "markdown" ? render_markdown(ds) : render_ascii_box(ds);
  // The note goes into the returned text only; the saved files do not contain it.
  if (out.persisted) out.text += persistence_note(slug, written_page);
  return out;
}

}  // namespace tv::mcp::uiux
