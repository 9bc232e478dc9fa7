/*
 * Reads CSV tables, by default the embedded ones, and holds the fixed configuration that says
 * which table and columns serve each domain and stack. Loading normalises the name, asks a table
 * source for the bytes, splits them into raw records and only then checks them and maps fields to
 * header names. Errors travel back as text in the expected value. The configuration lists are
 * function-local statics, built on first call and handed out by const reference, so references and
 * pointers into them stay valid while the program runs normally.
 */
#include <algorithm>

#include <fmt/format.h>

#include "mcp/tools/uiux/engine/embedded.hpp"
#include "mcp/tools/uiux/engine/engine.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::uiux {
namespace {

constexpr std::string_view kNoBlob = "未找到内嵌资源: {}";
constexpr std::string_view kHeaderFailed = "读取 CSV 头失败: {}";
constexpr std::string_view kRecordFailed = "读取 CSV 记录失败: {}";

// A record before validation: its field count may differ from the header's and its bytes may not
// be UTF-8.
struct Record {
  std::vector<std::string> fields;
  std::size_t byte = 0;  // offset the record starts at
};

// Splits CSV bytes into records: "," between fields, '"' quotes with "" for one quote, records
// ending at CR, LF or CR LF, empty lines skipped, no trimming. Text after a closing quote joins
// the field.
std::vector<Record> split_records(std::string_view s) {
  // A state machine over single bytes. Working on bytes is enough because the comma, quote, CR and
  // LF never occur inside a multi-byte UTF-8 character.
  enum class St { StartField, InField, Quoted, QuoteInQuoted };
  std::vector<Record> out;
  Record cur;
  std::string field;
  St st = St::StartField;
  // Tells a blank line from a record that has begun, and shows at the end of input whether a last
  // record is still open.
  bool in_record = false;
  auto end_field = [&] {
    cur.fields.push_back(std::move(field));
    // A moved-from string has unspecified content, so it is cleared before the next field is
    // collected.
    field.clear();
  };
  // Closes the open field first, so a line ending in a comma gets an empty last field: "a," gives
  // two fields.
  auto end_record = [&] {
    end_field();
    out.push_back(std::move(cur));
    cur = Record{};
    in_record = false;
    st = St::StartField;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool eol = c == '\r' || c == '\n';
    if (!in_record) {
      if (eol) continue;  // an empty line, or the LF of a CR LF
      in_record = true;
      // Remembered for error messages, which turn it into a line number.
      cur.byte = i;
    }
    switch (st) {
      // The two states differ only in how they treat a quote: at the start of a field it opens
      // quoting, later it is ordinary text, so a"b keeps its quote.
      case St::StartField:
      case St::InField:
        if (c == ',') {
          end_field();
          st = St::StartField;
        } else if (eol) {
          end_record();
        } else if (c == '"' && st == St::StartField) {
          st = St::Quoted;
        } else {
          field.push_back(c);
          st = St::InField;
        }
        break;
      // Commas and line breaks are plain data here, so one record can span several lines.
      case St::Quoted:
        if (c == '"') st = St::QuoteInQuoted;
        else field.push_back(c);
        break;
      // The previous byte was a quote inside a quoted field, and this one decides its meaning: a
      // second quote makes it a literal quote, while a comma or line end shows that the field was
      // closed.
      case St::QuoteInQuoted:
        if (c == '"') {
          field.push_back('"');
          st = St::Quoted;
        } else if (c == ',') {
          end_field();
          st = St::StartField;
        } else if (eol) {
          end_record();
        } else {
          field.push_back(c);
          // From here the field counts as unquoted, so "ab"c becomes abc and a later comma ends
          // it.
          st = St::InField;
        }
        break;
    }
  }
  // Stores a last record that has no line break after it. A quote left open also ends here, with
  // the text collected so far.
  if (in_record) end_record();
  return out;
}

// One-based line of a byte offset, found by counting the LF bytes before it. This scans from the
// start on each call, which is fine as long as it is used only for building error messages.
std::size_t line_of(std::string_view s, std::size_t byte) {
  return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// Joins the parts with nothing between them: "stacks/", "vue" and ".csv" become "stacks/vue.csv".
std::string join_columns(std::initializer_list<const char*> cols) {
  std::string s;
  for (const char* c : cols) s += c;
  return s;
}

}  // namespace

// All or nothing: the first bad record rejects the whole table. Empty input and a header without
// data both give an empty list, not an error.
std::expected<std::vector<CsvRow>, std::string> parse_csv(std::string_view bytes) {
  auto records = split_records(bytes);
  std::vector<CsvRow> rows;
  if (records.empty()) return rows;
  // Refers into records, which must therefore not grow or shrink while the rows are built.
  const auto& header = records.front().fields;
  for (std::size_t f = 0; f < header.size(); ++f)
    if (!text::is_valid_utf8(header[f]))
      return std::unexpected(fmt::format(fmt::runtime(kHeaderFailed),
                                         fmt::format("CSV parse error: record 0 (line {}, field: {}, byte: {}): invalid utf-8",
                                                     line_of(bytes, records.front().byte), f, records.front().byte)));
  rows.reserve(records.size() - 1);
  // Record numbers in messages count the header as 0, so the first data row is record 1.
  for (std::size_t r = 1; r < records.size(); ++r) {
    auto& rec = records[r];
    // Must come before the row is filled, because that loop indexes the record's fields by header
    // position.
    if (rec.fields.size() != header.size())
      return std::unexpected(fmt::format(
          fmt::runtime(kRecordFailed),
          fmt::format("CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
                      r, line_of(bytes, rec.byte), rec.byte, rec.fields.size(), header.size())));
    for (std::size_t f = 0; f < rec.fields.size(); ++f)
      if (!text::is_valid_utf8(rec.fields[f]))
        return std::unexpected(fmt::format(fmt::runtime(kRecordFailed),
                                           fmt::format("CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8",
                                                       r, line_of(bytes, rec.byte), f, rec.byte)));
    CsvRow row;
    // If the header names a column twice, the later field replaces the earlier one. The fields can
    // be moved out because the checks above are done with them.
    for (std::size_t f = 0; f < header.size(); ++f) row.insert_or_assign(header[f], std::move(rec.fields[f]));
    rows.push_back(std::move(row));
  }
  return rows;
}

const TableSource& embedded_tables() {
  static const TableSource source = [](std::string_view name) -> std::optional<std::string_view> {
    const auto& blobs = embedded_blobs();
    // The binary search relies on the blobs being sorted by name; an unsorted list would make
    // existing tables seem missing. It returns the first name not less than the one wanted, hence
    // the equality test after it.
    auto it = std::lower_bound(blobs.begin(), blobs.end(), name,
                               [](const EmbeddedBlob& b, std::string_view n) { return b.name < n; });
    if (it == blobs.end() || it->name != name) return std::nullopt;
    return it->bytes;
  };
  return source;
}

std::vector<std::string> embedded_table_names() {
  std::vector<std::string> names;
  for (const auto& b : embedded_blobs()) names.emplace_back(b.name);
  return names;
}

// The name in an error message is the normalised one, with forward slashes.
std::expected<std::vector<CsvRow>, std::string> load_csv(const TableSource& source, std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  // An empty std::function would throw when called, so a missing source is treated like a table
  // that was not found.
  auto bytes = source ? source(key) : std::nullopt;
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kNoBlob), key));
  return parse_csv(*bytes);
}

