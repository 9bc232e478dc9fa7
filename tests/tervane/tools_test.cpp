// The tools Tervane serves: the list clients see, its order under the switches, the definitions
// byte for byte, and a call of each kind through the same table.
#include <gtest/gtest.h>

#include <memory>

#include "config/config.hpp"
#include "config/tools.hpp"
#include "mcp/server/server.hpp"
#include "mcp/tools/context7/tool.hpp"
#include "mcp/tools/enhance/mcp/tool.hpp"
#include "mcp/tools/icon/tool.hpp"
#include "mcp/tools/interaction/tool.hpp"
#include "mcp/tools/memory/register/tool.hpp"
#include "mcp/tools/ostrel/register/tool.hpp"
#include "mcp/tools/skills/tool.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"
#include "tervane/tools.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// The settings file as the switch reader sees it: a map, or a read failure.
struct FakeSettings {
  // Starts as a successful read of an empty map, which is not a failure: a switch missing from it
  // counts as on, and the server's start-up switches are not consulted.
  std::expected<SwitchMap, std::string> switches = SwitchMap{};
  int reads = 0;
};

// Tervane's list with the project's skills taken from `skills` instead of the working folder.
std::vector<ToolEntry> tervane_tools_with(SkillLister skills) {
  // The skills entry has to be the last one, since it is replaced by position. If another entry
  // stood there the check would report it, but the replacement would still go ahead and drop that
  // tool.
  auto tools = tervane::tervane_tools();
  EXPECT_EQ(tools.back().decl.name, "skill_");
  tools.back() = skills_entry(std::move(skills));
  return tools;
}

// The reader shares ownership of settings with the test, so a test can change the switches between
// two calls and count the reads without building a new server. The start map matters only while
// reading fails. The entries passed in must form a table that ToolTable::make accepts, because its
// result is dereferenced here.
McpToolServer make_server(std::shared_ptr<FakeSettings> settings, std::vector<ToolEntry> tools = tervane_tools_with({}),
                          SwitchMap start = config::default_mcp_tools()) {
  return McpToolServer(std::move(start), [settings] {
    ++settings->reads;
    return settings->switches;
  }, *ToolTable::make(std::move(tools)));
}

std::vector<std::string> names(const McpToolServer& s) {
  std::vector<std::string> out;
  for (const auto& t : s.list_tools()) out.push_back(t.name);
  return out;
}

// The entry of `name` with its handler replaced by `handler`, keeping its declaration.
template <class Record>
void replace_handler(std::vector<ToolEntry>& tools, std::string_view name, ToolHandler<Record> handler) {
  // The handler is moved into the first entry that matches, so the loop has to return there; a
  // second match would receive an emptied handler. Callers spell out Record because it can't be
  // deduced from a lambda.
  for (auto& e : tools)
    if (e.decl.name == name) {
      e = bind_tool<Record>(e.decl, std::move(handler));
      return;
    }
  // A misspelt name fails the test here instead of quietly leaving the real handler in place.
  ADD_FAILURE() << "no entry " << name;
}

TEST(TervaneTools, ListFollowsTheSwitchesAtEveryList) {
  auto settings = std::make_shared<FakeSettings>();
  auto server = make_server(settings);
  // The expected order is the table's own. The settings map is empty at this point, so sou and
  // enhance are listed although the start-up defaults have them off.
  const std::vector<std::string> all{"narv", "ji", "sou", "context7", "tu", "uiux_search", "uiux_stack",
                                     "uiux_design_system", "uiux_suggest", "enhance", "skill_run"};
  EXPECT_EQ(names(server), all);
  EXPECT_EQ(settings->reads, 1);  // one read serves the whole list

  // The switch of tu is called "icon", so that key alone removes it and {"tu", true} can't bring
  // it back. Turning "narv" off has no effect on the list: ten of the eleven names remain.
  settings->switches = SwitchMap{{"icon", false}, {"narv", false}, {"tu", true}};
  auto without_tu = all;
  std::erase(without_tu, "tu");
  EXPECT_EQ(names(server), without_tu);

  // One key covers the four uiux tools, taking the list from eleven names to seven. The narv and
  // icon keys of the previous map are gone, so tu is back without being named.
  settings->switches = SwitchMap{{"uiux", false}};
  EXPECT_EQ(names(server), (std::vector<std::string>{"narv", "ji", "sou", "context7", "tu", "enhance", "skill_run"}));

  // Unreadable: the start-up switches decide (sou and enhance off there, tu missing means on).
  settings->switches = std::unexpected(std::string("expected value at line 1 column 1"));
  EXPECT_EQ(names(server), (std::vector<std::string>{"narv", "ji", "context7", "tu", "uiux_search", "uiux_stack",
                                                     "uiux_design_system", "uiux_suggest", "skill_run"}));
}

