/*
 * Resolves the per-call settings, runs the engine and wraps the outcome in one JSON envelope. Each
 * handler first settles language, output format and, where it applies, the row limit, with the
 * request winning over the defaults; it then fills data and ends in write_envelope. A failed
 * search or a disabled beautify mode is still a successful tool result, with the problem listed in
 * errors. Only a failed design-system generation or a failed envelope becomes an ErrorData. The
 * overloads at the end supply the shared engine; the others take it as a parameter.
 */
#include "mcp/tools/uiux/tools/tools.hpp"
#include "utils/text/text.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace tv::mcp::uiux {
namespace {

// Text output does not replace the JSON envelope; it only makes the handlers add a legacy_text
// member to data.
bool text_output(const std::optional<OutputFormat>& requested, const UiuxDefaults& d) {
  return (requested ? *requested : d.output_format) == OutputFormat::Text;
}

UiuxLang lang_of(const std::optional<UiuxLang>& requested, const UiuxDefaults& d) { return requested ? *requested : d.lang; }

// The result is at least 1 and at most the cap. With a cap of 10, a request for 50 gives 10, a
// request for 0 gives 1 and no request gives 3; with a cap of 2, no request gives 2.
std::size_t row_limit(const std::optional<std::uint32_t>& max_results, const UiuxDefaults& d) {
  const std::uint32_t m = max_results ? std::max<std::uint32_t>(*max_results, 1) : 3;
  return std::min(std::max<std::uint32_t>(d.max_results_cap, 1), m);
}


}  // namespace

// Settings that could not be loaded are not an error here: the member initializers of UiuxDefaults
// then apply unchanged.
UiuxDefaults defaults_from(const std::expected<config::AppConfig, std::string>& loaded) {
  UiuxDefaults d;
  if (!loaded) return d;
  const auto& m = loaded->mcp_config;
  // Only "en" changes the language, after trimming and lowercasing, so " EN " counts too. Any
  // other value quietly keeps Chinese, and the output format below treats everything but "text"
  // the same way.
  if (m.uiux_default_lang && to_lower(trim_ws(*m.uiux_default_lang)) == "en") d.lang = UiuxLang::En;
  if (m.uiux_output_format && to_lower(trim_ws(*m.uiux_output_format)) == "text") d.output_format = OutputFormat::Text;
  // A configured 0 becomes 1, which keeps the cap's lower bound; a missing value gives 10.
  d.max_results_cap = m.uiux_max_results_cap ? std::max<std::uint32_t>(*m.uiux_max_results_cap, 1) : 10;
  // Beautify is off only when the setting is present and false; a missing setting leaves it on.
  d.beautify_enabled = !(m.uiux_beautify_enabled && !*m.uiux_beautify_enabled);
  return d;
}

// The loaded configuration is a temporary that lives until defaults_from returns. That is enough,
// because UiuxDefaults holds plain values and no views into it.
UiuxDefaults load_uiux_defaults() { return defaults_from(config::load_standalone_config()); }

std::string localized_text(UiuxLang lang, std::string_view zh, std::string_view en) {
  return std::string(lang == UiuxLang::En ? en : zh);
}

// Only the prefix is localized; the message is inserted in whatever language it came.
std::string error_summary(UiuxLang lang, std::string_view message) {
  return lang == UiuxLang::En ? fmt::format("Error: {}", message) : fmt::format("发生错误: {}", message);
}

std::string beautify_summary(UiuxLang lang) {
  return localized_text(lang, "已生成 UI 美化建议。", "UI beautify suggestions generated.");
}

// Takes data by value so that callers can move a large result in. The result is marked as a
// success even when errors is not empty, so a client has to look at errors to notice a failed
// search.
ToolAnswer write_envelope(std::string_view tool, UiuxLang lang, json::OrderedJson data, std::string_view text,
                          const std::vector<UiuxError>& errors) {
  try {
    json::OrderedJson meta = json::OrderedJson::object();
    meta["tool"] = tool;
    meta["lang"] = lang == UiuxLang::En ? "en" : "zh";
    // The key is written with null instead of being left out, so meta has the same four keys in
    // every answer.
    meta["request_id"] = nullptr;
    meta["version"] = "v1";
    json::OrderedJson errs = json::OrderedJson::array();
    for (const auto& e : errors) errs.push_back(json::OrderedJson{{"code", e.code}, {"message", e.message}});
    json::OrderedJson envelope = json::OrderedJson::object();
    envelope["meta"] = std::move(meta);
    envelope["data"] = std::move(data);
    envelope["text"] = text;
    envelope["errors"] = std::move(errs);
    return CallToolResult::success({Content::text_item(json::to_pretty(envelope))});
  } catch (const std::exception& e) {
    // Building the envelope and serializing it share one try, so an exception from either becomes
    // an internal error and does not leave the function.
    return std::unexpected(ErrorData::internal_error(fmt::format(fmt::runtime(kJsonFailed), e.what())));
  }
}

