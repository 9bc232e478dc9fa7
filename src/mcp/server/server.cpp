#include "mcp/server/server.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "mcp/tools/skills/schema/schema.hpp"
#include "mcp/tools/uiux/definitions/definitions.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp {
namespace {

constexpr const char* kTarget = "tervane::mcp::server";

// One route of the dispatch: the name test, the switch and the text when it is off.
struct Route {
  std::string_view handler;  // the registry route
  std::string_view switch_key;  // empty: always on
  std::string_view disabled_text;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<Route> find_route(std::string_view name) {
  if (name == "narv") return Route{route::kNarv, {}, {}};
  if (name == "ji") return Route{route::kJi, "ji", "记忆管理工具已被禁用"};
  if (name == "sou") return Route{route::kSou, "sou", "代码搜索工具已被禁用"};
  if (name == "context7") return Route{route::kContext7, "context7", "Context7 文档查询工具已被禁用"};
  if (name == "tu") return Route{route::kTu, "icon", "图标工坊工具已被禁用"};
  if (starts_with(name, "uiux_")) return Route{route::kUiux, "uiux", "UI/UX 工具已被禁用"};
  if (name == "skill_run" || starts_with(name, "skill_")) return Route{route::kSkill, {}, {}};
  if (name == "enhance") return Route{route::kEnhance, "enhance", "提示词增强工具已被禁用"};
  return std::nullopt;
}

template <class Record>
ToolOutcome read_and_invoke(const ToolRegistry& registry, std::string_view handler, const ToolCallContext& ctx,
                            const json::Json& arguments) {
  auto record = read_arguments<Record>(arguments);
  if (!record) return std::unexpected(ErrorData::invalid_params(fmt::format(fmt::runtime(kArgumentsFailed), record.error())));
  return registry.invoke<Record>(handler, ctx, *record);
}

std::string names_debug(const std::vector<ToolDefinition>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", tools[i].name);
  return out + "]";
}

}  // namespace

std::vector<SkillEntry> no_skills(const std::string&) { return {}; }

std::string current_project_root() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

McpToolServer::McpToolServer(SwitchMap enabled_tools, SwitchReader read_switches, ToolRegistry registry,
                             SkillLister list_skills)
    : enabled_tools_(std::move(enabled_tools)),
      read_switches_(std::move(read_switches)),
      registry_(std::move(registry)),
      list_skills_(list_skills ? std::move(list_skills) : SkillLister(no_skills)) {}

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
  if (!read_switches_) return SwitchMap{};
  auto switches = read_switches_();
  if (!switches) TV_WARN(kTarget, "读取配置失败，使用缓存状态: {}", switches.error());
  return switches;
}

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

// A built-in definition with its wire text, made once.
struct McpToolServer::Listed {
  ToolDefinition definition;
  std::string text;
};

namespace {

using Listed = McpToolServer::Listed;

Listed listed(ToolDefinition d) {
  std::string text = json::to_compact(d.to_json());
  return {std::move(d), std::move(text)};
}

struct Catalogue {
  Listed narv = listed(narv_tool()), ji = listed(ji_tool()), sou = listed(sou_tool()), context7 = listed(context7_tool()),
         tu = listed(tu_tool()), enhance = listed(enhance_tool()), skill_run = listed(skill_run_tool());
  std::vector<Listed> uiux;
  Catalogue() {
    for (auto& d : uiux_tool_definitions()) uiux.push_back(listed(std::move(d)));
  }
};

const Catalogue& catalogue() {
  static const Catalogue c;
  return c;
}

}  // namespace

std::vector<ToolDefinition> McpToolServer::list_tools() const {
  std::vector<ToolDefinition> tools;
  for (const Listed* l : listed_tools()) tools.push_back(l->definition);
  for (auto& skill : skill_tools()) tools.push_back(std::move(skill));
  if (log::enabled(log::Level::Debug)) TV_DEBUG(kTarget, "返回给客户端的工具列表: {}", names_debug(tools));
  return tools;
}

std::string McpToolServer::list_tools_text() const {
  auto builtin = listed_tools();
  auto skills = skill_tools();
  std::string out = "{\"tools\":[";
  std::vector<std::string> names;
  for (const Listed* l : builtin) {
    if (names.size()) out.push_back(',');
    out += l->text;
    names.push_back(l->definition.name);
  }
  for (const auto& skill : skills) {
    out.push_back(',');
    out += json::to_compact(skill.to_json());
    names.push_back(skill.name);
  }
  out += "]}";
  if (log::enabled(log::Level::Debug)) {
    std::string shown = "[";
    for (std::size_t i = 0; i < names.size(); ++i) shown += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
    TV_DEBUG(kTarget, "返回给客户端的工具列表: {}", shown + "]");
  }
  return out;
}