TEST(TervaneTools, SkillToolsFollowSkillRun) {
  auto settings = std::make_shared<FakeSettings>();
  // The lister stands in for a scan of the project folder and must be given a root that is not
  // empty. One skill has a description and the other has none, to cover both ways of filling in
  // the text.
  auto server = make_server(settings, tervane_tools_with([](const std::string& root) {
    EXPECT_FALSE(root.empty());
    return std::vector<SkillEntry>{{"pdf", std::string("PDF 工具")}, {"notes", std::nullopt}};
  }), {});
  auto tools = server.list_tools();
  // Must stop the test when it fails, because size() - 3 is unsigned and would wrap round on a
  // shorter list.
  ASSERT_GE(tools.size(), 3u);
  EXPECT_EQ(tools[tools.size() - 3].name, "skill_run");
  EXPECT_EQ(tools[tools.size() - 2].name, "skill_pdf");
  EXPECT_EQ(tools[tools.size() - 2].description, "PDF 工具");
  EXPECT_EQ(tools.back().name, "skill_notes");
  // A skill without a description gets this general text.
  EXPECT_EQ(tools.back().description, "技能工具");
  // A skill's own tool takes the same arguments as skill_run, whose entry sits three from the end.
  EXPECT_EQ(tools.back().input_schema, tools[tools.size() - 3].input_schema);
}

TEST(TervaneTools, ListTextMatchesTheDefinitions) {
  auto settings = std::make_shared<FakeSettings>();
  auto server = make_server(settings, tervane_tools_with([](const std::string&) { return std::vector<SkillEntry>{{"pdf", std::nullopt}}; }), {});
  // The first map lists all twelve tools, skill_pdf included. The second drops the four uiux tools
  // and ji, leaving seven, so the reply is compared both for the full list and for one with gaps.
  for (auto switches : {SwitchMap{}, SwitchMap{{"uiux", false}, {"ji", false}}}) {
    settings->switches = switches;
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& t : server.list_tools()) list.push_back(t.to_json());
    // The reply text is compared with one rebuilt from list_tools, so the two ways of getting the
    // list can't drift apart, not even in key order or spacing. OrderedJson keeps the keys as each
    // tool's to_json puts them in; a sorting type would hide a difference. The request passes null
    // parameters, which a list must accept.
    EXPECT_EQ(*server.handle_request("tools/list", nullptr), json::to_compact(json::OrderedJson{{"tools", list}}));
  }
}

