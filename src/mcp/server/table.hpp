// The tool table: what the server knows of each tool it serves.
//
// An entry declares the tool (its name, or the prefix of the names it answers; its switch in
// `mcp_config.tools`; the text of a call while switched off; its definitions; whether a call may
// wait without limit) and binds its handler together with the argument record the handler takes.
// `bind_tool<Record>` reads the arguments into that record before the handler runs, so a handler
// can never be handed another record, and every tool reads its arguments the same way.
//
// A tool lives in its own folder under src/mcp/tools/<tool>/: its record, its definition and a
// function returning its entry, e.g.
//
//   ToolEntry sou_entry() {
//     return bind_tool<OstrelRequest>({.name = "sou", .switch_key = config::tool_switch::kSou,
//                                      .disabled_text = kSouDisabled, .definitions = {sou_tool()},
//                                      .runs = Runs::Long},
//                                     [](const ToolCallContext&, const OstrelRequest& r) -> ToolOutcome { ... });
//   }
//
// and Tervane serves it once that function is one line of `tervane_tools()` (src/tervane/tools.cpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "mcp/server/tool.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kUnknownTool = "未知的工具: {}";
inline constexpr std::string_view kArgumentsFailed = "参数解析失败: {}";

// The handler's view of one call.
struct ToolCallContext {
  std::string name;          // the tool name as the client sent it
  std::string project_root;  // the server's working folder, or "."
};

// A handler either yields the tool result or the JSON-RPC error to answer with; a `ToolError`
// becomes one through `fail`.
using ToolOutcome = std::expected<CallToolResult, ErrorData>;
inline std::unexpected<ErrorData> fail(const ToolError& e) { return std::unexpected(e.to_error_data()); }

// `Long`: a call may wait without limit (a desktop popup, a script, an outside service), so the
// serving loop gives it a thread of its own and it never holds a pool worker.
enum class Runs { Short, Long };

// A definition found at listing time, with its wire text (compact JSON) already made: whoever
// finds it keeps the text while its source is unchanged, so a list is little more than joining.
struct FoundText {
  std::string name;
  std::shared_ptr<const std::string> text;
};

// A tool's facts apart from its handler.
struct ToolDecl {
  std::string name{};               // the tool name; with `prefix`, the start of every name served
  bool prefix = false;              // exact names are looked up before prefixes
  std::string_view switch_key{};    // key in `mcp_config.tools`; empty: always on
  std::string_view disabled_text{}; // the -32603 message of a call while switched off
  std::vector<ToolDefinition> definitions{};  // listed in this order while switched on
  // Definitions found at listing time (the project's skills), listed after `definitions`.
  std::function<std::vector<ToolDefinition>(const std::string& project_root)> found_definitions{};
  // The same definitions as ready texts; tools/list answers from these when set.
  std::function<std::vector<FoundText>(const std::string& project_root)> found_texts{};
  Runs runs = Runs::Short;
};

// Reads a call's arguments object and runs the bound handler.
using ToolCall = std::function<ToolOutcome(const ToolCallContext&, const json::Json& arguments)>;

struct ToolEntry {
  ToolDecl decl;
  ToolCall call;
};

template <class Record>
using ToolHandler = std::function<ToolOutcome(const ToolCallContext&, const Record&)>;

// Reads one record from a tool call's arguments object; the error is the reader's text.
template <class Record>
std::expected<Record, std::string> read_arguments(const json::Json& arguments) {
  return json::read_value<Record>(arguments);
}

// The entry of a handler taking `Record`; `json::Json` hands over the arguments object as sent.
template <class Record>
ToolEntry bind_tool(ToolDecl decl, ToolHandler<Record> handler) {
  ToolCall call = [h = std::move(handler)](const ToolCallContext& ctx, const json::Json& arguments) -> ToolOutcome {
    if constexpr (std::is_same_v<Record, json::Json>) {
      return h(ctx, arguments);
    } else {
      auto record = read_arguments<Record>(arguments);
      if (!record)
        return std::unexpected(ErrorData::invalid_params(fmt::format(fmt::runtime(kArgumentsFailed), record.error())));
      return h(ctx, *record);
    }
  };
  return ToolEntry{std::move(decl), std::move(call)};
}

// The -32603 answer of a tool that is declared and listed but has no handler in this build.
ErrorData not_built(std::string_view tool_name);
template <class Record>
ToolHandler<Record> not_built_handler() {
  return [](const ToolCallContext& ctx, const Record&) -> ToolOutcome { return std::unexpected(not_built(ctx.name)); };
}

// The entries in listing order, looked up by name.
class ToolTable {
 public:
  // Fails on two entries answering the same exact name or prefix.
  static std::expected<ToolTable, std::string> make(std::vector<ToolEntry> entries);
  ToolTable() = default;

  // The entry with this exact name, else the first one whose prefix starts the name.
  const ToolEntry* find(std::string_view name) const;
  const std::vector<ToolEntry>& entries() const { return entries_; }

 private:
  std::vector<ToolEntry> entries_;
};

}  // namespace tv::mcp