std::expected<std::vector<CsvRow>, std::string> load_embedded_csv(std::string_view name) {
  return load_csv(embedded_tables(), name);
}

// Column names must match the CSV headers exactly. A wrong one raises no error: it adds nothing to
// the search text and is missing from the output. The order of the output columns is also the
// bullet order in rendered Markdown.
const std::vector<DomainConfig>& domain_configs() {
  static const std::vector<DomainConfig> configs = [] {
    // Shared by ux, react and web. The last two search "Keywords", which this list does not
    // contain, so a row can match on a word the result does not show.
    const std::vector<std::string> ux_out{"Category", "Issue", "Platform", "Description", "Do", "Don't",
                                          "Code Example Good", "Code Example Bad", "Severity"};
    std::vector<DomainConfig> c;
    c.push_back({"style", "styles.csv", {"Style Category", "Keywords", "Best For", "Type"},
                 {"Style Category", "Type", "Keywords", "Primary Colors", "Effects & Animation", "Best For", "Performance",
                  "Accessibility", "Framework Compatibility", "Complexity"}});
    c.push_back({"prompt", "prompts.csv",
                 {"Style Category", "AI Prompt Keywords (Copy-Paste Ready)", "CSS/Technical Keywords"},
                 {"Style Category", "AI Prompt Keywords (Copy-Paste Ready)", "CSS/Technical Keywords",
                  "Implementation Checklist"}});
    c.push_back({"color", "colors.csv", {"Product Type", "Keywords", "Notes"},
                 {"Product Type", "Keywords", "Primary (Hex)", "Secondary (Hex)", "CTA (Hex)", "Background (Hex)",
                  "Text (Hex)", "Border (Hex)", "Notes"}});
    c.push_back({"chart", "charts.csv", {"Data Type", "Keywords", "Best Chart Type", "Accessibility Notes"},
                 {"Data Type", "Keywords", "Best Chart Type", "Secondary Options", "Color Guidance", "Accessibility Notes",
                  "Library Recommendation", "Interactive Level"}});
    c.push_back({"landing", "landing.csv", {"Pattern Name", "Keywords", "Conversion Optimization", "Section Order"},
                 {"Pattern Name", "Keywords", "Section Order", "Primary CTA Placement", "Color Strategy",
                  "Conversion Optimization"}});
    // "Key Considerations" is searched but not returned, so here too a hit may come from text the
    // caller does not see.
    c.push_back({"product", "products.csv", {"Product Type", "Keywords", "Primary Style Recommendation", "Key Considerations"},
                 {"Product Type", "Keywords", "Primary Style Recommendation", "Secondary Styles", "Landing Page Pattern",
                  "Dashboard Style (if applicable)", "Color Palette Focus"}});
    c.push_back({"ux", "ux-guidelines.csv", {"Category", "Issue", "Description", "Platform"}, ux_out});
    c.push_back({"typography", "typography.csv",
                 {"Font Pairing Name", "Category", "Mood/Style Keywords", "Best For", "Heading Font", "Body Font"},
                 {"Font Pairing Name", "Category", "Heading Font", "Body Font", "Mood/Style Keywords", "Best For",
                  "Google Fonts URL", "CSS Import", "Tailwind Config", "Notes"}});
    c.push_back({"icons", "icons.csv", {"Category", "Icon Name", "Keywords", "Best For"},
                 {"Category", "Icon Name", "Keywords", "Library", "Import Code", "Usage", "Best For", "Style"}});
    c.push_back({"react", "react-performance.csv", {"Category", "Issue", "Keywords", "Description"}, ux_out});
    c.push_back({"web", "web-interface.csv", {"Category", "Issue", "Keywords", "Description"}, ux_out});
    return c;
  }();
  return configs;
}

