/*
 * Answers MCP requests from a tool table fixed at construction. handle_request picks the method
 * and passes listings to list_tools_text and calls to call_tool, and either a result text or an
 * error comes back. Both paths judge switches through enabled_in, on a fresh read per list or per
 * call, so a changed setting takes effect while the server runs. The members are filled by the
 * constructor and only read afterwards, without a lock, while several threads may be inside one
 * server; the switch reader and the tool handlers must therefore tolerate concurrent calls.
 */
#include "mcp/server/server.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "utils/logger/logger.hpp"

namespace tv::mcp {
namespace {

constexpr const char* kTarget = "tervane::mcp::server";

std::string names_debug(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

}  // namespace

std::string current_project_root() {
  char buf[4096];
  // getcwd fails when the path does not fit the buffer or the folder has been removed; "." keeps
  // the result non-empty, which the listing code relies on.
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

McpToolServer::McpToolServer(SwitchMap enabled_tools, SwitchReader read_switches, ToolTable tools)
    : enabled_tools_(std::move(enabled_tools)), read_switches_(std::move(read_switches)), tools_(std::move(tools)) {
  // Walks the member, not the parameter, which has already been moved from.
  for (const auto& entry : tools_.entries()) {
    // An entry without fixed definitions still gets its empty list, so definition_texts_[i] always
    // belongs to entries()[i].
    auto& texts = definition_texts_.emplace_back();
    for (const auto& d : entry.decl.definitions) texts.push_back(json::to_compact(d.to_json()));
  }
}

json::OrderedJson McpToolServer::get_info() const {
  json::OrderedJson info = json::OrderedJson::object();
  info["protocolVersion"] = kProtocolVersion;
  info["capabilities"] = json::OrderedJson{{"tools", json::OrderedJson::object()}};
  info["serverInfo"] = json::OrderedJson{{"name", kServerName}, {"version", kServerVersion}};
  info["instructions"] = kServerInstructions;
  return info;
}

bool McpToolServer::is_tool_enabled(std::string_view key) const { return enabled_in(read_switches(), key); }

std::expected<SwitchMap, std::string> McpToolServer::read_switches() const {
  // With no reader the empty map counts as a successful read: every key is missing, so every
  // switch is on and the start-up map is not consulted.
  if (!read_switches_) return SwitchMap{};
  auto switches = read_switches_();
  if (!switches) TV_WARN(kTarget, "读取配置失败，使用缓存状态: {}", switches.error());
  return switches;
}

// A read of {"a": false} turns a off and leaves b on, since b is missing. The start-up map is used
// only when the whole read failed, never to fill in a key missing from a good read.
bool McpToolServer::enabled_in(const std::expected<SwitchMap, std::string>& switches, std::string_view key) const {
  if (!switches) {
    auto it = enabled_tools_.find(std::string(key));
    return it == enabled_tools_.end() || it->second;
  }
  auto it = switches->find(std::string(key));
  bool on = it == switches->end() || it->second;
  TV_DEBUG(kTarget, "工具 {} 当前状态: {}", key, on);
  return on;
}

std::vector<McpToolServer::Listed> McpToolServer::listed_entries() const {
  // One read of the settings serves every switch of this list: a full settings read costs about
  // as much as the rest of the answer, and one per tool would make every list several times slower.
  const auto switches = read_switches();
  std::vector<Listed> out;
  const auto& entries = tools_.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& decl = entries[i].decl;
    if (decl.definitions.empty() && !decl.found_definitions && !decl.found_texts) continue;
    // An empty switch key means the entry has no switch and is always listed.
    if (!decl.switch_key.empty() && !enabled_in(switches, decl.switch_key)) continue;
    // The pointers lead into tools_ and definition_texts_, so a Listed is valid only while this
    // server lives and neither vector changes.
    out.push_back({&entries[i], &definition_texts_[i]});
  }
  return out;
}

std::vector<ToolDefinition> McpToolServer::list_tools() const {
  std::vector<ToolDefinition> tools;
  std::string root;
  for (const Listed& l : listed_entries()) {
    const auto& decl = l.entry->decl;
    for (const auto& d : decl.definitions) tools.push_back(d);
    if (decl.found_definitions) {
      // Looked up at most once per list, and only if some entry searches a folder; an empty root
      // means not looked up yet.
      if (root.empty()) root = current_project_root();
      for (auto& d : decl.found_definitions(root)) tools.push_back(std::move(d));
    }
  }
  if (log::enabled(log::Level::Debug)) {
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t.name);
    TV_DEBUG(kTarget, "返回给客户端的工具列表: {}", names_debug(names));
  }
  return tools;
}

// Joins ready-made texts by hand instead of building a JSON tree, so fixed definitions are not
// serialised again for each list.
std::string McpToolServer::list_tools_text() const {
  std::string out = "{\"tools\":[";
  std::vector<std::string> names;
  const bool debug = log::enabled(log::Level::Debug);
  bool first = true;
  // Puts the comma before each text but the first: texts x and y give {"tools":[x,y]}, and no text
  // gives {"tools":[]}.
  auto add = [&](const std::string& text) {
    if (!first) out.push_back(',');
    first = false;
    out += text;
  };
  std::string root;
  for (const Listed& l : listed_entries()) {
    const auto& decl = l.entry->decl;
    for (std::size_t i = 0; i < decl.definitions.size(); ++i) {
      add((*l.texts)[i]);
      if (debug) names.push_back(decl.definitions[i].name);
    }
    if (!decl.found_texts && !decl.found_definitions) continue;
    if (root.empty()) root = current_project_root();
    // When an entry offers both forms, the ready texts win and its definitions are not asked for.
    if (decl.found_texts) {
      for (const auto& f : decl.found_texts(root)) {
        add(*f.text);
        if (debug) names.push_back(f.name);
      }
    } else {
      for (const auto& d : decl.found_definitions(root)) {
        add(json::to_compact(d.to_json()));
        if (debug) names.push_back(d.name);
      }
    }
  }
  out += "]}";
  if (debug) TV_DEBUG(kTarget, "返回给客户端的工具列表: {}", names_debug(names));
  return out;
}

namespace {

// Arguments naming a folder or a file, in every tool that takes one. The system reads a path only
// up to a NUL, so "/etc\0/x" would be taken as "/etc": such a path is refused before any handler
// sees it. (ji checks its `project_path` itself, with its own path error.)
constexpr std::string_view kPathArguments[] = {"project_root_path", "project_root", "save_path", "output_dir"};

// Looks only at top-level arguments. A missing or non-string value passes here and is left to the
// handler.
std::optional<ErrorData> refuse_nul_in_paths(const json::Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  for (std::string_view key : kPathArguments) {
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || !it->is_string()) continue;
    const auto& path = it->get_ref<const std::string&>();
    // std::string searches its full length, so a NUL in the middle is found where a C string
    // function would stop.
    if (path.find('\0') != std::string::npos)
      return ErrorData::invalid_params(fmt::format("路径包含非法字符 '\\0': {}", path));
  }
  return std::nullopt;
}

}  // namespace

