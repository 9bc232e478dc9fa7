/*
 * Holds the JSON descriptions of the tools' argument records. Each record() builds one static
 * table on its first call and returns the same object afterwards; a table pairs a key with the
 * member that receives its value and says whether the key is required. read_arguments in the
 * header is the way in: it names the record type, and the JSON reader works from that type's
 * description. A member that is missing from its table is not filled from the call, so a new
 * member needs an entry here too.
 */
#include "mcp/types/tool/args.hpp"

namespace tv::mcp {

using json::field;
using json::field_with;
using json::required;

// Passed as a function to the category entry of JiyiRequest and also used as that member's
// initialiser, so a record built in code and one read from a call without a category both hold
// "context".
std::string default_category() { return "context"; }

const json::RecordDesc<NarvRequest>& NarvRequest::record() {
  // message is the one required key. is_markdown carries its default, true, as a third argument;
  // the member initialiser in the header holds the same value, and the two must change together.
  // PopupRequest differs in marking is_markdown as required, so a popup request has to state it.
  static const json::RecordDesc<NarvRequest> d{"struct NarvRequest", {
      required("message", &NarvRequest::message),
      field("predefined_options", &NarvRequest::predefined_options),
      field("is_markdown", &NarvRequest::is_markdown, true),
      field("project_root_path", &NarvRequest::project_root_path),
      field("uiux_intent", &NarvRequest::uiux_intent),
      field("uiux_context_policy", &NarvRequest::uiux_context_policy),
      field("uiux_reason", &NarvRequest::uiux_reason),
  }};
  return d;
}

const json::RecordDesc<MemoryConfigRequest>& MemoryConfigRequest::record() {
  // No key is required, and this is the one table here that sets the array_needs_all flag; keep it
  // when adding a key.
  static const json::RecordDesc<MemoryConfigRequest> d{"struct MemoryConfigRequest", {
      field("similarity_threshold", &MemoryConfigRequest::similarity_threshold),
      field("dedup_on_startup", &MemoryConfigRequest::dedup_on_startup),
      field("enable_dedup", &MemoryConfigRequest::enable_dedup),
  }, /*array_needs_all=*/true};
  return d;
}

const json::RecordDesc<JiyiRequest>& JiyiRequest::record() {
  // action and project_path are required whatever the action is. content and memory_id are not, so
  // a handler whose action depends on one of them has to check for it itself. config nests a whole
  // MemoryConfigRequest, read through that type's own description.
  static const json::RecordDesc<JiyiRequest> d{"struct JiyiRequest", {
      required("action", &JiyiRequest::action),
      required("project_path", &JiyiRequest::project_path),
      field("content", &JiyiRequest::content),
      field_with("category", &JiyiRequest::category, default_category),
      field("config", &JiyiRequest::config),
      field("memory_id", &JiyiRequest::memory_id),
  }};
  return d;
}

const json::RecordDesc<OstrelRequest>& OstrelRequest::record() {
  static const json::RecordDesc<OstrelRequest> d{"struct OstrelRequest", {
      required("project_root_path", &OstrelRequest::project_root_path),
      required("query", &OstrelRequest::query),
  }};
  return d;
}

const json::RecordDesc<Context7Request>& Context7Request::record() {
  // A call may name just the library; topic, version and page then stay unset.
  static const json::RecordDesc<Context7Request> d{"struct Context7Request", {
      required("library", &Context7Request::library),
      field("topic", &Context7Request::topic),
      field("version", &Context7Request::version),
      field("page", &Context7Request::page),
  }};
  return d;
}

const json::RecordDesc<TuRequest>& TuRequest::record() {
  // Nothing is required, so a call with an empty arguments object still yields a record, with its
  // four members unset.
  static const json::RecordDesc<TuRequest> d{"struct TuRequest", {
      field("query", &TuRequest::query),
      field("style", &TuRequest::style),
      field("save_path", &TuRequest::save_path),
      field("project_root", &TuRequest::project_root),
  }};
  return d;
}

const json::RecordDesc<EnhanceMcpRequest>& EnhanceMcpRequest::record() {
  static const json::RecordDesc<EnhanceMcpRequest> d{"struct EnhanceMcpRequest", {
      required("prompt", &EnhanceMcpRequest::prompt),
      field("project_root_path", &EnhanceMcpRequest::project_root_path),
      field("include_history", &EnhanceMcpRequest::include_history),
      field("selected_history_ids", &EnhanceMcpRequest::selected_history_ids),
  }};
  return d;
}

const json::RecordDesc<UiuxSearchRequest>& UiuxSearchRequest::record() {
  // output_format, lang and mode are enums, matched by the word lists of the EnumVariants
  // specialisations in the header.
  static const json::RecordDesc<UiuxSearchRequest> d{"struct UiuxSearchRequest", {
      required("query", &UiuxSearchRequest::query),
      field("domain", &UiuxSearchRequest::domain),
      field("max_results", &UiuxSearchRequest::max_results),
      field("output_format", &UiuxSearchRequest::output_format),
      field("lang", &UiuxSearchRequest::lang),
      field("mode", &UiuxSearchRequest::mode),
  }};
  return d;
}

const json::RecordDesc<UiuxStackRequest>& UiuxStackRequest::record() {
  // Unlike the plain search, this one marks stack as required beside query, and it takes neither a
  // domain nor a mode.
  static const json::RecordDesc<UiuxStackRequest> d{"struct UiuxStackRequest", {
      required("query", &UiuxStackRequest::query),
      required("stack", &UiuxStackRequest::stack),
      field("max_results", &UiuxStackRequest::max_results),
      field("output_format", &UiuxStackRequest::output_format),
      field("lang", &UiuxStackRequest::lang),
  }};
  return d;
}

const json::RecordDesc<UiuxDesignSystemRequest>& UiuxDesignSystemRequest::record() {
  // format and output_format are separate keys: the first is free text, the second one of the
  // OutputFormat words.
  static const json::RecordDesc<UiuxDesignSystemRequest> d{"struct UiuxDesignSystemRequest", {
      required("query", &UiuxDesignSystemRequest::query),
      field("project_name", &UiuxDesignSystemRequest::project_name),
      field("format", &UiuxDesignSystemRequest::format),
      field("persist", &UiuxDesignSystemRequest::persist),
      field("page", &UiuxDesignSystemRequest::page),
      field("output_dir", &UiuxDesignSystemRequest::output_dir),
      field("output_format", &UiuxDesignSystemRequest::output_format),
      field("lang", &UiuxDesignSystemRequest::lang),
      field("mode", &UiuxDesignSystemRequest::mode),
  }};
  return d;
}

const json::RecordDesc<UiuxSuggestRequest>& UiuxSuggestRequest::record() {
  static const json::RecordDesc<UiuxSuggestRequest> d{"struct UiuxSuggestRequest", {
      required("text", &UiuxSuggestRequest::text),
      field("output_format", &UiuxSuggestRequest::output_format),
      field("lang", &UiuxSuggestRequest::lang),
  }};
  return d;
}

const json::RecordDesc<SkillRunRequest>& SkillRunRequest::record() {
  // skill_name is plain like the rest, so the handler must cope with a call that names no skill.
  static const json::RecordDesc<SkillRunRequest> d{"struct SkillRunRequest", {
      field("skill_name", &SkillRunRequest::skill_name),
      field("action", &SkillRunRequest::action),
      field("query", &SkillRunRequest::query),
      field("args", &SkillRunRequest::args),
  }};
  return d;
}

}  // namespace tv::mcp