// Fixes the tool name, so both modes of the design-system handler report the same meta.tool.
ToolAnswer build_design_system_response(UiuxLang lang, json::OrderedJson data, std::string_view text,
                                        const std::vector<UiuxError>& errors) {
  return write_envelope("uiux_design_system", lang, std::move(data), text, errors);
}

ToolAnswer handle_uiux_search(const UiuxEngine& engine, const UiuxSearchRequest& request, const UiuxDefaults& defaults) {
  const UiuxLang lang = lang_of(request.lang, defaults);
  const bool text = text_output(request.output_format, defaults);
  const std::size_t limit = row_limit(request.max_results, defaults);
  json::OrderedJson data = json::OrderedJson::object();
  // An empty optional never equals a value, so an absent mode falls through to the search below,
  // as does every mode other than Beautify.
  if (request.mode == UiuxMode::Beautify) {
    data["mode"] = "beautify";
    // Checked before any engine work. The data then holds only the mode, and the message appears
    // both in text and in errors.
    if (!defaults.beautify_enabled)
      return write_envelope("uiux_search", lang, std::move(data), error_summary(lang, kBeautifyDisabled),
                            {{"beautify_disabled", std::string(kBeautifyDisabled)}});
    data["beautify"] = beautify(engine, request.query, limit).to_json();
    return write_envelope("uiux_search", lang, std::move(data), beautify_summary(lang), {});
  }
  // The domain is passed on as an optional, so an absent one is left for search_domain to deal
  // with.
  const SearchResult result = search_domain(engine, request.query, request.domain, limit);
  data["mode"] = "search";
  data["result"] = result.to_json();
  if (text) data["legacy_text"] = render_search_markdown(result);
  // Tested only after data is filled, so a failed search still returns its result object, and its
  // legacy_text if asked for, beside the error.
  if (result.error)
    return write_envelope("uiux_search", lang, std::move(data), error_summary(lang, *result.error),
                          {{"search_error", *result.error}});
  // Uses the domain from the result, because the request may not have named one.
  const std::string summary =
      lang == UiuxLang::En ? fmt::format("Search completed. Domain: {}. Results: {}.", result.domain, result.count())
                           : fmt::format("已获取检索结果，领域：{}，共 {} 条。", result.domain, result.count());
  return write_envelope("uiux_search", lang, std::move(data), summary, {});
}

ToolAnswer handle_uiux_stack(const UiuxEngine& engine, const UiuxStackRequest& request, const UiuxDefaults& defaults) {
  const UiuxLang lang = lang_of(request.lang, defaults);
  const bool text = text_output(request.output_format, defaults);
  const SearchResult result = search_stack(engine, request.query, request.stack, row_limit(request.max_results, defaults));
  json::OrderedJson data = json::OrderedJson::object();
  data["result"] = result.to_json();
  if (text) data["legacy_text"] = render_search_markdown(result);
  if (result.error)
    return write_envelope("uiux_stack", lang, std::move(data), error_summary(lang, *result.error),
                          {{"stack_error", *result.error}});
  // Echoes the stack as the caller wrote it, unlike the search summary, which takes its domain
  // from the result.
  const std::string summary = lang == UiuxLang::En
                                  ? fmt::format("Stack guidelines: {}. Results: {}.", request.stack, result.count())
                                  : fmt::format("已获取栈指南：{}，共 {} 条。", request.stack, result.count());
  return write_envelope("uiux_stack", lang, std::move(data), summary, {});
}