ToolOutcome McpToolServer::call_tool(const std::string& name, const std::optional<json::Json>& arguments) const {
  TV_DEBUG(kTarget, "收到工具调用请求: {}", name);
  const ToolEntry* entry = tools_.find(name);
  if (!entry) return std::unexpected(ErrorData::invalid_request(fmt::format(fmt::runtime(kUnknownTool), name)));
  // The switch comes before the arguments: a disabled tool never reports a parse error.
  if (!entry->decl.switch_key.empty() && !is_tool_enabled(entry->decl.switch_key))
    return std::unexpected(ErrorData::internal_error(std::string(entry->decl.disabled_text)));
  if (arguments)
    if (auto refused = refuse_nul_in_paths(*arguments)) return std::unexpected(std::move(*refused));
  // The context carries the name as sent, because one handler can serve several tools and tell
  // them apart by it.
  const ToolCallContext ctx{name, current_project_root()};
  // Missing arguments reach the handler as an empty object, never as null.
  return entry->call(ctx, arguments ? *arguments : json::Json::object());
}

// The serving loop asks this before it picks a thread. An unknown name gives false, so its error
// is answered from the pool.
bool McpToolServer::runs_long(std::string_view tool_name) const {
  const ToolEntry* entry = tools_.find(tool_name);
  return entry && entry->decl.runs == Runs::Long;
}

std::expected<std::string, ErrorData> McpToolServer::handle_request(const std::string& method,
                                                                        const json::Json& params) const {
  if (method == "initialize") return json::to_compact(get_info());
  if (method == "ping") return std::string("{}");
  if (method == "tools/list") return list_tools_text();
  if (method == "tools/call") {
    // Params are null when the request has none, so that case is also reported as a missing name.
    if (!params.is_object()) return std::unexpected(ErrorData::invalid_params("missing field `name`"));
    auto name = params.find("name");
    if (name == params.end()) return std::unexpected(ErrorData::invalid_params("missing field `name`"));
    if (!name->is_string()) return std::unexpected(ErrorData::invalid_params("invalid type: field `name`, expected a string"));
    std::optional<json::Json> arguments;
    // An explicit null counts as absent: {"name":"x","arguments":null} calls x with {}.
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
      if (!a->is_object()) return std::unexpected(ErrorData::invalid_params("invalid type: field `arguments`, expected a map"));
      arguments = *a;
    }
    auto outcome = call_tool(name->get<std::string>(), arguments);
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->to_compact_text();
  }
  // Only tools are announced in get_info; a client that asks for these lists anyway gets an empty
  // one instead of an error.
  if (method == "prompts/list") return std::string(R"({"prompts":[]})");
  if (method == "resources/list") return std::string(R"({"resources":[]})");
  if (method == "resources/templates/list") return std::string(R"({"resourceTemplates":[]})");
  if (method == "completion/complete") return std::string(R"({"completion":{"values":[]}})");
  // logging/setLevel, prompts/get, resources/read, resources/(un)subscribe and anything else.
  return std::unexpected(ErrorData::method_not_found(method));
}

}  // namespace tv::mcp
