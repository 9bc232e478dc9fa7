/*
 * Runs the settings page's memory commands against one project's store. A command opens the store
 * through `open_store`, works on the manager it gets and answers with a DTO encoded as JSON, with
 * null, or with an error text filled from a pattern in the header. The `record()` functions hold
 * the JSON keys the page sees, apart from the store's own types. `serve_memory_commands` ties the
 * functions to the command table and takes the project path from `projectPath`.
 */
#include "pendra/features/memory/memory.hpp"

#include <fmt/format.h>

#include "mcp/tools/memory/memory.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"
#include "utils/logger/logger.hpp"
#include "utils/time/time.hpp"

namespace tv::pendra::memory {

namespace store = mcp::tools::memory;

namespace {

// `fmt::runtime` is needed because the pattern is a parameter and cannot be checked at compile
// time. The pattern may hold one `{}` at most, since a second would throw for lack of a value.
// Braces inside `value` are copied as they stand: "a{b}" comes out as "a{b}".
std::string fill(std::string_view pattern, std::string_view value) { return fmt::format(fmt::runtime(pattern), value); }

// The single place where a failed open gets its page text, so the callers pass the error on as it
// is. The returned manager is owned by the caller and ends with the command's scope.
std::expected<store::MemoryManager, std::string> open_store(std::string_view project_path) {
  auto m = store::MemoryManager::open(project_path);
  if (!m) return std::unexpected(fill(kOpenFailed, m.error()));
  return m;
}

}  // namespace

const json::RecordDesc<MemoryEntryDto>& MemoryEntryDto::record() {
  using T = MemoryEntryDto;
  // Built once, on the first call, and shared from then on; initialisation of a local static is
  // thread-safe. The same holds for the other descriptions below.
  static const json::RecordDesc<T> d{"struct MemoryEntryDto",
                                     {json::required("id", &T::id), json::required("content", &T::content),
                                      json::required("category", &T::category),
                                      json::required("created_at", &T::created_at)}};
  return d;
}

const json::RecordDesc<MemoryStatsDto>& MemoryStatsDto::record() {
  using T = MemoryStatsDto;
  static const json::RecordDesc<T> d{"struct MemoryStatsDto",
                                     {json::required("total", &T::total), json::required("rules", &T::rules),
                                      json::required("preferences", &T::preferences),
                                      json::required("patterns", &T::patterns),
                                      json::required("contexts", &T::contexts)}};
  return d;
}

// Used in both directions: it encodes the answer of `get_memory_config` and decodes the `config`
// argument of `save_memory_config`. Renaming a key therefore changes what the page reads and what
// it must send.
const json::RecordDesc<MemoryConfigDto>& MemoryConfigDto::record() {
  using T = MemoryConfigDto;
  static const json::RecordDesc<T> d{"struct MemoryConfigDto",
                                     {json::required("similarity_threshold", &T::similarity_threshold),
                                      json::required("dedup_on_startup", &T::dedup_on_startup),
                                      json::required("enable_dedup", &T::enable_dedup)}};
  return d;
}

// The two matched fields are optional because there may be no match to name; the remaining three
// are declared as required.
const json::RecordDesc<SimilarityPreviewDto>& SimilarityPreviewDto::record() {
  using T = SimilarityPreviewDto;
  static const json::RecordDesc<T> d{"struct SimilarityPreviewDto",
                                     {json::required("is_duplicate", &T::is_duplicate),
                                      json::required("similarity", &T::similarity),
                                      json::field("matched_id", &T::matched_id),
                                      json::field("matched_content", &T::matched_content),
                                      json::required("threshold", &T::threshold)}};
  return d;
}

const json::RecordDesc<DedupResultDto>& DedupResultDto::record() {
  using T = DedupResultDto;
  static const json::RecordDesc<T> d{"struct DedupResultDto",
                                     {json::required("original_count", &T::original_count),
                                      json::required("removed_count", &T::removed_count),
                                      json::required("remaining_count", &T::remaining_count),
                                      json::required("removed_ids", &T::removed_ids)}};
  return d;
}

// Doubled braces print as single ones. The threshold goes through the JSON number formatter
// instead of fmt's own, while the flags print as true or false.
std::string debug_form(const MemoryConfigDto& c) {
  return fmt::format("MemoryConfigDto {{ similarity_threshold: {}, dedup_on_startup: {}, enable_dedup: {} }}",
                     json::format_double(c.similarity_threshold), c.dedup_on_startup, c.enable_dedup);
}

// Entries keep the order of the store. `out` starts as an array, so an empty store answers [] and
// not null.
Result get_memory_list(std::string_view project_path) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  json::Json out = json::Json::array();
  for (const auto& e : m->store.entries)
    out.push_back(ui::detail::to_json(MemoryEntryDto{e.id, e.content, std::string(store::category_label(e.category)),
                                         time::to_rfc3339(e.created_at, false)}));
  return out;
}

