// The argument records of the tools: one record per tool, read from the call's arguments object
// by the dispatch before any handler runs. Keys unknown to a record are skipped; a value of the
// wrong kind fails with the reader's text ("invalid type: null, expected a boolean").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/record.hpp"

namespace tv::mcp {

// The enumerators of these three types are tied to their JSON words by the EnumVariants lists at
// the end of the header. A new enumerator needs a pair there and a larger array size.
enum class OutputFormat { Json, Text };
enum class UiuxLang { Zh, En };
enum class UiuxMode { Search, Beautify, DesignSystem };

struct NarvRequest {
  std::string message;
  // A plain vector, so a missing list and an empty one look the same to the handler.
  std::vector<std::string> predefined_options;
  // Repeats the default given in record(); this copy serves records built directly in code.
  bool is_markdown = true;
  std::optional<std::string> project_root_path;
  std::optional<std::string> uiux_intent;
  std::optional<std::string> uiux_context_policy;
  std::optional<std::string> uiux_reason;
  static const json::RecordDesc<NarvRequest>& record();
};

// Each setting is optional so that "not given" stays apart from a real value: an absent
// enable_dedup is not the same as false, nor an absent similarity_threshold the same as 0.
struct MemoryConfigRequest {
  std::optional<double> similarity_threshold;
  std::optional<bool> dedup_on_startup;
  std::optional<bool> enable_dedup;
  static const json::RecordDesc<MemoryConfigRequest>& record();
};

std::string default_category();  // "context"

struct JiyiRequest {
  std::string action;
  std::string project_path;
  // Empty when the call gives no content, so a handler cannot tell a missing content from an empty
  // one; memory_id, being optional, does keep the two apart.
  std::string content;
  std::string category = default_category();
  // Unset when the call carries no config; when set, its own members may still be unset one by
  // one.
  std::optional<MemoryConfigRequest> config;
  std::optional<std::string> memory_id;
  static const json::RecordDesc<JiyiRequest>& record();
};

struct OstrelRequest {
  std::string project_root_path;
  std::string query;
  static const json::RecordDesc<OstrelRequest>& record();
};

struct Context7Request {
  std::string library;
  std::optional<std::string> topic;
  std::optional<std::string> version;
  std::optional<std::uint32_t> page;  // bounds are the handler's business
  static const json::RecordDesc<Context7Request>& record();
};

struct TuRequest {
  std::optional<std::string> query;
  std::optional<std::string> style;
  std::optional<std::string> save_path;
  std::optional<std::string> project_root;
  static const json::RecordDesc<TuRequest>& record();
};

struct EnhanceMcpRequest {
  std::string prompt;
  std::optional<std::string> project_root_path;
  std::optional<bool> include_history;
  // Optional around the vector, unlike predefined_options above: no list at all and an empty list
  // are two different inputs here.
  std::optional<std::vector<std::string>> selected_history_ids;
  static const json::RecordDesc<EnhanceMcpRequest>& record();
};

struct UiuxSearchRequest {
  std::string query;
  std::optional<std::string> domain;
  // Unset means that the caller named no limit; choosing one is left to the code that uses the
  // record.
  std::optional<std::uint32_t> max_results;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  std::optional<UiuxMode> mode;
  static const json::RecordDesc<UiuxSearchRequest>& record();
};

struct UiuxStackRequest {
  std::string query;
  std::string stack;
  std::optional<std::uint32_t> max_results;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  static const json::RecordDesc<UiuxStackRequest>& record();
};

struct UiuxDesignSystemRequest {
  std::string query;
  std::optional<std::string> project_name;
  std::optional<std::string> format;
  // Has three states: true, false and not given.
  std::optional<bool> persist;
  std::optional<std::string> page;
  std::optional<std::string> output_dir;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  std::optional<UiuxMode> mode;
  static const json::RecordDesc<UiuxDesignSystemRequest>& record();
};

struct UiuxSuggestRequest {
  std::string text;
  std::optional<OutputFormat> output_format;
  std::optional<UiuxLang> lang;
  static const json::RecordDesc<UiuxSuggestRequest>& record();
};

struct SkillRunRequest {
  std::optional<std::string> skill_name;
  std::optional<std::string> action;
  std::optional<std::string> query;
  // As with selected_history_ids, a missing list differs from an empty one.
  std::optional<std::vector<std::string>> args;
  static const json::RecordDesc<SkillRunRequest>& record();
};

// Reads one record from a tool call's arguments object; the error is the reader's text.
template <class R>
std::expected<R, std::string> read_arguments(const json::Json& arguments) {
  // R must be a type the JSON reader knows, such as the structs above with their static record().
  // A failure comes back as the error value, so a caller has to test the result before using the
  // record.
  return json::read_value<R>(arguments);
}

}  // namespace tv::mcp

namespace tv::json {
// The specialisations live in tv::json because the primary template belongs to that namespace.
// They must be visible wherever a record with such a member is read, which is why they sit in the
// header beside the enums.
template <>
struct EnumVariants<mcp::OutputFormat> {
  static constexpr std::array<std::pair<std::string_view, mcp::OutputFormat>, 2> list{
      {{"json", mcp::OutputFormat::Json}, {"text", mcp::OutputFormat::Text}}};
};
template <>
struct EnumVariants<mcp::UiuxLang> {
  static constexpr std::array<std::pair<std::string_view, mcp::UiuxLang>, 2> list{
      {{"zh", mcp::UiuxLang::Zh}, {"en", mcp::UiuxLang::En}}};
};
template <>
struct EnumVariants<mcp::UiuxMode> {
  // The word is "design_system", with an underscore, although the enumerator is DesignSystem; the
  // pairs are written by hand, so the two spellings need not follow from each other.
  static constexpr std::array<std::pair<std::string_view, mcp::UiuxMode>, 3> list{
      {{"search", mcp::UiuxMode::Search}, {"beautify", mcp::UiuxMode::Beautify}, {"design_system", mcp::UiuxMode::DesignSystem}}};
};
}  // namespace tv::json
