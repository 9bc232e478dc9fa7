/*
 * Checks how the tool server lists and calls tools, with a table built in memory and settings the
 * tests control. make_server joins the two; the settings stay shared with the server's reader, so
 * a test can change switches between calls and count the reads, while Seen records which handlers
 * ran. sample_entries supplies the table for the listing, call order and path tests, and the
 * others build their own. Errors are compared by code and exact text, so a reworded message needs
 * a change here as well.
 */
#include <gtest/gtest.h>

#include <memory>

#include "mcp/server/server.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// The settings file as the switch reader sees it: a map, or a read failure.
struct FakeSettings {
  // Empty by default: a switched tool without a key in the map counts as on.
  std::expected<SwitchMap, std::string> switches = SwitchMap{};
  int reads = 0;
};

// `start` is the map the server falls back on when the read fails. The reader holds the settings
// by shared pointer, so they live as long as the server does.
McpToolServer make_server(std::shared_ptr<FakeSettings> settings, std::vector<ToolEntry> entries, SwitchMap start = {}) {
  auto table = ToolTable::make(std::move(entries));
  // EXPECT and not ASSERT, which can't be used in a function that returns a value. After a failure
  // an empty table lets the helper still return a server.
  EXPECT_TRUE(table) << table.error();
  return McpToolServer(std::move(start), [settings] {
    ++settings->reads;
    return settings->switches;
  }, table ? std::move(*table) : ToolTable{});
}

// One required and one optional field, so the same record can show a missing field and a wrong
// type.
struct EchoRequest {
  std::string text;
  std::optional<bool> loud;
  static const json::RecordDesc<EchoRequest>& record() {
    static const json::RecordDesc<EchoRequest> d{"struct EchoRequest", {
        json::required("text", &EchoRequest::text),
        json::field("loud", &EchoRequest::loud),
    }};
    return d;
  }
};

ToolDefinition definition(std::string name) {
  return {std::move(name), std::nullopt, "d", schema::object(Json{{"text", schema::prop("string", "t")}}, {"text"})};
}

// A small table: an always-on echo, a switched tool, an exact name inside a prefix, and a prefix
// whose listing grows at listing time.
struct Seen {
  // What the handlers wrote, in call order. The forms differ, such as `echo:hi`, `guarded` and
  // `exact:many_exact`, so an entry shows which handler ran.
  std::vector<std::string> calls;
};

std::vector<ToolEntry> sample_entries(std::shared_ptr<Seen> seen) {
  std::vector<ToolEntry> out;
  out.push_back(bind_tool<EchoRequest>({.name = "echo", .definitions = {definition("echo")}},
                                       [seen](const ToolCallContext& ctx, const EchoRequest& r) -> ToolOutcome {
                                         seen->calls.push_back(ctx.name + ":" + r.text);
                                         return CallToolResult::success({Content::text_item(r.loud.value_or(false) ? "LOUD" : r.text)});
                                       }));
  // The switch key `guard` differs from the tool's name, so a lookup in the map by name would show
  // up as a failure.
  out.push_back(bind_tool<EchoRequest>({.name = "guarded", .switch_key = "guard", .disabled_text = "守卫工具已被禁用",
                                        .definitions = {definition("guarded")}, .runs = Runs::Long},
                                       [seen](const ToolCallContext& ctx, const EchoRequest&) -> ToolOutcome {
                                         seen->calls.push_back(ctx.name);
                                         return CallToolResult::success({});
                                       }));
  out.push_back(bind_tool<Json>({.name = "many_", .prefix = true, .switch_key = "many", .disabled_text = "off",
                                 .definitions = {definition("many_fixed")},
                                 .found_definitions = [](const std::string& root) {
                                   // Runs while the tools are listed, and checks that a project
                                   // root is known by then.
                                   EXPECT_FALSE(root.empty());
                                   return std::vector<ToolDefinition>{definition("many_found")};
                                 }},
                                [seen](const ToolCallContext& ctx, const Json& args) -> ToolOutcome {
                                  // One string shows the name, the arguments and whether a root
                                  // was given: `many_other{"k":1}@root`.
                                  seen->calls.push_back(ctx.name + args.dump() + (ctx.project_root.empty() ? "" : "@root"));
                                  return CallToolResult::success({});
                                }));
  // It has no definitions, so it can be called but is missing from the listings expected below.
  out.push_back(bind_tool<EchoRequest>({.name = "many_exact", .definitions = {}},
                                       [seen](const ToolCallContext& ctx, const EchoRequest&) -> ToolOutcome {
                                         seen->calls.push_back("exact:" + ctx.name);
                                         return CallToolResult::success({});
                                       }));
  return out;
}

