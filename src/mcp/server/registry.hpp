// Tool handlers by route. The dispatch reads the route's argument record and hands it to the
// handler registered here; a route without a handler answers "not built yet" (-32603).
//
// A handler plugs in without touching the dispatch:
//
//   registry.set<NarvRequest>(route::kNarv, [](const ToolCallContext& ctx, const NarvRequest& r) -> ToolOutcome {
//     ...; return CallToolResult::success({Content::text_item("...")});
//   }, Runs::Long);
//
// `Runs::Long` marks handlers that may wait without limit (a desktop popup): the serving loop
// then gives each such call a thread of its own, so it never holds a pool worker.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <typeindex>

#include "mcp/types/tool/args.hpp"
#include "mcp/types/tool/tool.hpp"

namespace tv::mcp {

// The handler's view of one call.
struct ToolCallContext {
  std::string name;          // the tool name as the client sent it
  std::string project_root;  // the server's working folder, or "." (the skill tools use it)
};

// A handler either yields the tool result or the JSON-RPC error to answer with; a `ToolError`
// becomes one through `fail`.
using ToolOutcome = std::expected<CallToolResult, ErrorData>;
inline std::unexpected<ErrorData> fail(const ToolError& e) { return std::unexpected(e.to_error_data()); }

// Route names: one per handler. The record each route's handler takes is noted beside it.
namespace route {
inline constexpr std::string_view kNarv = "narv";          // NarvRequest
inline constexpr std::string_view kJi = "ji";              // JiyiRequest
inline constexpr std::string_view kSou = "sou";            // OstrelRequest
inline constexpr std::string_view kContext7 = "context7";  // Context7Request
inline constexpr std::string_view kTu = "tu";              // TuRequest
inline constexpr std::string_view kUiux = "uiux";          // json::Json: the raw arguments object; the handler picks the record by ctx.name
inline constexpr std::string_view kSkill = "skill";        // SkillRunRequest (skill_run and every skill_ tool)
inline constexpr std::string_view kEnhance = "enhance";    // EnhanceMcpRequest
}  // namespace route

enum class Runs { Short, Long };

class ToolRegistry {
 public:
  template <class Record>
  using Handler = std::function<ToolOutcome(const ToolCallContext&, const Record&)>;

  // Replaces any handler of the route.
  template <class Record>
  void set(std::string_view route_name, Handler<Record> handler, Runs runs = Runs::Short) {
    entries_.insert_or_assign(std::string(route_name), Entry{
        std::type_index(typeid(Record)), runs,
        [h = std::move(handler)](const ToolCallContext& ctx, const void* record) {
          return h(ctx, *static_cast<const Record*>(record));
        }});
  }

  bool has(std::string_view route_name) const { return entries_.contains(std::string(route_name)); }
  Runs runs(std::string_view route_name) const;

  // Runs the route's handler; without one, or with one registered for another record type,
  // answers -32603.
  template <class Record>
  ToolOutcome invoke(std::string_view route_name, const ToolCallContext& ctx, const Record& record) const {
    auto it = entries_.find(std::string(route_name));
    if (it == entries_.end()) return std::unexpected(not_built(route_name));
    if (it->second.record != std::type_index(typeid(Record))) return std::unexpected(wrong_record(route_name));
    return it->second.call(ctx, &record);
  }

  static ErrorData not_built(std::string_view route_name);

 private:
  static ErrorData wrong_record(std::string_view route_name);
  struct Entry {
    std::type_index record;
    Runs runs;
    std::function<ToolOutcome(const ToolCallContext&, const void*)> call;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tv::mcp