ToolAnswer handle_uiux_suggest(const UiuxEngine& engine, const UiuxSuggestRequest& request, const UiuxDefaults& defaults) {
  const UiuxLang lang = lang_of(request.lang, defaults);
  const bool text = text_output(request.output_format, defaults);
  std::set<std::string> matched;  // distinct, in byte order
  // tokenize lowercases the text and drops pieces of one or two bytes, so "UI" can never match. If
  // the vocabulary holds landing and page, "Landing page, landing PAGE!" yields four tokens but
  // two matches.
  for (auto& t : tokenize(request.text))
    if (engine.vocabulary.contains(t)) matched.insert(std::move(t));
  const std::vector<std::string> words(matched.begin(), matched.end());
  const std::string summary =
      words.empty() ? localized_text(lang, "暂无明显 UI/UX 需求。", "No strong UI/UX signal detected.")
      : lang == UiuxLang::En ? fmt::format("UI/UX tool suggested. Matched keywords: {}.", text::join(words, ", "))
                             : fmt::format("建议使用 UI/UX 工具，匹配关键词：{}。", text::join(words, ", "));
  json::OrderedJson keywords = json::OrderedJson::array();
  for (const auto& w : words) keywords.push_back(w);
  json::OrderedJson result = json::OrderedJson::object();
  // A single match is enough to suggest the tool, and the score is the number of distinct matched
  // words, not of occurrences.
  result["should_suggest"] = !words.empty();
  result["score"] = words.size();
  result["matched_keywords"] = std::move(keywords);
  json::OrderedJson data = json::OrderedJson::object();
  data["result"] = std::move(result);
  if (text) data["legacy_text"] = summary;
  return write_envelope("uiux_suggest", lang, std::move(data), summary, {});
}

// env matters only when a design system is generated; the beautify branch returns without touching
// it.
ToolAnswer handle_uiux_design_system(const UiuxEngine& engine, const UiuxDesignSystemRequest& request,
                                     const UiuxDefaults& defaults, const DesignSystemEnv& env) {
  const UiuxLang lang = lang_of(request.lang, defaults);
  const bool text = text_output(request.output_format, defaults);
  json::OrderedJson data = json::OrderedJson::object();
  if (request.mode == UiuxMode::Beautify) {
    data["mode"] = "beautify";
    if (!defaults.beautify_enabled)
      return build_design_system_response(lang, std::move(data), error_summary(lang, kBeautifyDisabled),
                                          {{"beautify_disabled", std::string(kBeautifyDisabled)}});
    // This request has no max_results, so the limit comes from the cap alone, held between 1 and
    // 3: a cap of 10 gives 3 and a cap of 2 gives 2.
    const std::size_t limit = std::min<std::uint32_t>(std::max<std::uint32_t>(defaults.max_results_cap, 1), 3);
    data["beautify"] = beautify(engine, request.query, limit).to_json();
    return build_design_system_response(lang, std::move(data), beautify_summary(lang), {});
  }
  DesignSystemOptions options;
  options.query = request.query;
  options.project_name = request.project_name;
  options.format = request.format;
  // Persisting has to be asked for: an absent flag counts as false.
  options.persist = request.persist.value_or(false);
  options.page = request.page;
  options.output_dir = request.output_dir;
  options.clock = env.clock;
  options.working_dir = env.working_dir;
  auto generated = generate_design_system(engine, options);
  // Unlike a search error, a failed generation leaves no envelope: the caller gets an internal
  // error with the generator's text.
  if (!generated) return std::unexpected(ErrorData::internal_error(generated.error()));
  data["mode"] = "design_system";
  data["design_system"] = generated->design_system.to_json();
  // The key is present only when the generator reports something persisted, and the same test
  // picks the wording of the summary.
  if (generated->persisted) data["persisted"] = generated->persisted->to_json();
  if (text) data["legacy_text"] = generated->text;
  const std::string& name = generated->design_system.project_name;
  const std::string summary =
      generated->persisted
          ? (lang == UiuxLang::En ? fmt::format("Design system generated and persisted: {}.", name)
                                  : fmt::format("已生成并写入设计系统：{}。", name))
          : (lang == UiuxLang::En ? fmt::format("Design system recommendations generated: {}.", name)
                                  : fmt::format("已生成设计系统建议：{}。", name));
  return build_design_system_response(lang, std::move(data), summary, {});
}

ToolAnswer handle_uiux_search(const UiuxSearchRequest& request, const UiuxDefaults& defaults) {
  return handle_uiux_search(uiux_engine(), request, defaults);
}
ToolAnswer handle_uiux_stack(const UiuxStackRequest& request, const UiuxDefaults& defaults) {
  return handle_uiux_stack(uiux_engine(), request, defaults);
}
ToolAnswer handle_uiux_suggest(const UiuxSuggestRequest& request, const UiuxDefaults& defaults) {
  return handle_uiux_suggest(uiux_engine(), request, defaults);
}
// Leaves env to its default argument in tools.hpp: the local clock and no working directory.
ToolAnswer handle_uiux_design_system(const UiuxDesignSystemRequest& request, const UiuxDefaults& defaults) {
  return handle_uiux_design_system(uiux_engine(), request, defaults);
}

}  // namespace tv::mcp::uiux