TEST(TervaneTools, DefinitionsOnTheWire) {
  // The outer keys keep the order name, description, inputSchema, while those inside the schema
  // are sorted. A tool without a title leaves the key out instead of sending it empty or null; tu
  // below shows where a title goes.
  EXPECT_EQ(json::to_compact(narv_tool().to_json()),
            R"({"name":"narv","description":"智能代码审查交互工具，支持预定义选项、自由文本输入和图片上传","inputSchema":{"properties":{"is_markdown":{"description":"消息是否为Markdown格式，默认为true","type":"boolean"},"message":{"description":"要显示给用户的消息","type":"string"},"predefined_options":{"description":"预定义的选项列表（可选）","items":{"type":"string"},"type":"array"},"project_root_path":{"description":"项目根目录绝对路径（必填）","type":"string"}},"required":["message","project_root_path"],"type":"object"}})");
  EXPECT_EQ(json::to_compact(tu_tool().to_json()),
            R"j({"name":"tu","title":"图标工坊","description":"交互式图标选择工具。打开可视化界面让用户搜索、预览、选择并保存 Iconfont 图标。支持筛选风格、分页浏览和批量保存。","inputSchema":{"properties":{"project_root":{"description":"项目根目录路径（用于计算相对路径）","type":"string"},"query":{"description":"预设的搜索关键词（可选，用户可在界面中修改）","type":"string"},"save_path":{"description":"建议的保存路径（相对于项目根目录，如 assets/icons）","type":"string"},"style":{"description":"预设的图标风格：line(线性)、fill(面性)、flat(扁平)、all(全部)","enum":["line","fill","flat","all"],"type":"string"}},"type":"object"}})j");
  // The literal needs the j delimiter because its text contains a closing bracket followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(json::to_compact(context7_tool().input_schema["properties"]["page"]),
            R"j({"description":"分页页码 (可选，默认1，最大10)","maximum":10,"minimum":1,"type":"integer"})j");
  // The schema has no "required" key at all, so leaving out skill_name is valid as far as the
  // client can tell.
  EXPECT_EQ(json::to_compact(skill_run_tool().input_schema),
            R"({"properties":{"action":{"description":"动作名称（如 search/design_system/custom）","type":"string"},"args":{"description":"追加参数（可选）","items":{"type":"string"},"type":"array"},"query":{"description":"查询或输入（可选）","type":"string"},"skill_name":{"description":"技能名称（仅 skill_run 需要）","type":"string"}},"type":"object"})");
}

