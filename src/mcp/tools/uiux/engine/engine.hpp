// The UI/UX design knowledge engine: the embedded design tables and their CSV reader, one BM25
// index per domain and per stack table, domain detection, the beautify bundle, the suggestion
// vocabulary, Markdown rendering of results, and the design-system generator with its ASCII,
// Markdown, master and page-override renderings.
//
// `uiux_engine()` builds the process-wide engine once from the embedded tables (concurrent first
// callers wait for the one build); everything after that is read-only. Tests build their own
// engine from injected tables with `build_uiux_engine(source)` and pass it to the same functions.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/json/json.hpp"

namespace tv::mcp::uiux {

// ---- tables ----

// One data row: header name to field text.
using CsvRow = std::map<std::string, std::string, std::less<>>;
// A row as a search result shows it: output column to field text.
using RowObject = std::map<std::string, std::string, std::less<>>;

// Finds a table's bytes by name; the embedded tables by default, tiny tables in tests.
using TableSource = std::function<std::optional<std::string_view>(std::string_view name)>;
const TableSource& embedded_tables();
// Names of all embedded tables, sorted.
std::vector<std::string> embedded_table_names();

// Parses CSV bytes: header first, every record with exactly as many fields as the header.
std::expected<std::vector<CsvRow>, std::string> parse_csv(std::string_view bytes);
// Looks the table up ("\" in the name read as "/") and parses it; never caches.
std::expected<std::vector<CsvRow>, std::string> load_csv(const TableSource& source, std::string_view name);
std::expected<std::vector<CsvRow>, std::string> load_embedded_csv(std::string_view name);

struct DomainConfig {
  std::string name;
  std::string table;
  std::vector<std::string> search_columns;
  std::vector<std::string> output_columns;
};
// The domains in table order.
const std::vector<DomainConfig>& domain_configs();
const DomainConfig* find_domain_config(std::string_view name);

struct StackConfig {
  std::string name;
  std::string table;  // "stacks/<name>.csv"
};
const std::vector<StackConfig>& stack_configs();
const std::vector<std::string>& stack_search_columns();
const std::vector<std::string>& stack_output_columns();

struct DomainKeywords {
  std::string domain;
  std::vector<std::string> keywords;
};
const std::vector<DomainKeywords>& domain_keywords();

// ---- text ----

// Full Unicode case mappings (root locale).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Lower-cases, turns every character that is neither a word character nor white space into a
// blank, splits on white space and keeps the pieces longer than two bytes.
std::vector<std::string> tokenize(std::string_view text);
bool is_stop_word(std::string_view word);
// Splitting and trimming on Unicode White_Space.
std::vector<std::string_view> split_whitespace(std::string_view text);
std::string_view trim_ws(std::string_view text);
// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

// ---- search ----

struct Bm25Index {
  std::vector<std::vector<std::string>> documents;
  std::vector<std::size_t> doc_lengths;
  std::unordered_map<std::string, double> idf;
  std::unordered_map<std::string, std::size_t> doc_freq;
  double k1 = 1.5;
  double b = 0.75;
  double avg_doc_length = 0.0;
};

struct DomainIndex {
  std::vector<CsvRow> rows;
  Bm25Index bm25;
  std::string table;
  std::vector<std::string> search_columns;
  std::vector<std::string> output_columns;
};

std::expected<DomainIndex, std::string> build_bm25_index(const TableSource& source, std::string_view table,
                                                         const std::vector<std::string>& search_columns,
                                                         const std::vector<std::string>& output_columns);
// Scores of every row for the query, in row order.
std::vector<double> bm25_scores(const DomainIndex& index, std::string_view query);
// At most `limit` rows with a positive score, best first, ties in row order.
std::vector<RowObject> bm25_search(const DomainIndex& index, std::string_view query, std::size_t limit);

struct UiuxEngine {
  std::vector<CsvRow> reasoning_rows;
  std::map<std::string, DomainIndex, std::less<>> domains;
  std::map<std::string, DomainIndex, std::less<>> stacks;
  std::set<std::string, std::less<>> vocabulary;
};

UiuxEngine build_uiux_engine(const TableSource& source);
// The shared engine over the embedded tables, built on first use.
const UiuxEngine& uiux_engine();

struct SearchResult {
  std::string domain;
  std::string query;
  std::optional<std::string> file;
  std::vector<RowObject> results;
  std::optional<std::string> stack;
  std::optional<std::string> error;

