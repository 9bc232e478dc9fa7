/*
 * Ranks rows of the design tables against free-text queries with BM25 and turns the hits into JSON
 * or Markdown. Building loads the tables into one index per domain and per stack, then gathers the
 * vocabulary from the rows those indexes hold, so that step has to come after them. A query passes
 * through domain detection when no domain is named, then through a domain or stack lookup, and
 * ends in the shared ranking, which cuts each hit down to its output columns. Rows and queries go
 * through the same tokenizer, since terms are compared as exact strings.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::uiux {
namespace {

constexpr const char* kTarget = "tervane::mcp::tools::uiux::engine";
constexpr std::string_view kUnknownDomain = "未知领域: {}";
constexpr std::string_view kUnknownStack = "Unknown stack: {}. Available: {}";
// Counted in bytes, not characters, so text in multi-byte scripts reaches the limit after fewer
// characters.
constexpr std::size_t kMarkdownValueMax = 300;

// A column the table lacks reads as empty text, so a misspelled column name weakens the search
// without raising an error.
std::string field_or_empty(const CsvRow& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : it->second;
}

// A column missing from the row is left out of the result instead of being added as an empty
// field; the Markdown renderer skips such gaps.
RowObject output_row(const CsvRow& row, const std::vector<std::string>& columns) {
  RowObject out;
  for (const auto& c : columns)
    if (auto it = row.find(c); it != row.end()) out.insert_or_assign(c, it->second);
  return out;
}

}  // namespace

// Treats each row as one document made of its search columns, counts tokens, and derives the idf
// values once all rows are known. A load or parse error is passed on unchanged and no partial
// index is returned. The rows keep all their columns, not just the searched ones, because output
// and vocabulary read others.
std::expected<DomainIndex, std::string> build_bm25_index(const TableSource& source, std::string_view table,
                                                         const std::vector<std::string>& search_columns,
                                                         const std::vector<std::string>& output_columns) {
  auto rows = load_csv(source, table);
  if (!rows) return std::unexpected(rows.error());
  DomainIndex index;
  index.rows = std::move(*rows);
  index.table = std::string(table);
  index.search_columns = search_columns;
  index.output_columns = output_columns;
  Bm25Index& bm = index.bm25;
  std::size_t total = 0;
  for (const auto& row : index.rows) {
    std::string text;
    for (std::size_t i = 0; i < search_columns.size(); ++i) {
      // The blank keeps the last word of one field from fusing with the first word of the next.
      if (i) text.push_back(' ');
      text += field_or_empty(row, search_columns[i]);
    }
    auto tokens = tokenize(text);
    // The length must be taken before the tokens are moved into documents below. documents,
    // doc_lengths and rows stay parallel: position i means the same row in all three.
    bm.doc_lengths.push_back(tokens.size());
    total += tokens.size();
    // Document frequency counts rows, not occurrences: a token found five times in one row still
    // adds 1.
    std::set<std::string_view> seen;
    for (const auto& t : tokens)
      if (seen.insert(t).second) ++bm.doc_freq[t];
    bm.documents.push_back(std::move(tokens));
  }
  const double n = static_cast<double>(index.rows.size());
  // Without rows the average stays 0, which avoids dividing 0 by 0.
  bm.avg_doc_length = index.rows.empty() ? 0.0 : static_cast<double>(total) / n;
  for (const auto& [token, df] : bm.doc_freq) {
    const double d = static_cast<double>(df);
    // The added 1.0 keeps the logarithm positive even for a token present in every row. With 3
    // rows, a token in one of them gets ln(2.5/1.5 + 1), about 0.98, and a token in all three gets
    // ln(0.5/3.5 + 1), about 0.13.
    bm.idf.emplace(token, std::log((n - d + 0.5) / (d + 0.5) + 1.0));
  }
  return index;
}

// Sums one term per query token for each row. A word repeated in the query is counted again each
// time, and a row sharing no token with the query scores exactly 0.
std::vector<double> bm25_scores(const DomainIndex& index, std::string_view query) {
  const Bm25Index& bm = index.bm25;
  const auto query_tokens = tokenize(query);
  // Per query token its idf, looked up once; tokens without one add nothing.
  std::vector<const double*> idfs;
  // The pointers refer into the index's idf map, which is const here, so they stay valid for the
  // whole scoring loop.
  idfs.reserve(query_tokens.size());
  for (const auto& q : query_tokens) {
    auto it = bm.idf.find(q);
    idfs.push_back(it == bm.idf.end() ? nullptr : &it->second);
  }
  std::vector<double> scores(bm.documents.size(), 0.0);
  for (std::size_t d = 0; d < bm.documents.size(); ++d) {
    const auto& doc = bm.documents[d];
    const double dl = static_cast<double>(bm.doc_lengths[d]);
    // Length normalisation: a row of average length gets factor 1.5, one twice as long gets 1.5 *
    // (1.5 + 0.25) = 2.625 and so needs more hits for the same score. If all rows are empty the
    // average is 0 and this is not a number, but then no token has an idf and the value is never
    // used.
    const double factor = bm.k1 * ((dl * bm.b) / bm.avg_doc_length + (1.0 - bm.b));
    double score = 0.0;
    for (std::size_t q = 0; q < query_tokens.size(); ++q) {
      if (!idfs[q]) continue;
      const double tf = static_cast<double>(std::count(doc.begin(), doc.end(), query_tokens[q]));
      if (tf == 0.0) continue;
      // Repeated hits count for less and less. In a row of average length, one hit gives 2.5 / 2.5
      // = 1 times the idf, while three hits give 7.5 / 4.5, about 1.67 times.
      score += (bm.k1 + 1.0) * tf * *idfs[q] / (tf + factor);
    }
    scores[d] = score;
  }
  return scores;
}

std::vector<RowObject> bm25_search(const DomainIndex& index, std::string_view query, std::size_t limit) {
  const auto scores = bm25_scores(index, query);
  // Row numbers are sorted instead of the rows, so the const index stays untouched and only the
  // chosen rows are copied.
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort has to be stable so that rows with equal scores keep their table order and results
  // are repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<RowObject> out;
  for (std::size_t i : order) {
    if (out.size() >= limit) break;
    // Limit is an upper bound, not a target: rows that match nothing are not used to fill up the
    // list.
    if (!(scores[i] > 0.0)) continue;
    out.push_back(output_row(index.rows[i], index.output_columns));
  }
  return out;
}

namespace {

// The vocabulary reads the same bytes the indexes were built from, so the rows already parsed
// for an index (or for the reasoning table) serve instead of a second parse.
void add_vocabulary(const TableSource& source, const UiuxEngine& engine, bool reasoning_loaded,
                    std::set<std::string, std::less<>>& vocab) {
  struct Listed {
    const char* table;
    std::vector<std::string> columns;
  };
  static const std::vector<Listed> listed{
      {"styles.csv", {"Style Category", "Keywords", "Best For", "Type"}},
      {"products.csv", {"Product Type", "Keywords", "Primary Style Recommendation", "Secondary Styles", "Landing Page Pattern"}},
      {"landing.csv", {"Pattern Name", "Keywords", "Section Order"}},
      {"ux-guidelines.csv", {"Category", "Issue", "Description"}},
      {"colors.csv", {"Product Type", "Keywords"}},
      {"typography.csv", {"Font Pairing Name", "Mood/Style Keywords", "Best For"}},
      {"charts.csv", {"Data Type", "Keywords", "Best Chart Type"}},
      {"ui-reasoning.csv", {"UI_Category", "Recommended_Pattern", "Style_Priority"}},
  };
  for (const auto& l : listed) {
    const std::vector<CsvRow>* rows = nullptr;
    // Declared outside the branch that fills it because rows may point into it until the end of
    // this pass.
    std::expected<std::vector<CsvRow>, std::string> loaded;
    if (std::string_view(l.table) == "ui-reasoning.csv" && reasoning_loaded) rows = &engine.reasoning_rows;
    // Domains are matched by table name. Their rows still hold columns the domain does not search,
    // such as "Secondary Styles" of the products table.
    for (const auto& [name, index] : engine.domains)
      if (index.table == l.table) rows = &index.rows;
    if (!rows) {
      // Reached only for a table nothing has kept yet; if it cannot be loaded, its words are
      // simply absent from the vocabulary.
      loaded = load_csv(source, l.table);
      if (!loaded) continue;
      rows = &*loaded;
    }
    for (const auto& row : *rows)
      for (const auto& c : l.columns)
        if (auto it = row.find(c); it != row.end())
          for (auto& t : tokenize(it->second))
            if (!is_stop_word(t)) vocab.insert(std::move(t));
  }
  // Names go in whole, past the tokenizer, which would split "nuxt-ui" at the hyphen and drop "ui"
  // and "ux" for being only two bytes long.
  for (const auto& s : stack_configs()) vocab.insert(s.name);
  for (const auto& d : domain_configs()) vocab.insert(d.name);
  for (const char* w : {"ui", "ux", "uiux", "front-end", "frontend", "landing", "dashboard", "design", "component"})
    vocab.insert(w);
}

}  // namespace

// Never fails as a whole: a table that cannot be loaded is logged at debug level and its domain or
// stack is left out, so lookups must cope with missing entries.
UiuxEngine build_uiux_engine(const TableSource& source) {
  UiuxEngine engine;
  for (const auto& d : domain_configs()) {
    auto index = build_bm25_index(source, d.table, d.search_columns, d.output_columns);
    if (!index) {
      TV_DEBUG(kTarget, "UIUX 域数据加载失败: {} -> {}", d.name, index.error());
      continue;
    }
    engine.domains.emplace(d.name, std::move(*index));
  }
  for (const auto& s : stack_configs()) {
    auto index = build_bm25_index(source, s.table, stack_search_columns(), stack_output_columns());
    if (!index) {
      TV_DEBUG(kTarget, "UIUX 栈数据加载失败: {} -> {}", s.name, index.error());
      continue;
    }
    engine.stacks.emplace(s.name, std::move(*index));
  }
  auto reasoning = load_csv(source, "ui-reasoning.csv");
  if (reasoning) engine.reasoning_rows = std::move(*reasoning);
  std::set<std::string, std::less<>> vocabulary;
  // Runs after the indexes and the reasoning rows are stored, because it reads them from the
  // engine.
  add_vocabulary(source, engine, reasoning.has_value(), vocabulary);
  engine.vocabulary = std::move(vocabulary);
  return engine;
}

const UiuxEngine& uiux_engine() {
  // A function-local static: concurrent first callers wait for the one build.
  static const UiuxEngine engine = build_uiux_engine(embedded_tables());
  return engine;
}

// Fields come out sorted by column name, the order of the row map, not in the order of the
// configured output columns.
json::OrderedJson rows_json(const std::vector<RowObject>& rows) {
  json::OrderedJson a = json::OrderedJson::array();
  for (const auto& row : rows) {
    json::OrderedJson o = json::OrderedJson::object();
    for (const auto& [k, v] : row) o[k] = v;
    a.push_back(std::move(o));
  }
  return a;
}

json::OrderedJson SearchResult::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["domain"] = domain;
  o["query"] = query;
  o["file"] = file ? json::OrderedJson(*file) : json::OrderedJson(nullptr);
  o["count"] = count();
  o["results"] = rows_json(results);
  o["stack"] = stack ? json::OrderedJson(*stack) : json::OrderedJson(nullptr);
  o["error"] = error ? json::OrderedJson(*error) : json::OrderedJson(nullptr);
  return o;
}

json::OrderedJson BeautifyResult::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["style"] = rows_json(style);
  o["color"] = rows_json(color);
  o["typography"] = rows_json(typography);
  return o;
}

// Counts how many of a domain's keywords occur in the lower-cased query as substrings, not whole
// words, so "build" counts for "ui". Without any hit the answer is "style".
std::string detect_domain(std::string_view query) {
  const std::string q = to_lower(query);
  std::string best = "style";
  std::size_t best_score = 0;
  for (const auto& entry : domain_keywords()) {
    std::size_t score = 0;
    for (const auto& k : entry.keywords)
      if (q.find(to_lower(k)) != std::string::npos) ++score;
    // Strictly greater, so on a tie the domain listed first wins: "color chart" scores 1 for both
    // color and chart and yields color.
    if (score > best_score) {
      best_score = score;
      best = entry.domain;
    }
  }
  return best;
}

SearchResult error_result(std::string_view domain, std::string_view query, std::string_view message) {
  SearchResult r;
  r.domain = std::string(domain);
  r.query = std::string(query);
  r.error = std::string(message);
  return r;
}

SearchResult search_domain(const UiuxEngine& engine, std::string_view query, const std::optional<std::string>& domain,
                           std::size_t limit) {
  std::string chosen = domain ? *domain : detect_domain(query);
  // An unknown domain, or one whose table did not load, falls back to "style", so the result's
  // domain can differ from the one asked for.
  if (!engine.domains.contains(chosen)) chosen = "style";
  auto it = engine.domains.find(chosen);
  // Only possible when the "style" index itself is absent.
  if (it == engine.domains.end())
    return error_result(chosen, query, fmt::format(fmt::runtime(kUnknownDomain), chosen));
  SearchResult r;
  r.domain = chosen;
  r.query = std::string(query);
  r.file = it->second.table;
  r.results = bm25_search(it->second, query, limit);
  return r;
}

// Keeps the first of several rows with equal fields and preserves the order, so the best-ranked
// copy survives. The signature has the form "Keywords=a|Type=b".
std::vector<RowObject> dedup_rows(std::vector<RowObject> rows) {
  std::set<std::string> seen;
  std::vector<RowObject> out;
  for (auto& row : rows) {
    std::string signature;
    bool first = true;
    for (const auto& [k, v] : row) {  // the map is sorted by column name
      if (!first) signature.push_back('|');
      first = false;
      signature += k;
      signature.push_back('=');
      signature += v;
    }
    if (seen.insert(std::move(signature)).second) out.push_back(std::move(row));
  }
  return out;
}

// The limit applies before duplicates are removed, so a list can hold fewer rows than the limit
// even if more would match.
BeautifyResult beautify(const UiuxEngine& engine, std::string_view query, std::size_t limit) {
  auto rows_of = [&](const char* domain) {
    auto r = search_domain(engine, query, std::string(domain), limit);
    if (r.error) return std::vector<RowObject>{};
    return dedup_rows(std::move(r.results));
  };
  BeautifyResult b;
  b.style = rows_of("style");
  b.color = rows_of("color");
  b.typography = rows_of("typography");
  return b;
}

std::string available_stacks() {
  std::vector<std::string> names;
  for (const auto& s : stack_configs()) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The stack name must match exactly, including case. Unlike the domain search there is no
// fallback; the error lists the names to choose from.
SearchResult search_stack(const UiuxEngine& engine, std::string_view query, std::string_view stack, std::size_t limit) {
  auto it = engine.stacks.find(stack);
  if (it == engine.stacks.end())
    return error_result("stack", query, fmt::format(fmt::runtime(kUnknownStack), stack, available_stacks()));
  SearchResult r;
  r.domain = "stack";
  r.query = std::string(query);
  r.file = it->second.table;
  r.results = bm25_search(it->second, query, limit);
  r.stack = std::string(stack);
  return r;
}

std::string render_search_markdown(const SearchResult& result) {
  if (result.error) return fmt::format("Error: {}", *result.error);
  std::vector<std::string> lines;
  const bool is_stack = result.stack.has_value();
  lines.push_back(is_stack ? "## UI Lumora Stack Guidelines" : "## UI Lumora Search Results");
  lines.push_back(is_stack ? fmt::format("**Stack:** {} | **Query:** {}", *result.stack, result.query)
                           : fmt::format("**Domain:** {} | **Query:** {}", result.domain, result.query));
  // The trailing line break, together with the one added when joining, leaves a blank line before
  // the first result.
  lines.push_back(fmt::format("**Source:** {} | **Found:** {} results\n", result.file ? *result.file : std::string(),
                              result.count()));
  const std::vector<std::string>* columns = nullptr;
  // "stack" is not a configured domain, so its columns are picked separately. The column list also
  // fixes the order of the bullets, which the row map would give alphabetically.
  if (result.domain == "stack") columns = &stack_output_columns();
  else if (const auto* c = find_domain_config(result.domain)) columns = &c->output_columns;
  for (std::size_t i = 0; i < result.results.size(); ++i) {
    lines.push_back(fmt::format("### Result {}", i + 1));
    const auto& row = result.results[i];
    if (columns)
      for (const auto& c : *columns) {
        auto it = row.find(c);
        if (it == row.end()) continue;
        std::string_view v = it->second;
        // A value of exactly 300 bytes is shown whole; from 301 on it is shortened and marked with
        // "...".
        if (v.size() > kMarkdownValueMax) lines.push_back(fmt::format("- **{}:** {}...", c, text::utf8_prefix(v, kMarkdownValueMax)));
        else lines.push_back(fmt::format("- **{}:** {}", c, v));
      }
    lines.push_back("");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace tv::mcp::uiux
