/*
 * Calls the uiux handlers directly with typed requests against small in-memory engines, then sends
 * the same tools by name through a McpToolServer. A handler answers with one text block holding a
 * JSON envelope of meta, data, text and errors; most checks parse it back, while the golden ones
 * compare the raw text so that key order and indentation count too. Limits, formats and switches
 * reach a handler through a UiuxDefaults argument, so a test can vary them without touching the
 * settings file. The fixture points the home and XDG variables into a fresh directory before each
 * test, which is where load_uiux_defaults finds what write_config wrote.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mcp/server/server.hpp"
#include "mcp/tools/uiux/tiny_tables.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"

namespace tv::mcp::uiux {
namespace {

namespace stdfs = std::filesystem;
using json::Json;
using testing::crlf;
using testing::source_of;

// Unwraps an answer that must have succeeded with exactly one content block. A failed answer is
// recorded with its message and gives an empty string, so the error is never dereferenced as a
// value.
std::string text_of(const ToolAnswer& a) {
  EXPECT_TRUE(a) << (a ? "" : a.error().message);
  if (!a) return {};
  EXPECT_EQ(a->is_error, false);
  EXPECT_EQ(a->content.size(), 1u);
  return a->content.at(0).text;
}

Json envelope(const ToolAnswer& a) { return Json::parse(text_of(a)); }

// A home of its own per test, with a settings file the test writes.
class UiuxTools : public ::testing::Test {
 protected:
  // The variables are set for the whole process and are not put back in TearDown, so each test
  // relies on SetUp pointing them at its own directory.
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/uiux-tools-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    auto tables = testing::tiny_tables();
    // All twenty rows carry "apps" as their keyword, so a search for it matches every row and the
    // number returned depends on the row limit alone.
    std::string many = "STT,Style Category,Type,Keywords,Best For\r\n";
    for (int i = 1; i <= 20; ++i) many += fmt::format("{},Style {},General,apps,web\r\n", i, i);
    tables["styles.csv"] = many;
    many_rows = build_uiux_engine(source_of(tables));
    tiny = build_uiux_engine(source_of(testing::tiny_tables()));
  }
  void TearDown() override { stdfs::remove_all(home); }
  // May be called several times in a test: existing directories are accepted and opening the
  // stream truncates the file, so nothing from an earlier call remains. The temporary stream
  // closes at the end of the statement, so the file is complete before anything loads it.
  void write_config(const Json& mcp_config) {
    stdfs::create_directories(home / "config" / "tervane");
    std::ofstream(home / "config" / "tervane" / "config.json") << Json{{"mcp_config", mcp_config}}.dump();
  }
  // The switch map is empty, and the routing test shows that this leaves the uiux tools on; it
  // takes an explicit false entry to refuse them.
  McpToolServer server() {
    return McpToolServer({}, [] { return std::expected<SwitchMap, std::string>(SwitchMap{}); }, *ToolTable::make(uiux_entries()));
  }
  stdfs::path home;
  // Both engines come from the tiny tables, but many_rows has its style table replaced by the
  // twenty generated rows.
  UiuxEngine many_rows, tiny;
};

// Envelope fields stand in a fixed order, while the cells of a row are sorted by column name and
// the STT number is left out. No domain is given: "flat" by itself leads the search to the style
// table, where only row 1 contains it.
TEST_F(UiuxTools, SearchEnvelopeGolden) {
  UiuxSearchRequest r;
  r.query = "flat";
  r.max_results = 1;
  EXPECT_EQ(text_of(handle_uiux_search(tiny, r, {})),
            R"({
  "meta": {
    "tool": "uiux_search",
    "lang": "zh",
    "request_id": null,
    "version": "v1"
  },
  "data": {
    "mode": "search",
    "result": {
      "domain": "style",
      "query": "flat",
      "file": "styles.csv",
      "count": 1,
      "results": [
        {
          "Best For": "apps",
          "Effects & Animation": "Subtle fades",
          "Keywords": "flat, clean",
          "Performance": "Good",
          "Style Category": "Flat",
          "Type": "General"
        }
      ],
      "stack": null,
      "error": null
    }
  },
  "text": "已获取检索结果，领域：style，共 1 条。",
  "errors": []
})");
  r.lang = UiuxLang::En;
  r.output_format = OutputFormat::Text;
  r.mode = UiuxMode::DesignSystem;  // any mode but beautify searches
  auto e = envelope(handle_uiux_search(tiny, r, {}));
  EXPECT_EQ(e["meta"]["lang"], "en");
  EXPECT_EQ(e["data"]["mode"], "search");
  EXPECT_EQ(e["text"], "Search completed. Domain: style. Results: 1.");
  // The legacy text has to equal the markdown of a direct search with the same query, no domain
  // and the same limit of 1, so the handler may not add or drop anything on the way.
  EXPECT_EQ(e["data"]["legacy_text"], render_search_markdown(search_domain(tiny, "flat", std::nullopt, 1)));
}

TEST_F(UiuxTools, RowLimitsFromCapAndMaxResults) {
  // Twenty rows match, so the count that comes back is the effective limit itself, for any limit
  // up to 20.
  auto count = [&](std::optional<std::uint32_t> max, std::uint32_t cap) {
    UiuxSearchRequest r;
    r.query = "apps";
    r.domain = "style";
    r.max_results = max;
    UiuxDefaults d;
    d.max_results_cap = cap;
    return envelope(handle_uiux_search(many_rows, r, d))["data"]["result"]["count"].get<int>();
  };
  // No request value means 3. Otherwise the value is held between 1 and the cap: 50 with cap 10
  // gives 10, 0 gives 1, and 15 with cap 100 passes unchanged.
  EXPECT_EQ(count(std::nullopt, 10), 3);
  EXPECT_EQ(count(50, 10), 10);
  EXPECT_EQ(count(0, 10), 1);
  EXPECT_EQ(count(5, 0), 1);  // a cap of 0 behaves as 1
  EXPECT_EQ(count(15, 100), 15);
}

TEST_F(UiuxTools, DefaultsFromTheSettingsFile) {
  EXPECT_EQ(load_uiux_defaults().max_results_cap, 10u);  // no file: the section defaults
  // Language and format are trimmed and compared without regard to case, so "  En \t" reads as En
  // and " TEXT " as Text. The cap of 0 is already raised to 1 while loading.
  write_config(Json{{"uiux_default_lang", "  En \t"}, {"uiux_output_format", " TEXT "}, {"uiux_max_results_cap", 0},
                    {"uiux_beautify_enabled", false}});
  auto d = load_uiux_defaults();
  EXPECT_EQ(d.lang, UiuxLang::En);
  EXPECT_EQ(d.output_format, OutputFormat::Text);
  EXPECT_EQ(d.max_results_cap, 1u);
  EXPECT_FALSE(d.beautify_enabled);
  // An empty or unknown language falls back to zh and an unknown format to JSON, without an error.
  // Each pass rewrites the section, so the beautify switch turned off above is back at its default
  // of true.
  for (const char* lang : {"", "fr", "zh"}) {
    write_config(Json{{"uiux_default_lang", lang}, {"uiux_output_format", "xml"}});
    d = load_uiux_defaults();
    EXPECT_EQ(d.lang, UiuxLang::Zh) << lang;
    EXPECT_EQ(d.output_format, OutputFormat::Json);
    EXPECT_EQ(d.max_results_cap, 10u);  // absent from a present section
    EXPECT_TRUE(d.beautify_enabled);
  }
  // A file that does not parse gives the same defaults as a missing one; loading has no failure
  // for the caller to handle.
  std::ofstream(home / "config" / "tervane" / "config.json") << "{ broken";
  d = load_uiux_defaults();
  EXPECT_EQ(d.lang, UiuxLang::Zh);
  EXPECT_EQ(d.max_results_cap, 10u);
}

// "flat" hits the style table and "saas" the colour table, while neither word occurs in the font
// row, so the typography list stays empty.
TEST_F(UiuxTools, BeautifyOnAndOff) {
  UiuxSearchRequest r;
  r.query = "flat saas";
  r.mode = UiuxMode::Beautify;
  r.output_format = OutputFormat::Text;
  auto on = envelope(handle_uiux_search(tiny, r, {}));
  EXPECT_EQ(on["text"], "已生成 UI 美化建议。");
  EXPECT_EQ(on["data"].size(), 2u);  // mode and beautify; no legacy_text even with text output
  // The two SaaS rows differ only in their number, and they must come back as a single colour
  // suggestion.
  EXPECT_EQ(on["data"]["beautify"]["color"].size(), 1u);
  EXPECT_TRUE(on["data"]["beautify"]["typography"].empty());

  UiuxDefaults off;
  off.beautify_enabled = false;
  // A disabled beautify is still a successful tool answer with is_error false. The refusal shows
  // in the errors list and the summary text, and data keeps nothing but the mode.
  EXPECT_EQ(text_of(handle_uiux_search(tiny, r, off)),
            "{\n  \"meta\": {\n    \"tool\": \"uiux_search\",\n    \"lang\": \"zh\",\n    \"request_id\": null,\n"
            "    \"version\": \"v1\"\n  },\n  \"data\": {\n    \"mode\": \"beautify\"\n  },\n"
            "  \"text\": \"发生错误: UI 提示词美化已被禁用\",\n  \"errors\": [\n    {\n      \"code\": \"beautify_disabled\",\n"
            "      \"message\": \"UI 提示词美化已被禁用\"\n    }\n  ]\n}");
  UiuxDesignSystemRequest ds;
  ds.query = "apps";
  ds.mode = UiuxMode::Beautify;
  ds.lang = UiuxLang::En;
  auto off_ds = envelope(handle_uiux_design_system(tiny, ds, off));
  EXPECT_EQ(off_ds["meta"]["tool"], "uiux_design_system");
  // Only the prefix follows the requested language; the message itself stays Chinese in an English
  // answer.
  EXPECT_EQ(off_ds["text"], "Error: UI 提示词美化已被禁用");
  auto on_ds = envelope(handle_uiux_design_system(many_rows, ds, {}));
  EXPECT_EQ(on_ds["text"], "UI beautify suggestions generated.");
  EXPECT_EQ(on_ds["data"]["beautify"]["style"].size(), 3u);  // at most 3 even with the cap at 10
}

TEST_F(UiuxTools, StackAnswersAndUnknownStacks) {
  UiuxStackRequest r;
  r.query = "ref";
  r.stack = "vue";
  r.output_format = OutputFormat::Text;
  auto e = envelope(handle_uiux_stack(tiny, r, {}));
  EXPECT_EQ(e["text"], "已获取栈指南：vue，共 1 条。");
  EXPECT_EQ(e["data"]["result"]["file"], "stacks/vue.csv");
  EXPECT_EQ(e["data"]["result"]["stack"], "vue");
  EXPECT_TRUE(e["data"]["legacy_text"].get<std::string>().starts_with("## UI Lumora Stack Guidelines\n"));

  // Stack names are case-sensitive: "React" is refused although "react" is in the list. The list
  // names twelve stacks while the tiny tables hold just vue, so it does not depend on which tables
  // are loaded.
  r.stack = "React";
  r.output_format = OutputFormat::Json;
  r.lang = UiuxLang::En;
  e = envelope(handle_uiux_stack(tiny, r, {}));
  const std::string msg =
      "Unknown stack: React. Available: flutter, html-tailwind, jetpack-compose, nextjs, nuxt-ui, nuxtjs, react, "
      "react-native, shadcn, svelte, swiftui, vue";
  // The message is pasted into JSON source without escaping, which works as long as it holds no
  // quotes or backslashes.
  EXPECT_EQ(e["errors"], Json::parse(R"([{"code":"stack_error","message":")" + msg + "\"}]"));
  EXPECT_EQ(e["text"], "Error: " + msg);
  EXPECT_EQ(e["data"].size(), 1u);
  EXPECT_EQ(e["data"]["result"]["domain"], "stack");
  EXPECT_TRUE(e["data"]["result"]["file"].is_null());
  EXPECT_TRUE(e["data"]["result"]["stack"].is_null());
}

// "design" occurs twice but counts once, so four words score 3. The matches are listed
// alphabetically, not in the order of the text.
TEST_F(UiuxTools, SuggestMatchesDistinctVocabularyWords) {
  UiuxSuggestRequest r;
  r.text = "Dashboard, design; component design";
  auto e = envelope(handle_uiux_suggest(uiux_engine(), r, {}));
  EXPECT_EQ(e["data"], Json::parse(R"({"result":{"should_suggest":true,"score":3,"matched_keywords":["component","dashboard","design"]}})"))
      << e.dump();
  EXPECT_EQ(e["text"], "建议使用 UI/UX 工具，匹配关键词：component, dashboard, design。");
  // Empty text and text made of one- or two-letter words score 0, so even "ui ux UI" is no signal.
  // The last value, "a b c", stays in the request for the checks after the loop.
  for (const char* none : {"", "ui ux UI", "a b c"}) {
    r.text = none;
    e = envelope(handle_uiux_suggest(uiux_engine(), r, {}));
    EXPECT_EQ(e["data"], Json::parse(R"({"result":{"should_suggest":false,"score":0,"matched_keywords":[]}})")) << none;
    EXPECT_EQ(e["text"], "暂无明显 UI/UX 需求。");
  }
  r.lang = UiuxLang::En;
  UiuxDefaults text_default;
  text_default.output_format = OutputFormat::Text;
  // The request names no format here, so the default of Text applies and adds legacy_text, which
  // for this tool equals the summary. The explicit Json set below overrides that default.
  e = envelope(handle_uiux_suggest(uiux_engine(), r, text_default));
  EXPECT_EQ(e["text"], "No strong UI/UX signal detected.");
  EXPECT_EQ(e["data"]["legacy_text"], e["text"]);
  r.output_format = OutputFormat::Json;
  EXPECT_FALSE(envelope(handle_uiux_suggest(uiux_engine(), r, text_default))["data"].contains("legacy_text"));
}

// "zzz" matches no row, yet a complete design system must come back, with decision_rules as an
// empty object and not null. The project name is shown in capitals.
TEST_F(UiuxTools, DesignSystemAnswersAndPersistence) {
  UiuxDesignSystemRequest r;
  r.query = "zzz";
  r.project_name = "my shop";
  auto e = envelope(handle_uiux_design_system(tiny, r, {}));
  EXPECT_EQ(e["text"], "已生成设计系统建议：MY SHOP。");
  EXPECT_EQ(e["data"]["mode"], "design_system");
  EXPECT_FALSE(e["data"].contains("legacy_text"));
  EXPECT_FALSE(e["data"].contains("persisted"));
  EXPECT_EQ(e["data"]["design_system"]["project_name"], "MY SHOP");
  EXPECT_EQ(e["data"]["design_system"]["decision_rules"], Json::object());
  // Keys in declared order.
  const std::string text = text_of(handle_uiux_design_system(tiny, r, {}));
  // Looked up in the raw text, because reading parsed values by key says nothing about their
  // order.
  EXPECT_LT(text.find("\"project_name\""), text.find("\"category\""));
  EXPECT_LT(text.find("\"key_effects\""), text.find("\"severity\""));

  r.persist = true;
  r.page = "home";
  r.output_dir = (home / "out").string();
  r.output_format = OutputFormat::Text;
  r.lang = UiuxLang::En;
  DesignSystemEnv env;
  env.clock = [] { return std::string("2025-01-31 14:05:09"); };
  e = envelope(handle_uiux_design_system(tiny, r, {}, env));
  EXPECT_EQ(e["text"], "Design system generated and persisted: MY SHOP.");
  // The directory name is a lower-case, hyphenated form of the project name: "my shop" becomes
  // my-shop, although the answer shows MY SHOP.
  const stdfs::path dir = home / "out" / "design-system" / "my-shop";
  // Naming a page adds pages/home.md after MASTER.md. These paths include the output directory,
  // whereas the legacy text gives the path relative to it.
  EXPECT_EQ(e["data"]["persisted"],
            Json({{"design_system_dir", dir.string()},
                  {"created_files", {(dir / "MASTER.md").string(), (dir / "pages" / "home.md").string()}}}));
  EXPECT_NE(e["data"]["legacy_text"].get<std::string>().find("✅ Design system persisted to design-system/my-shop/"),
            std::string::npos);
  EXPECT_TRUE(stdfs::exists(dir / "pages" / "home.md"));

  // A regular file where the output directory should be makes creating the directories fail.
  // Unlike an unknown stack, this is returned as an error with code -32603 and not inside an
  // envelope.
  std::ofstream(home / "file") << "x";
  r.output_dir = (home / "file").string();
  auto failed = handle_uiux_design_system(tiny, r, {}, env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, -32603);
  EXPECT_TRUE(failed.error().message.starts_with("创建目录失败: ")) << failed.error().message;
}

TEST_F(UiuxTools, RoutingThroughTheServer) {
  auto s = server();
  auto call = [&](const char* name, Json args) {
    return s.handle_request("tools/call", Json{{"name", name}, {"arguments", std::move(args)}});
  };
  // An explicit null for max_results must be accepted like an absent field.
  auto ok = call("uiux_search", Json{{"query", "glassmorphism"}, {"max_results", nullptr}});
  ASSERT_TRUE(ok) << ok.error().message;
  const Json result = Json::parse(*ok);
  EXPECT_EQ(result["isError"], false);
  // The envelope travels as a string inside the result, so it takes a second parse to reach it.
  const Json e = Json::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(e["meta"]["tool"], "uiux_search");
  EXPECT_EQ(e["data"]["result"]["domain"], "style");

  for (const char* name : {"uiux_stack", "uiux_design_system", "uiux_suggest"}) {
    // uiux_stack and uiux_design_system get the same arguments, so the latter must accept a stack
    // as well.
    Json args = std::string(name) == "uiux_suggest" ? Json{{"text", "landing page"}} : Json{{"query", "fintech"}, {"stack", "react"}};
    auto r = call(name, args);
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(Json::parse(Json::parse(*r)["content"][0]["text"].get<std::string>())["meta"]["tool"], name);
  }

  struct Bad {
    const char* name;
    Json args;
    int code;
    std::string message;
  };
  // Messages are compared as prefixes. Unlike the settings file, arguments are case-sensitive, so
  // "EN" and "TEXT" are refused. max_results must be an integer that fits 32 unsigned bits: 3.0
  // fails as a floating-point number, and 4294967296 is one more than the largest value,
  // 4294967295.
  const std::vector<Bad> bad{
      {"uiux_other", Json::object(), -32602, "未知的工具: uiux_other"},
      {"uiux_search", Json::object(), -32602, "参数解析失败: missing field `query`"},
      {"uiux_search", Json{{"query", "x"}, {"lang", "EN"}}, -32602, "参数解析失败: "},
      {"uiux_search", Json{{"query", "x"}, {"output_format", "TEXT"}}, -32602, "参数解析失败: "},
      {"uiux_search", Json{{"query", "x"}, {"max_results", -1}}, -32602, "参数解析失败: "},
      {"uiux_search", Json{{"query", "x"}, {"max_results", 2.5}}, -32602, "参数解析失败: "},
      {"uiux_search", Json{{"query", "x"}, {"max_results", 3.0}}, -32602, "参数解析失败: "},
      {"uiux_search", Json{{"query", "x"}, {"max_results", 4294967296LL}}, -32602, "参数解析失败: "},
      {"uiux_stack", Json{{"query", "x"}}, -32602, "参数解析失败: missing field `stack`"},
      {"uiux_design_system", Json{{"query", "x"}, {"mode", "fancy"}}, -32602, "参数解析失败: "},
      {"uiux_suggest", Json{{"text", 5}}, -32602, "参数解析失败: "},
  };
  for (const auto& b : bad) {
    auto r = call(b.name, b.args);
    ASSERT_FALSE(r) << b.name << " " << b.args.dump();
    EXPECT_EQ(r.error().code, b.code) << b.args.dump();
    EXPECT_TRUE(r.error().message.starts_with(b.message)) << r.error().message;
  }

  // With the switch off every uiux_ name is refused before its arguments are read.
  McpToolServer off({}, [] { return std::expected<SwitchMap, std::string>(SwitchMap{{"uiux", false}}); }, *ToolTable::make(uiux_entries()));
  // If the empty arguments were parsed, the answer would be -32602 for the missing query, as in
  // the table above; -32603 therefore shows that the switch was checked first.
  auto refused = off.handle_request("tools/call", Json{{"name", "uiux_search"}, {"arguments", Json::object()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32603);
  EXPECT_EQ(refused.error().message, "UI/UX 工具已被禁用");
}

}  // namespace
}  // namespace tv::mcp::uiux