std::vector<std::string> names(const McpToolServer& s) {
  std::vector<std::string> out;
  for (const auto& t : s.list_tools()) out.push_back(t.name);
  return out;
}

TEST(ToolTable, ListsSwitchedOnEntriesInTableOrderWithOneSettingsRead) {
  auto settings = std::make_shared<FakeSettings>();
  // `guard` is off at start-up, but the settings read succeeds with an empty map. That `guarded`
  // is listed proves that a successful read replaces the start-up map and isn't merged with it.
  auto server = make_server(settings, sample_entries(std::make_shared<Seen>()), SwitchMap{{"guard", false}});
  EXPECT_EQ(names(server), (std::vector<std::string>{"echo", "guarded", "many_fixed", "many_found"}));
  // Two entries have switches, yet there is one read, so a whole listing is decided by the same
  // settings.
  EXPECT_EQ(settings->reads, 1);

  settings->switches = SwitchMap{{"guard", false}, {"echo", false}};
  EXPECT_EQ(names(server), (std::vector<std::string>{"echo", "many_fixed", "many_found"}));  // echo has no switch

  // Unreadable: the start-up map decides, where `guard` is off.
  settings->switches = std::unexpected(std::string("expected value at line 1 column 1"));
  // Counted afresh, to show that a failed read isn't tried again within the listing.
  settings->reads = 0;
  EXPECT_EQ(names(server), (std::vector<std::string>{"echo", "many_fixed", "many_found"}));
  EXPECT_EQ(settings->reads, 1);

  settings->switches = SwitchMap{{"many", false}};
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& t : server.list_tools()) list.push_back(t.to_json());
  // The expected answer is built from `list_tools`, so the request path has to give the same tools
  // in the same order.
  EXPECT_EQ(*server.handle_request("tools/list", nullptr), json::to_compact(json::OrderedJson{{"tools", list}}));
  // `echo` and `guarded` remain: the switch of a prefix entry takes away its fixed and its found
  // definitions together.
  EXPECT_EQ(list.size(), 2u);
}

TEST(ToolTable, CallsAreLookupThenSwitchThenRecordThenHandler) {
  auto settings = std::make_shared<FakeSettings>();
  auto seen = std::make_shared<Seen>();
  auto server = make_server(settings, sample_entries(seen));
  // Set after the server is made with an empty start-up map, so the refusal below can only come
  // from a read at call time.
  settings->switches = SwitchMap{{"guard", false}};

  struct Case {
    std::string name;
    std::optional<Json> args;
    int code;  // 0: success
    std::string message;
  };
  const Case cases[] = {
      {"echo", Json{{"text", "hi"}}, 0, ""},
      {"echo", std::nullopt, -32602, "参数解析失败: missing field `text`"},
      {"echo", Json{{"text", "hi"}, {"loud", "yes"}}, -32602, "参数解析失败: invalid type: string \"yes\", expected a boolean"},
      // Switched off: the switch answers before the arguments are read.
      {"guarded", Json{{"text", 5}}, -32603, "守卫工具已被禁用"},
      // Unknown: no entry has the name, and no prefix starts it.
      {"Echo", Json::object(), -32600, "未知的工具: Echo"},
      {"echo ", Json::object(), -32600, "未知的工具: echo "},
      {"many", Json::object(), -32600, "未知的工具: many"},
      {"", Json::object(), -32600, "未知的工具: "},
      // An exact name wins over the prefix that also starts it.
      {"many_exact", Json{{"text", "x"}}, 0, ""},
      {"many_other", Json{{"k", 1}}, 0, ""},
  };
  for (const auto& c : cases) {
    auto outcome = server.call_tool(c.name, c.args);
    if (c.code == 0) {
      // The text after `<<` is evaluated only when the check fails, so `error()` isn't reached on
      // a success.
      EXPECT_TRUE(outcome) << c.name << ": " << outcome.error().message;
      continue;
    }
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().code, c.code) << c.name;
    EXPECT_EQ(outcome.error().message, c.message) << c.name;
    EXPECT_FALSE(outcome.error().data);
  }
  // Only the calls that got past the switch and the record reached a handler.
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"echo:hi", "exact:many_exact", R"(many_other{"k":1}@root)"}));

  settings->switches = SwitchMap{};
  // The same server lets the tool through once the map no longer turns it off; nothing is
  // remembered from the refusal.
  EXPECT_TRUE(server.call_tool("guarded", Json{{"text", "t"}}));
  EXPECT_EQ(seen->calls.back(), "guarded");

  EXPECT_TRUE(server.runs_long("guarded"));
  EXPECT_FALSE(server.runs_long("echo"));
  // An unknown name isn't an error here and counts as not long.
  EXPECT_FALSE(server.runs_long("nope"));
}