  std::size_t count() const { return results.size(); }
  // domain, query, file, count, results, stack, error; absent values as null.
  json::OrderedJson to_json() const;
};

struct BeautifyResult {
  std::vector<RowObject> style;
  std::vector<RowObject> color;
  std::vector<RowObject> typography;
  json::OrderedJson to_json() const;
};

json::OrderedJson rows_json(const std::vector<RowObject>& rows);

std::string detect_domain(std::string_view query);
SearchResult error_result(std::string_view domain, std::string_view query, std::string_view message);
SearchResult search_domain(const UiuxEngine& engine, std::string_view query, const std::optional<std::string>& domain,
                           std::size_t limit);
BeautifyResult beautify(const UiuxEngine& engine, std::string_view query, std::size_t limit);
std::vector<RowObject> dedup_rows(std::vector<RowObject> rows);
std::string render_search_markdown(const SearchResult& result);

// The known stack names sorted by bytes, joined by ", ".
std::string available_stacks();
// A stack search: the stack's rows, or the "Unknown stack" error result.
SearchResult search_stack(const UiuxEngine& engine, std::string_view query, std::string_view stack, std::size_t limit);

// ---- design system ----

struct PatternInfo {
  std::string name, sections, cta_placement, color_strategy, conversion;
};
struct StyleInfo {
  std::string name, style_type, effects, keywords, best_for, performance, accessibility;
};
struct ColorInfo {
  std::string primary, secondary, cta, background, text, notes;
};
struct TypographyInfo {
  std::string heading, body, mood, best_for, google_fonts_url, css_import;
};

struct DesignSystem {
  std::string project_name;
  std::string category;
  PatternInfo pattern;
  StyleInfo style;
  ColorInfo colors;
  TypographyInfo typography;
  std::string key_effects;
  std::string anti_patterns;
  json::Json decision_rules = json::Json::object();
  std::string severity;

  json::OrderedJson to_json() const;
};

struct PersistSummary {
  std::string design_system_dir;
  std::vector<std::string> created_files;
  json::OrderedJson to_json() const;
};

// The local time stamp "%Y-%m-%d %H:%M:%S" of the files; injectable for tests.
using StampClock = std::function<std::string()>;
std::string local_stamp_now();

struct DesignSystemOptions {
  std::string query;
  std::optional<std::string> project_name;
  std::optional<std::string> format;
  bool persist = false;
  std::optional<std::string> page;
  std::optional<std::string> output_dir;
  StampClock clock = local_stamp_now;
  // Base folder when no output_dir is given; empty: the process's current folder.
  std::optional<std::filesystem::path> working_dir;
};

struct GeneratedDesignSystem {
  DesignSystem design_system;
  std::string text;
  std::optional<PersistSummary> persisted;
};

// The design system alone (steps before persisting and rendering).
DesignSystem build_design_system(const UiuxEngine& engine, std::string_view query,
                                 const std::optional<std::string>& project_name);
std::expected<GeneratedDesignSystem, std::string> generate_design_system(const UiuxEngine& engine,
                                                                         const DesignSystemOptions& options);

std::string project_slug(std::string_view name);
std::string page_slug(std::string_view name);
std::vector<std::string> wrap_box_text(std::string_view text);
std::string render_ascii_box(const DesignSystem& ds);
std::string render_markdown(const DesignSystem& ds);
std::string persistence_note(std::string_view project_slug, const std::optional<std::string>& page_slug);

std::string render_master_file(const DesignSystem& ds, const std::string& stamp);
std::string render_page_overrides(const UiuxEngine& engine, const DesignSystem& ds, std::string_view page,
                                  std::string_view query, const std::string& stamp);

}  // namespace tv::mcp::uiux