TEST(TervaneTools, EveryOtherDefinitionOnTheWire) {
  // The texts the AI client reads, byte for byte, with the schema keys in byte order.
  const auto uiux = uiux_tool_definitions();
  // The table below picks the definitions by position, so the count has to be right before uiux[0]
  // to uiux[3] are used. Their order is search, stack, design system, suggest, and a reordering
  // shows up as a text mismatch.
  ASSERT_EQ(uiux.size(), 4u);
  const struct {
    ToolDefinition tool;
    const char* wire;
  } cases[] = {
      {ji_tool(), R"j({"name":"ji","description":"全局记忆管理工具，用于存储和管理重要的开发规范、用户偏好和最佳实践","inputSchema":{"properties":{"action":{"description":"操作类型：记忆(添加) | 回忆(查询) | 整理(去重) | 列表(全部记忆) | 预览相似(检测相似度) | 配置(获取/更新) | 删除(移除记忆)","type":"string"},"category":{"description":"记忆分类：rule(规范规则), preference(用户偏好), pattern(最佳实践), context(项目上下文)","type":"string"},"config":{"description":"配置参数（配置操作时使用）","properties":{"dedup_on_startup":{"description":"启动时自动去重","type":"boolean"},"enable_dedup":{"description":"启用去重检测","type":"boolean"},"similarity_threshold":{"description":"相似度阈值 (0.5~0.95)，超过此值视为重复","type":"number"}},"type":"object"},"content":{"description":"记忆内容（记忆/预览相似操作时必需）","type":"string"},"memory_id":{"description":"记忆ID（删除操作时必需）","type":"string"},"project_path":{"description":"项目路径（必需）","type":"string"}},"required":["action","project_path"],"type":"object"}})j"},
      {sou_tool(), R"j({"name":"sou","description":"基于查询在特定项目中搜索相关的代码上下文。依赖后台增量索引与文件监听机制维护索引，并在索引进行中通过智能等待在实时性和响应速度之间做平衡。返回代码库中与查询语义相关的格式化文本片段。","inputSchema":{"properties":{"project_root_path":{"description":"项目根目录的绝对路径，使用正斜杠(/)作为分隔符。例如：C:/Users/username/projects/myproject","type":"string"},"query":{"description":"用于查找相关代码上下文的自然语言搜索查询。此工具执行语义搜索并返回与查询匹配的代码片段。例如：'日志配置设置初始化logger'（查找日志设置代码）、'用户认证登录'（查找认证相关代码）、'数据库连接池'（查找数据库连接代码）、'错误处理异常'（查找错误处理模式）、'API端点路由'（查找API路由定义）。工具返回带有文件路径和行号的格式化文本片段，显示相关代码的位置。","type":"string"}},"required":["project_root_path","query"],"type":"object"}})j"},
      {context7_tool(), R"j({"name":"context7","description":"查询最新的框架和库文档，支持 Next.js、React、Vue、Spring 等主流框架。免费使用无需配置，配置 API Key 后可获得更高速率限制。","inputSchema":{"properties":{"library":{"description":"库标识符，格式: owner/repo (例如: vercel/next.js, facebook/react, spring-projects/spring-framework)","type":"string"},"page":{"description":"分页页码 (可选，默认1，最大10)","maximum":10,"minimum":1,"type":"integer"},"topic":{"description":"查询主题 (可选，例如: routing, authentication, core)","type":"string"},"version":{"description":"版本号 (可选，例如: v15.1.8)","type":"string"}},"required":["library"],"type":"object"}})j"},
      {enhance_tool(), R"j({"name":"enhance","description":"提示词增强工具。将口语化的提示词转换为结构化、精确的专业提示词。利用项目代码上下文和对话历史提升增强质量。","inputSchema":{"properties":{"include_history":{"description":"是否包含对话历史（可选，默认 true）。","type":"boolean"},"project_root_path":{"description":"项目根目录的绝对路径（可选）。如果提供，将利用项目的代码上下文来提升增强质量。","type":"string"},"prompt":{"description":"要增强的原始提示词。工具将分析并改写为更清晰、具体、无歧义的专业提示词。","type":"string"}},"required":["prompt"],"type":"object"}})j"},
      {uiux[0], R"j({"name":"uiux_search","title":"UI/UX 搜索","description":"UI/UX 知识库检索（领域搜索）","inputSchema":{"properties":{"domain":{"description":"领域（可选）","type":"string"},"lang":{"description":"输出语言（zh/en）","enum":["zh","en"],"type":"string"},"max_results":{"description":"最大结果数（可选）","type":"number"},"mode":{"description":"模式（search/beautify）","enum":["search","beautify"],"type":"string"},"output_format":{"description":"输出格式（json/text）","enum":["json","text"],"type":"string"},"query":{"description":"搜索查询","type":"string"}},"required":["query"],"type":"object"}})j"},
      {uiux[1], R"j({"name":"uiux_stack","title":"UI/UX 栈指南","description":"UI/UX 栈相关指南检索","inputSchema":{"properties":{"lang":{"description":"输出语言（zh/en）","enum":["zh","en"],"type":"string"},"max_results":{"description":"最大结果数（可选）","type":"number"},"output_format":{"description":"输出格式（json/text）","enum":["json","text"],"type":"string"},"query":{"description":"搜索查询","type":"string"},"stack":{"description":"技术栈（必填）","type":"string"}},"required":["query","stack"],"type":"object"}})j"},
      {uiux[2], R"j({"name":"uiux_design_system","title":"UI/UX 设计系统","description":"生成完整设计系统建议","inputSchema":{"properties":{"format":{"description":"输出格式（ascii/markdown）","enum":["ascii","markdown"],"type":"string"},"lang":{"description":"输出语言（zh/en）","enum":["zh","en"],"type":"string"},"mode":{"description":"模式（design_system/beautify）","enum":["design_system","beautify"],"type":"string"},"output_dir":{"description":"输出目录（可选）","type":"string"},"output_format":{"description":"输出格式（json/text）","enum":["json","text"],"type":"string"},"page":{"description":"页面名称（可选）","type":"string"},"persist":{"description":"是否写入设计系统文件","type":"boolean"},"project_name":{"description":"项目名称（可选）","type":"string"},"query":{"description":"搜索查询","type":"string"}},"required":["query"],"type":"object"}})j"},
      {uiux[3], R"j({"name":"uiux_suggest","title":"UI/UX 建议","description":"基于资料库关键词判断是否建议使用 UI/UX 技能","inputSchema":{"properties":{"lang":{"description":"输出语言（zh/en）","enum":["zh","en"],"type":"string"},"output_format":{"description":"输出格式（json/text）","enum":["json","text"],"type":"string"},"text":{"description":"待分析的用户输入","type":"string"}},"required":["text"],"type":"object"}})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.tool.to_json()), c.wire) << c.tool.name;
}

TEST(TervaneTools, RoutesSwitchesAndArguments) {
  auto settings = std::make_shared<FakeSettings>();
  auto tools = tervane_tools_with({});
  // Each replaced handler overwrites this, so its final value names the last handler that really
  // ran. It is captured by reference and has to outlive the server.
  std::string seen;
  replace_handler<NarvRequest>(tools, "narv", [&](const ToolCallContext& ctx, const NarvRequest& r) -> ToolOutcome {
    seen = ctx.name + ":" + r.message;
    return CallToolResult::success({Content::text_item("ok")});
  });
  // The entry named "skill_" serves the whole family. A call of skill_run or of any other skill
  // name ends here, and ctx.name is the only thing that tells the handler which name was used.
  replace_handler<SkillRunRequest>(tools, "skill_", [&](const ToolCallContext& ctx, const SkillRunRequest&) -> ToolOutcome {
    seen = ctx.name + "@" + (ctx.project_root.empty() ? "?" : "root");
    return fail(ToolError::invalid_params("no such skill"));
  });
  // No outside service here: the documentation look-up and the code search answer as an unbuilt
  // tool would.
  replace_handler<Context7Request>(tools, "context7", not_built_handler<Context7Request>());
  replace_handler<OstrelRequest>(tools, "sou", not_built_handler<OstrelRequest>());
  // The handlers have to be replaced before this line, since the entries are moved into the
  // server.
  auto server = make_server(settings, std::move(tools));
  // Set after the server exists, so the calls below also show that switches are read at call time.
  // It turns off tu, through "icon", and ji; the narv key is there to show that it doesn't stop a
  // call.
  settings->switches = SwitchMap{{"narv", false}, {"icon", false}, {"tu", true}, {"ji", false}};

  struct Case {
    std::string name;
    std::optional<Json> args;
    int code;  // 0: success
    std::string message;
  };
  // The rows show the order of the checks. An unknown name comes first and must match exactly,
  // case and spaces included. Then comes the switch: tu with style 5 reports that it is disabled,
  // not that the type is wrong. Then the arguments are parsed, with absent ones treated as an
  // empty object, and only then does the handler run. So sou without its path gives -32602, while
  // with both fields it reaches the handler and gives -32603.
  const Case cases[] = {
      {"narv", Json{{"message", "hi"}}, 0, ""},
      {"narv", std::nullopt, -32602, "参数解析失败: missing field `message`"},
      {"tu", Json{{"style", 5}}, -32603, "图标工坊工具已被禁用"},
      {"ji", Json::object(), -32603, "记忆管理工具已被禁用"},
      {"Narv", Json::object(), -32600, "未知的工具: Narv"},
      {" ji", Json::object(), -32600, "未知的工具:  ji"},
      {"ENHANCE", Json::object(), -32600, "未知的工具: ENHANCE"},
      {"uiux_foo", std::nullopt, -32602, "未知的工具: uiux_foo"},
      {"uiux_search", Json::object(), -32602, "参数解析失败: missing field `query`"},
      {"skill_", Json::object(), -32602, "no such skill"},
      {"skill_run", Json{{"args", "x"}}, -32602, "参数解析失败: invalid type: string \"x\", expected a sequence"},
      {"sou", Json{{"project_root_path", "/p"}, {"query", "q"}}, -32603, not_built("sou").message},
      {"sou", Json{{"query", "q"}}, -32602, "参数解析失败: missing field `project_root_path`"},
      {"enhance", Json::object(), -32602, "参数解析失败: missing field `prompt`"},
      {"context7", Json{{"library", "a/b"}}, -32603, not_built("context7").message},
  };
  for (const auto& c : cases) {
    auto outcome = server.call_tool(c.name, c.args);
    // For a success only the outcome is checked; the message column is unused, and continue keeps
    // the error checks below away from a value.
    if (c.code == 0) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message;
      continue;
    }
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().code, c.code) << c.name;
    EXPECT_EQ(outcome.error().message, c.message) << c.name;
    EXPECT_FALSE(outcome.error().data);
  }
  // The narv row leaves "narv:hi" here, then the "skill_" row replaces it. The "root" part shows
  // that the handler was given a project root.
  EXPECT_EQ(seen, "skill_@root");  // the bad skill_run arguments never reached it

  // This map replaces the earlier one completely, so ji and tu are on again and only the four
  // named groups are off.
  settings->switches = SwitchMap{{"uiux", false}, {"sou", false}, {"enhance", false}, {"context7", false}};
  // With its group off, uiux_foo gets the disabled text, whereas above, with the group on, the
  // same name was unknown and gave -32602. The switch is therefore checked before the name within
  // the group.
  const std::pair<const char*, const char*> off[] = {{"uiux_foo", "UI/UX 工具已被禁用"},
                                                     {"uiux_suggest", "UI/UX 工具已被禁用"},
                                                     {"sou", "代码搜索工具已被禁用"},
                                                     {"enhance", "提示词增强工具已被禁用"},
                                                     {"context7", "Context7 文档查询工具已被禁用"}};
  for (const auto& [name, text] : off) {
    // No arguments are passed, though sou and enhance require some; the disabled text must win
    // over the missing field.
    auto outcome = server.call_tool(name, std::nullopt);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().code, -32603) << name;
    EXPECT_EQ(outcome.error().message, text) << name;
  }
}