// Returns null for a name that is not configured, which includes "stack", the domain name that
// stack searches report.
const DomainConfig* find_domain_config(std::string_view name) {
  for (const auto& c : domain_configs())
    if (c.name == name) return &c;
  return nullptr;
}

// Each name serves both as the lookup key of the stack and as the file name of its table, so
// renaming one means renaming the CSV file too.
const std::vector<StackConfig>& stack_configs() {
  static const std::vector<StackConfig> stacks = [] {
    std::vector<StackConfig> s;
    for (const char* n : {"html-tailwind", "react", "nextjs", "vue", "nuxtjs", "nuxt-ui", "svelte", "swiftui",
                          "react-native", "flutter", "shadcn", "jetpack-compose"})
      s.push_back({n, join_columns({"stacks/", n, ".csv"})});
    return s;
  }();
  return stacks;
}

// One list for all stacks, so every stack table needs these headers for its full text to be
// searchable.
const std::vector<std::string>& stack_search_columns() {
  static const std::vector<std::string> cols{"Category", "Guideline", "Description", "Do", "Don't"};
  return cols;
}

// The searched columns come first; the code samples, severity and link are shown but do not
// influence the ranking.
const std::vector<std::string>& stack_output_columns() {
  static const std::vector<std::string> cols{"Category", "Guideline", "Description", "Do",      "Don't",
                                             "Code Good", "Code Bad",  "Severity",    "Docs URL"};
  return cols;
}

// The order matters, because the earlier domain wins when scores are equal. Overlapping keywords
// add up: a query containing "icons" scores 2 for icons, through "icon" and "icons". Since
// matching is by substring, very short keywords also hit inside longer words.
const std::vector<DomainKeywords>& domain_keywords() {
  static const std::vector<DomainKeywords> table{
      {"color", {"color", "palette", "hex", "#", "rgb"}},
      {"chart", {"chart", "graph", "visualization", "trend", "bar", "pie", "scatter", "heatmap", "funnel"}},
      {"landing", {"landing", "page", "cta", "conversion", "hero", "testimonial", "pricing", "section"}},
      {"product", {"saas", "ecommerce", "e-commerce", "fintech", "healthcare", "gaming", "portfolio", "crypto", "dashboard"}},
      {"prompt", {"prompt", "css", "implementation", "variable", "checklist", "tailwind"}},
      {"style",
       {"style", "design", "ui", "minimalism", "glassmorphism", "neumorphism", "brutalism", "dark mode", "flat", "aurora"}},
      {"ux",
       {"ux", "usability", "accessibility", "wcag", "touch", "scroll", "animation", "keyboard", "navigation", "mobile"}},
      {"typography", {"font", "typography", "heading", "serif", "sans"}},
      {"icons", {"icon", "icons", "lucide", "heroicons", "symbol", "glyph", "pictogram", "svg icon"}},
      {"react",
       {"react", "next.js", "nextjs", "suspense", "memo", "usecallback", "useeffect", "rerender", "bundle", "waterfall",
        "barrel", "dynamic import", "rsc", "server component"}},
      {"web",
       {"aria", "focus", "outline", "semantic", "virtualize", "autocomplete", "form", "input type", "preconnect"}},
  };
  return table;
}

}  // namespace tv::mcp::uiux