// The total is taken from the entry list and not summed from the counters. Two rules and one
// context give total 3, rules 2, contexts 1 and zero for the others.
Result get_memory_stats(std::string_view project_path) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  MemoryStatsDto stats;
  stats.total = m->store.entries.size();
  for (const auto& e : m->store.entries) {
    // There is no default case, so a category added to the enum needs a case and a counter here;
    // without them its entries would show up in the total alone.
    switch (e.category) {
      case store::MemoryCategory::Rule: ++stats.rules; break;
      case store::MemoryCategory::Preference: ++stats.preferences; break;
      case store::MemoryCategory::Pattern: ++stats.patterns; break;
      case store::MemoryCategory::Context: ++stats.contexts; break;
    }
  }
  return ui::detail::to_json(stats);
}

Result get_memory_config(std::string_view project_path) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  const auto& c = m->store.config;
  return ui::detail::to_json(MemoryConfigDto{c.similarity_threshold, c.dedup_on_startup, c.enable_dedup});
}

Result save_memory_config(std::string_view project_path, const MemoryConfigDto& config) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  // The threshold is brought into the saved range before it is stored: 0.3 becomes 0.5 and 0.99
  // becomes 0.95. The assignment replaces the whole config, so both flags are overwritten too.
  m->store.config = {store::clamp_threshold(config.similarity_threshold, kMinThreshold, kMaxThreshold),
                     config.dedup_on_startup, config.enable_dedup};
  if (auto saved = m->save_store(); !saved) return std::unexpected(fill(kSaveFailed, saved.error()));
  // Logs the settings as the page sent them. A submitted 0.3 appears as 0.3 here although 0.5 was
  // stored.
  TV_INFO(kTarget, fmt::runtime(kConfigSavedLog), debug_form(config));
  return nullptr;
}

// Compares the text with the stored entries and reports the closest match; the text itself is not
// added to the store.
Result preview_similarity(std::string_view project_path, std::string_view content) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  const double stored = m->store.config.similarity_threshold;
  // The comparison uses the clamped threshold, while the answer carries `stored`. For a stored
  // value outside the clamp's range, `is_duplicate` can therefore disagree with a comparison of
  // the two reported numbers.
  auto match = store::find_most_similar(content, m->store.entries, store::clamp_threshold(stored));
  return ui::detail::to_json(SimilarityPreviewDto{match.is_duplicate, match.similarity, std::move(match.matched_id),
                                      std::move(match.matched_content), stored});
}

// Starts the run on request without looking at the `enable_dedup` setting here. The counts and
// removed ids come from this run, so entries dropped while the store was being opened are not part
// of them.
Result deduplicate_memories(std::string_view project_path) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  auto result = m->deduplicate_store();
  if (!result) return std::unexpected(fill(kDedupFailed, result.error()));
  return ui::detail::to_json(DedupResultDto{result->original_count, result->removed_count, result->remaining_count,
                                std::move(result->removed_ids)});
}

Result delete_memory(std::string_view project_path, std::string_view memory_id) {
  auto m = open_store(project_path);
  if (!m) return std::unexpected(m.error());
  // The result has two layers: an outer error means the deletion failed, and an empty inner value
  // means no entry had this id. Both must be ruled out before `**removed` may be read.
  auto removed = m->delete_memory_entry(memory_id);
  if (!removed) return std::unexpected(fill(kDeleteFailed, removed.error()));
  // An unknown id is an error and not a silent success, so deleting the same id twice fails the
  // second time.
  if (!*removed) return std::unexpected(fill(kNotFound, memory_id));
  TV_INFO(kTarget, fmt::runtime(kDeletedLog), memory_id, **removed);
  return nullptr;
}

void serve_memory_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  // The path text lives until the end of the call it is passed to, which is long enough for the
  // string_view parameters.
  auto project = [](Invocation& c) { return c.args.text("projectPath"); };
  reg.serve("get_memory_list", [project](Invocation& c) -> CommandResult { return get_memory_list(project(c)); });
  reg.serve("get_memory_stats", [project](Invocation& c) -> CommandResult { return get_memory_stats(project(c)); });
  reg.serve("get_memory_config", [project](Invocation& c) -> CommandResult { return get_memory_config(project(c)); });
  // Has to name the same key and type as the `args.record` call below.
  reg.check_record("save_memory_config", "config", app::record_check<MemoryConfigDto>());
  reg.serve("save_memory_config", [project](Invocation& c) -> CommandResult {
    auto config = c.args.record<MemoryConfigDto>("config");
    if (!config) return std::unexpected(config.error());
    return save_memory_config(project(c), *config);
  });
  reg.serve("preview_similarity", [project](Invocation& c) -> CommandResult {
    return preview_similarity(project(c), c.args.text("content"));
  });
  reg.serve("deduplicate_memories",
            [project](Invocation& c) -> CommandResult { return deduplicate_memories(project(c)); });
  reg.serve("delete_memory", [project](Invocation& c) -> CommandResult {
    return delete_memory(project(c), c.args.text("memoryId"));
  });
}

}  // namespace tv::pendra::memory