// A NUL would cut a path argument short ("/etc\0/x" taken as "/etc"): refused before any handler.
TEST(ToolTable, PathArgumentsWithANulAreRefused) {
  auto settings = std::make_shared<FakeSettings>();
  auto seen = std::make_shared<Seen>();
  auto server = make_server(settings, sample_entries(seen));
  // Joined from parts because a literal with the NUL inside would end there when turned into a
  // string.
  const std::string cut = std::string("/etc") + '\0' + "/x";
  for (const char* key : {"project_root_path", "project_root", "save_path", "output_dir"}) {
    // The record of `echo` has none of these fields, so the check goes by the argument's name,
    // whichever tool is called.
    auto outcome = server.call_tool("echo", Json{{"text", "hi"}, {key, cut}});
    ASSERT_FALSE(outcome) << key;
    EXPECT_EQ(outcome.error().code, -32602) << key;
    EXPECT_EQ(outcome.error().message, "路径包含非法字符 '\\0': " + cut) << key;
  }
  EXPECT_TRUE(seen->calls.empty());
  // Paths without one, and values of other kinds, go on to the record and the handler.
  EXPECT_TRUE(server.call_tool("echo", Json{{"text", "a"}, {"save_path", "/etc/x"}, {"output_dir", 5}}));
  EXPECT_EQ(seen->calls, std::vector<std::string>{"echo:a"});
}

TEST(ToolTable, RefusesTwoEntriesForOneName) {
  auto handler = [](const ToolCallContext&, const Json&) -> ToolOutcome { return CallToolResult::success({}); };
  auto entry = [&](std::string name, bool prefix) { return bind_tool<Json>({.name = std::move(name), .prefix = prefix}, handler); };
  // An exact name and a prefix may be spelled alike, and one prefix may begin another. What
  // clashes is the same name in the same kind.
  EXPECT_TRUE(ToolTable::make({entry("a", false), entry("a", true), entry("a_", true)}));
  // The equal names aren't neighbours, so comparing each entry only with the one before it would
  // miss them.
  auto twice = ToolTable::make({entry("a", false), entry("b", false), entry("a", false)});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "two tool entries answer `a`");
  EXPECT_FALSE(ToolTable::make({entry("p_", true), entry("p_", true)}));
  // An entry whose second part is empty is refused when the table is made, not at the first call.
  EXPECT_FALSE(ToolTable::make({ToolEntry{{.name = "x"}, {}}}));
}

TEST(ToolTable, NotBuiltToolsReadTheirArgumentsFirst) {
  auto settings = std::make_shared<FakeSettings>();
  auto server = make_server(settings, {bind_tool<EchoRequest>({.name = "later", .definitions = {definition("later")}},
                                                              not_built_handler<EchoRequest>())});
  // A tool that isn't built answers bad arguments with the same text as `echo` does above; only a
  // readable request gets to the "not built" error.
  auto bad = server.call_tool("later", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "参数解析失败: missing field `text`");
  auto later = server.call_tool("later", Json{{"text", "t"}});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, -32603);
  EXPECT_EQ(later.error().message, "not built yet: the `later` tool has no handler in this build of Tervane");
}

TEST(Methods, Table) {
  auto settings = std::make_shared<FakeSettings>();
  auto server = make_server(settings, {});
  // An unknown protocol version isn't an error: the server answers with one of its own. Comparing
  // the text also fixes the order of the keys.
  EXPECT_EQ((*server.handle_request("initialize", Json{{"protocolVersion", "2099-01-01"}})),
            R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"Narv-mcp","version":"0.4.8"},"instructions":"Narv 智能代码审查工具，支持交互式对话和记忆管理"})");
  EXPECT_EQ((*server.handle_request("ping", nullptr)), "{}");
  EXPECT_EQ((*server.handle_request("prompts/list", nullptr)), R"({"prompts":[]})");
  EXPECT_EQ((*server.handle_request("resources/list", nullptr)), R"({"resources":[]})");
  EXPECT_EQ((*server.handle_request("resources/templates/list", nullptr)), R"({"resourceTemplates":[]})");
  EXPECT_EQ((*server.handle_request("completion/complete", Json::object())), R"({"completion":{"values":[]}})");
  // Methods of the protocol that the server doesn't offer get the same answer as a made-up one:
  // -32601, with the method's name as the message.
  for (const char* method : {"resources/read", "prompts/get", "logging/setLevel", "resources/subscribe", "resources/unsubscribe", "made/up"}) {
    auto r = server.handle_request(method, Json::object());
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().code, -32601);
    EXPECT_EQ(r.error().message, method);
  }
  // A call without a name is a parameter error, -32602, and not an unknown tool, which would be
  // -32600.
  auto no_name = server.handle_request("tools/call", Json::object());
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().code, -32602);
}

}  // namespace
}  // namespace tv::mcp