std::vector<const McpToolServer::Listed*> McpToolServer::listed_tools() const {
  // One read of the settings serves the six checks of this list: a full settings read costs about
  // as much as the rest of the answer, and six of them would make every list six times slower.
  const auto switches = read_switches();
  const Catalogue& c = catalogue();
  std::vector<const Listed*> tools;
  tools.push_back(&c.narv);
  if (enabled_in(switches, "ji")) tools.push_back(&c.ji);
  if (enabled_in(switches, "sou")) tools.push_back(&c.sou);
  if (enabled_in(switches, "context7")) tools.push_back(&c.context7);
  if (enabled_in(switches, "icon")) tools.push_back(&c.tu);
  if (enabled_in(switches, "uiux"))
    for (const auto& l : c.uiux) tools.push_back(&l);
  if (enabled_in(switches, "enhance")) tools.push_back(&c.enhance);
  tools.push_back(&c.skill_run);
  return tools;
}

std::vector<ToolDefinition> McpToolServer::skill_tools() const {
  std::vector<ToolDefinition> tools;
  for (auto& skill : list_skills_(current_project_root()))
    tools.push_back({fmt::format("skill_{}", skill.name), std::nullopt,
                     skill.description ? *skill.description : std::string("技能工具"), skill_input_schema()});
  return tools;
}

ToolOutcome McpToolServer::call_tool(const std::string& name, const std::optional<json::Json>& arguments) const {
  TV_DEBUG(kTarget, "收到工具调用请求: {}", name);
  auto found = find_route(name);
  if (!found) return std::unexpected(ErrorData::invalid_request(fmt::format(fmt::runtime(kUnknownTool), name)));
  // The switch comes before the arguments: a disabled tool never reports a parse error.
  if (!found->switch_key.empty() && !is_tool_enabled(found->switch_key))
    return std::unexpected(ErrorData::internal_error(std::string(found->disabled_text)));

  const json::Json args = arguments ? *arguments : json::Json::object();
  ToolCallContext ctx{name, {}};
  const auto handler = found->handler;
  if (handler == route::kNarv) return read_and_invoke<NarvRequest>(registry_, handler, ctx, args);
  if (handler == route::kJi) return read_and_invoke<JiyiRequest>(registry_, handler, ctx, args);
  if (handler == route::kSou) return read_and_invoke<OstrelRequest>(registry_, handler, ctx, args);
  if (handler == route::kContext7) return read_and_invoke<Context7Request>(registry_, handler, ctx, args);
  if (handler == route::kTu) return read_and_invoke<TuRequest>(registry_, handler, ctx, args);
  if (handler == route::kUiux) return registry_.invoke<json::Json>(handler, ctx, args);
  if (handler == route::kSkill) {
    ctx.project_root = current_project_root();
    return read_and_invoke<SkillRunRequest>(registry_, handler, ctx, args);
  }
  return read_and_invoke<EnhanceMcpRequest>(registry_, handler, ctx, args);
}

bool McpToolServer::runs_long(std::string_view tool_name) const {
  auto found = find_route(tool_name);
  return found && registry_.runs(found->handler) == Runs::Long;
}

std::expected<std::string, ErrorData> McpToolServer::handle_request(const std::string& method,
                                                                        const json::Json& params) const {
  if (method == "initialize") return json::to_compact(get_info());
  if (method == "ping") return std::string("{}");
  if (method == "tools/list") return list_tools_text();
  if (method == "tools/call") {
    if (!params.is_object()) return std::unexpected(ErrorData::invalid_params("missing field `name`"));
    auto name = params.find("name");
    if (name == params.end()) return std::unexpected(ErrorData::invalid_params("missing field `name`"));
    if (!name->is_string()) return std::unexpected(ErrorData::invalid_params("invalid type: field `name`, expected a string"));
    std::optional<json::Json> arguments;
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
      if (!a->is_object()) return std::unexpected(ErrorData::invalid_params("invalid type: field `arguments`, expected a map"));
      arguments = *a;
    }
    auto outcome = call_tool(name->get<std::string>(), arguments);
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->to_compact_text();
  }
  if (method == "prompts/list") return std::string(R"({"prompts":[]})");
  if (method == "resources/list") return std::string(R"({"resources":[]})");
  if (method == "resources/templates/list") return std::string(R"({"resourceTemplates":[]})");
  if (method == "completion/complete") return std::string(R"({"completion":{"values":[]}})");
  // logging/setLevel, prompts/get, resources/read, resources/(un)subscribe and anything else.
  return std::unexpected(ErrorData::method_not_found(method));
}

}  // namespace tv::mcp