TEST(TervaneTools, WaitingToolsRunOnTheirOwnThreads) {
  auto settings = std::make_shared<FakeSettings>();
  auto server = make_server(settings);
  // skill_pdf is not an entry of its own: it gets its answer through the "skill_" entry, even
  // though no such skill is listed here.
  for (const char* name : {"narv", "tu", "context7", "sou", "enhance", "skill_run", "skill_pdf"}) EXPECT_TRUE(server.runs_long(name)) << name;
  // A name the table doesn't know gives false and not an error, so the question can be asked
  // before the name has been checked.
  for (const char* name : {"ji", "uiux_search", "uiux_foo", "nope"}) EXPECT_FALSE(server.runs_long(name)) << name;
}

TEST(TervaneTools, EverySwitchIsOneTheSettingsKnow) {
  auto tools = tervane::tervane_tools();
  // Passed as a copy, because the entries are still walked below.
  ASSERT_TRUE(ToolTable::make(tools));
  for (const auto& e : tools) {
    // An empty key marks a tool that has no switch, so there is nothing to look up.
    if (e.decl.switch_key.empty()) continue;
    // The look-up gives null for an unknown key, so the assertion after it has to stop the test
    // before s is used.
    const auto* s = config::find_tool_switch(e.decl.switch_key);
    ASSERT_TRUE(s) << e.decl.name << " uses the unknown switch " << e.decl.switch_key;
    EXPECT_TRUE(s->can_disable) << e.decl.name;
    // This text is the whole error message a caller gets while the tool is off, so an empty one
    // would explain nothing.
    EXPECT_FALSE(e.decl.disabled_text.empty()) << e.decl.name;
  }
}

}  // namespace
}  // namespace tv::mcp
