/*
 * Pins down how JSON text becomes an AppConfig and how an AppConfig becomes text again. Text goes
 * through parse_app_config, or an already parsed value through a section reader, and the result is
 * compared with known values or an exact error text. On the way back, render_config_file protects
 * secrets and can fail, while config_to_text has no error to return. Tests that store secrets run
 * on ConfigHome, because the key file is found through the environment that fixture sets. The
 * larger tests build a table of cases first and run it in one loop at their end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"
#include "config_fixture.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"

namespace tv::config {
namespace {

using testing::ConfigHome;
using testing::without_stamps;

// The error is compared as a whole, position included, so one changed word or a column off by one
// fails the case.
struct ErrorCase {
  const char* json;
  const char* error;
};

// A wrong type, a number out of range or a repeated struct field fails the whole parse; such a
// value is not quietly swapped for its default.
TEST(ConfigRead, RejectsWithExactTexts) {
  // Columns count from 1, and a wrong scalar is reported at its last character: in {"ui_config":
  // null} the null fills columns 15 to 18, so 18 is expected. A list where a map belongs is
  // reported just before its bracket, which stands in column 35, hence 34. A repeated proxy_config
  // is refused at column 35, the closing quote of the second key, before its value is read. The
  // missing sort_order is noticed at the brace that closes the prompt, column 115.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
      {R"({"ui_config": null})", "invalid type: null, expected struct UiConfig at line 1 column 18"},
      {R"({"ui_config": {"theme": null}})", "invalid type: null, expected a string at line 1 column 28"},
      {R"({"proxy_config": {"port": 70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 31"},
      {R"({"proxy_config": {"port": "7890"}})", "invalid type: string \"7890\", expected u16 at line 1 column 32"},
      {R"({"reply_config": {"auto_continue_threshold": 1000.5}})",
       "invalid type: floating point `1000.5`, expected u32 at line 1 column 51"},
      {R"({"reply_config": {"auto_continue_threshold": -1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"proxy_config": {}, "proxy_config": {}})", "duplicate field `proxy_config` at line 1 column 35"},
      {R"({"proxy_config": {"host": "a", "host": "b"}})", "duplicate field `host` at line 1 column 37"},
      {R"({"mcp_config": {"tools": null}})", "invalid type: null, expected a map at line 1 column 29"},
      {R"({"mcp_config": {"tools": {"sou": 1}}})", "invalid type: integer `1`, expected a boolean at line 1 column 34"},
      {R"({"mcp_config": {"tools": {"sou": "on"}}})",
       "invalid type: string \"on\", expected a boolean at line 1 column 37"},
      {R"({"mcp_config": {"tools": {}, "tools": {}}})", "duplicate field `tools` at line 1 column 36"},
      {R"({"mcp_config": {"ostrel_batch_size": -5}})", "invalid value: integer `-5`, expected u32 at line 1 column 39"},
      {R"({"mcp_config": {"ostrel_batch_size": 2.5}})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 40"},
      {R"({"mcp_config": {"ostrel_proxy_port": 65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 42"},
      {R"({"mcp_config": {"ostrel_text_extensions": [".rs", null]}})",
       "invalid type: null, expected a string at line 1 column 54"},
      {R"({"mcp_config": [{}, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null]})",
       "invalid length 24, expected struct McpConfig with 25 elements at line 1 column 157"},
      {R"({"custom_prompt_config": {"prompts": [{"id": "a", "name": "n", "content": "", "created_at": "t", "updated_at": "t"}]}})",
       "missing field `sort_order` at line 1 column 115"},
      {R"({"custom_prompt_config": {"prompts": [{"id": "a", "name": "n", "content": "", "sort_order": 1, "created_at": "t", "updated_at": "t", "type": null}]}})",
       "invalid type: null, expected a string at line 1 column 145"},
      {R"({"custom_prompt_config": {"prompts": [{"id": "a", "name": "n", "content": "", "sort_order": 2147483648, "created_at": "t", "updated_at": "t"}]}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 102"},
      {R"({"custom_prompt_config": {"prompts": [{"id": "a", "name": "n", "content": "", "sort_order": 1.5, "created_at": "t", "updated_at": "t"}]}})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 95"},
      {R"({"custom_prompt_config": {"prompts": [["a", "n", "", null, 1, "t", "t", "normal", null, null]]}})",
       "invalid length 10, expected struct CustomPrompt with 13 elements at line 1 column 93"},
      {R"({"shortcut_config": {"shortcuts": []}})", "invalid type: sequence, expected a map at line 1 column 34"},
      {R"({"shortcut_config": {"shortcuts": {"x": {"id": "x", "name": "", "description": "", "action": "", "key_combination": {"key": "Enter", "ctrl": true, "alt": false, "shift": false}, "enabled": true, "scope": "popup"}}}})",
       "missing field `meta` at line 1 column 176"},
      {R"({"shortcut_config": {"shortcuts": {"x": ["x", "", "", "", ["Enter", true, false, false, false], true]}}})",
       "invalid length 6, expected struct ShortcutBinding with 7 elements at line 1 column 101"},
  };
  for (const auto& c : cases) {
    auto r = parse_app_config(c.json);
    // An input that is wrongly accepted ends the test here, because error() may only be read when
    // there is no value. The cases after it are then not run.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

struct OkCase {
  const char* json;
  // An ASSERT inside a check returns from that check only, so the loop below still goes on with
  // the next input.
  std::function<void(const AppConfig&)> check;
};

// A missing section takes its full default, but an empty tools, prompts or shortcuts that is given
// stays empty and is not refilled.
TEST(ConfigRead, FillsDefaultsAndKeepsWhatIsGiven) {
  // The checks capture this by reference, so it has to be built before the table and outlive the
  // loop.
  const AppConfig def = default_app_config();
  // Unknown keys at the root, such as Theme and zz, are skipped with whatever they hold, nested
  // lists and null included, so that input must give the same tree as an empty object.
  const OkCase cases[] = {
      {"{}", [&](const AppConfig& c) { EXPECT_EQ(without_stamps(c), without_stamps(def)); }},
      {R"( {"Theme": "light", "zz": [1, {"a": null}], "n": null} )",
       [&](const AppConfig& c) { EXPECT_EQ(without_stamps(c), without_stamps(def)); }},
      {R"({"ui_config": {}})", [&](const AppConfig& c) { EXPECT_EQ(c.ui_config, UiConfig{}); }},
      {R"({"ui_config": {"window_config": {"fixed": true}}})",
       [&](const AppConfig& c) {
         // Only fixed is given, so the expected value is a default WindowConfig with that one
         // change. A partial window_config does not disturb the theme one level up.
         WindowConfig w;
         w.fixed = true;
         EXPECT_EQ(c.ui_config.window_config, w);
         EXPECT_EQ(c.ui_config.theme, "dark");
       }},
      {R"({"reply_config": {"auto_continue_threshold": 50}})",
       [&](const AppConfig& c) {
         // The given 50 replaces the default threshold of 1000, while the two fields beside it
         // keep their defaults.
         EXPECT_TRUE(c.reply_config.enable_continue_reply);
         EXPECT_EQ(c.reply_config.auto_continue_threshold, 50u);
         EXPECT_EQ(c.reply_config.continue_prompt, "请按照最佳实践继续");
       }},
      {R"({"ui_config": {"window_config": {"max_width": 1500}}})",
       [&](const AppConfig& c) {
         EXPECT_EQ(c.ui_config.window_config.max_width, 1500.0);
         // The field is floating point, so the integer 1500 is accepted but written back with a
         // fraction, as 1500.0. The comma in the search text rules out further digits.
         EXPECT_NE(config_to_text(c).find("\"max_width\": 1500.0,"), std::string::npos);
       }},
      {R"({"proxy_config": [false]})",
       [&](const AppConfig& c) {
         // A section may also be an array that is read by position. The single element lands in
         // auto_detect, and the fields after it keep their defaults.
         ProxyConfig p;
         p.auto_detect = false;
         EXPECT_EQ(c.proxy_config, p);
       }},
      {R"({"telegram_config": {"chat_id": "-100"}})",
       [&](const AppConfig& c) {
         EXPECT_EQ(c.telegram_config.api_base_url, "https://api.telegram.org/bot");
         EXPECT_EQ(c.telegram_config.api_base_url.size(), 28u);
         EXPECT_EQ(c.telegram_config.chat_id, "-100");
       }},
      // The section default carries the UI/UX values; a present section without them does not.
      {"{}",
       [&](const AppConfig& c) {
         EXPECT_EQ(c.mcp_config.tools, default_mcp_tools());
         EXPECT_EQ(c.mcp_config.uiux_default_lang, "zh");
         EXPECT_EQ(c.mcp_config.uiux_output_format, "json");
         EXPECT_EQ(c.mcp_config.uiux_max_results_cap, 10u);
         EXPECT_EQ(c.mcp_config.uiux_beautify_enabled, true);
         EXPECT_FALSE(c.mcp_config.ostrel_base_url);
       }},
      {R"({"mcp_config": {}})",
       [&](const AppConfig& c) {
         // The expected value starts from McpConfig{} and has the four uiux fields cleared by
         // hand, since an empty object leaves exactly these unset.
         McpConfig m;
         m.uiux_default_lang.reset();
         m.uiux_output_format.reset();
         m.uiux_max_results_cap.reset();
         m.uiux_beautify_enabled.reset();
         EXPECT_EQ(c.mcp_config, m);
       }},
      {R"({"mcp_config": {"tools": {"narv": true}}})",
       [&](const AppConfig& c) { EXPECT_EQ(c.mcp_config.tools, (std::map<std::string, bool>{{"narv", true}})); }},
      {R"({"mcp_config": {"tools": {}}})",
       [&](const AppConfig& c) {
         // A given map replaces the default tools instead of being merged into them. An empty one
         // must therefore survive both reading and writing, or a user's choice would be undone by
         // the next load.
         EXPECT_TRUE(c.mcp_config.tools.empty());
         EXPECT_NE(config_to_text(c).find("\"tools\": {},"), std::string::npos);
       }},
      {R"({"mcp_config": {"tools": {"sou": true, "sou": false}}})",
       [&](const AppConfig& c) { EXPECT_FALSE(c.mcp_config.tools.at("sou")); }},
      {R"({"mcp_config": {"ostrel_batch_size": null, "ostrel_text_extensions": [], "ostrel_watch_debounce_ms": 18446744073709551615}})",
       [&](const AppConfig& c) {
         // Null and an empty list mean different things: null leaves the optional unset, while []
         // gives an optional that is set and holds an empty vector.
         EXPECT_FALSE(c.mcp_config.ostrel_batch_size);
         ASSERT_TRUE(c.mcp_config.ostrel_text_extensions);
         EXPECT_TRUE(c.mcp_config.ostrel_text_extensions->empty());
         // This is 2^64 - 1, the largest unsigned 64-bit value. It would overflow a signed 64-bit
         // integer, and a double would round it.
         EXPECT_EQ(c.mcp_config.ostrel_watch_debounce_ms, 18446744073709551615ull);
       }},
      {R"({"mcp_config": [{"icon": true}, "http://127.0.0.1:1", null, 5, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, 30]})",
       [&](const AppConfig& c) {
         // In the array form element 0 is the tools map, 1 the base URL and 3 the batch size, and
         // the closing 30 is the icon cache expiry. Inserting or moving a field in the middle
         // would shift this mapping for existing input.
         EXPECT_EQ(c.mcp_config.tools, (std::map<std::string, bool>{{"icon", true}}));
         EXPECT_EQ(c.mcp_config.ostrel_base_url, "http://127.0.0.1:1");
         EXPECT_EQ(c.mcp_config.ostrel_batch_size, 5u);
         // A null at this position leaves the language unset; it does not bring back the zh of the
         // section default.
         EXPECT_FALSE(c.mcp_config.uiux_default_lang);
         EXPECT_EQ(c.mcp_config.icon_cache_expiry_minutes, 30u);
       }},
      {R"({"custom_prompt_config": {}})",
       [&](const AppConfig& c) {
         // The prompts key itself is missing here, so the twelve built-in prompts are filled in.
         EXPECT_EQ(c.custom_prompt_config.prompts.size(), 12u);
         EXPECT_TRUE(c.custom_prompt_config.enabled);
         EXPECT_EQ(c.custom_prompt_config.max_prompts, 50u);
       }},
      {R"({"custom_prompt_config": {"prompts": [], "max_prompts": 3}})",
       [&](const AppConfig& c) {
         // An explicit empty list is kept, so someone who removed the prompts does not get the
         // built-in ones back. The missing enabled still takes its default.
         EXPECT_TRUE(c.custom_prompt_config.prompts.empty());
         EXPECT_TRUE(c.custom_prompt_config.enabled);
         EXPECT_EQ(c.custom_prompt_config.max_prompts, 3u);
       }},
      {R"({"custom_prompt_config": {"prompts": [{"id": "a", "name": "n", "content": "", "description": null, "sort_order": -1, "created_at": "t", "updated_at": "u"}, ["b", "m", "c", "d", 2, "t", "t", "weird", null, null, null]]}})",
       [&](const AppConfig& c) {
         // The first prompt is an object, the second an array read by position: element 3 is the
         // description, 4 the sort order and 7 the type. Eleven elements are enough here, while
         // ten are refused in RejectsWithExactTexts with a text that names 13.
         const auto& ps = c.custom_prompt_config.prompts;
         ASSERT_EQ(ps.size(), 2u);
         // A missing type becomes normal, whereas an unknown one, like weird below, is kept as it
         // stands and not refused.
         EXPECT_EQ(ps[0].type, "normal");
         EXPECT_FALSE(ps[0].current_state);
         EXPECT_FALSE(ps[0].description);
         EXPECT_FALSE(ps[0].linked_mcp_tool);
         EXPECT_EQ(ps[0].sort_order, -1);
         EXPECT_EQ(ps[1].type, "weird");
         EXPECT_EQ(ps[1].description, "d");
         EXPECT_FALSE(ps[1].current_state);
       }},
      {R"({"shortcut_config": {}})",
       [&](const AppConfig& c) { EXPECT_EQ(c.shortcut_config, default_shortcut_config()); }},
      {R"({"shortcut_config": []})",
       [&](const AppConfig& c) { EXPECT_EQ(c.shortcut_config, default_shortcut_config()); }},
      {R"({"shortcut_config": {"shortcuts": {}}})",
       [&](const AppConfig& c) { EXPECT_TRUE(c.shortcut_config.shortcuts.empty()); }},
      {R"({"shortcut_config": {"shortcuts": {"x": ["1", "", "", "", ["Enter", true, false, false, false], true, ""], "x": ["2", "", "", "", ["A", true, false, false, false], true, ""]}}})",
       [&](const AppConfig& c) {
         // Keys inside a map may repeat and the last one wins, so x holds the binding with id 2.
         // Repeated struct fields, such as tools itself, are errors instead.
         ASSERT_EQ(c.shortcut_config.shortcuts.size(), 1u);
         EXPECT_EQ(c.shortcut_config.shortcuts.at("x").id, "2");
       }},
  };
  for (const auto& c : cases) {
    // The checks do not know which input they belong to, so the trace adds the JSON to their
    // failure messages.
    SCOPED_TRACE(c.json);
    auto r = parse_app_config(c.json);
    ASSERT_TRUE(r) << r.error();
    c.check(*r);
  }
}

// These readers get a value that is already parsed. The place in the text is gone by then, so
// their errors carry no line and column.
TEST(ConfigRead, SectionsFromParsedValues) {
  using json::Json;
  // The unknown x is skipped, and the threshold, which is not given, comes out as its default of
  // 1000.
  auto reply = read_reply_config(Json::parse(R"({"continue_prompt": "go", "x": 1})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->continue_prompt, "go");
  EXPECT_EQ(reply->auto_continue_threshold, 1000u);
  EXPECT_EQ(read_window_config(Json::parse(R"({"min_width": "a"})")).error(),
            "invalid type: string \"a\", expected f64");
  EXPECT_EQ(read_proxy_config(Json::parse("null")).error(), "invalid type: null, expected struct ProxyConfig");
  EXPECT_EQ(read_telegram_config(Json::parse(R"({"enabled": 1})")).error(),
            "invalid type: integer `1`, expected a boolean");

  // Short and long arrays fail with different texts: four elements are measured against the five
  // of ShortcutKey, while six are reported as too many. Unlike proxy_config, a short array is not
  // filled up with defaults.
  const struct { const char* json; const char* error; } keys[] = {
      {R"(["Enter", true, false, false])", "invalid length 4, expected struct ShortcutKey with 5 elements"},
      {R"(["Enter", true, false, false, false, 1])", "invalid length 6, expected fewer elements in array"},
      {R"("Enter")", "invalid type: string \"Enter\", expected struct ShortcutKey"},
      {R"({"key": "Enter", "ctrl": true, "alt": false, "shift": false})", "missing field `meta`"},
  };
  for (const auto& k : keys) EXPECT_EQ(deserialize_shortcut_key_value(Json::parse(k.json)).error(), k.error) << k.json;
  // The four flags alternate, so a reader that swapped two neighbouring positions would be caught.
  auto key = deserialize_shortcut_key_value(Json::parse(R"(["Space", false, true, false, true])"));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (ShortcutKey{"Space", false, true, false, true}));
}

TEST(ConfigDefaults, BuiltInPrompts) {
  const auto a = default_custom_prompts();
  ASSERT_EQ(a.size(), 12u);
  // Ids and sort orders count from 1 while the index counts from 0: index 0 is default_1, and
  // index 11 is default_12, the one prompt whose current_state is true.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(a[i].id, "default_" + std::to_string(i + 1));
    EXPECT_EQ(a[i].sort_order, i + 1);
    EXPECT_EQ(a[i].current_state, i == 11) << a[i].id;
    EXPECT_EQ(a[i].type, i < 6 ? "normal" : "conditional");
    EXPECT_EQ(a[i].created_at, a[i].updated_at);
  }
  // "+00:00", never "Z", with 0/3/6/9 fraction digits.
  const auto& stamp = a[0].created_at;
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  const auto dot = stamp.find('.');
  // A stamp that falls on a whole second has no fraction and so no dot; there are then no digits
  // to count.
  if (dot != std::string::npos) {
    // Takes off the six characters of "+00:00", what stands before the dot, and the dot itself.
    // For "2025-01-31T14:05:09.120+00:00" the size is 29 and the dot is at 19, so 29 - 6 - 19 - 1
    // = 3.
    const auto digits = stamp.size() - 6 - dot - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << stamp;
  }

  const auto& review = a[5].content;
  // 23 line breaks with none at the end make a text of 24 lines, so a lost line or an added final
  // newline is noticed.
  EXPECT_EQ(std::count(review.begin(), review.end(), '\n'), 23);
  EXPECT_FALSE(review.ends_with("\n"));
  EXPECT_TRUE(a[6].template_true->starts_with("\xE2\x9C\x94\xEF\xB8\x8F"));
  EXPECT_EQ(a[10].template_false, "");
  EXPECT_EQ(a[11].template_false, "");
  EXPECT_FALSE(a[6].linked_mcp_tool);
  EXPECT_EQ(a[10].linked_mcp_tool, "sou");
  EXPECT_EQ(a[11].linked_mcp_tool, "context7");

  auto b = default_custom_prompts();
  // The second call may read a later time, so the stamps in b are overwritten before comparing.
  // The list a is left as it is, which means its twelve prompts must also share one stamp, that of
  // a[0].
  for (auto& p : b) p.created_at = p.updated_at = a[0].created_at;
  EXPECT_EQ(a, b);
}

// The default file, byte for byte and key for key, checked against a file written by hand.
TEST_F(ConfigHome, DefaultTreeWritesTheKnownFile) {
  AppConfig c = default_app_config();
  // The current time would make the text differ from run to run, so the stamps are set to a fixed
  // value that the known file has to contain as well.
  for (auto& p : c.custom_prompt_config.prompts) p.created_at = p.updated_at = "2025-01-31T14:05:09+00:00";
  auto golden = fs::read_file(std::filesystem::path(TV_CONFIG_TEST_DIR) / "default_config.json");
  ASSERT_TRUE(golden) << golden.error();
  auto text = render_config_file(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, *golden);
  // With no secret set there is nothing to protect, so both writers must give the same bytes.
  EXPECT_EQ(config_to_text(c), *golden);
}

// The before callback prepares the map that the merge will see. An expect callback that does
// nothing means the merged map must equal the defaults.
struct MergeCase {
  const char* name;
  std::function<void(std::map<std::string, ShortcutBinding>&)> before;
  std::function<void(std::map<std::string, ShortcutBinding>&)> expect;  // applied to the defaults
};

// The merge adds default ids that are missing and leaves other bindings alone, with one exception:
// enhance on Enter with shift and no other modifier is replaced. The key name is compared with its
// case, so "enter" does not match.
TEST(ConfigShortcuts, MergeAddsMissingAndReplacesOnlyShiftEnterEnhance) {
  const auto defaults = default_shortcut_config().shortcuts;
  const ShortcutBinding custom{"mine", "m", "d", "submit", {"K", false, false, false, false}, true, "popup"};
  const MergeCase cases[] = {
      {"empty map gets all three", [](auto& m) { m.clear(); }, [](auto&) {}},
      {"missing continue added", [](auto& m) { m.erase("continue"); }, [](auto&) {}},
      {"shift+enter enhance replaced whole",
       [](auto& m) {
         // The other fields are changed too, to show that the default replaces the entire binding:
         // even enabled = false is lost together with the old key.
         auto& e = m.at("enhance");
         e.key_combination = {"Enter", false, false, true, false};
         e.enabled = false;
         e.name = "old";
         e.description = "old";
       },
       [](auto&) {}},
      {"shift+enter with meta kept",
       [](auto& m) { m.at("enhance").key_combination = {"Enter", false, false, true, true}; },
       [](auto& m) { m.at("enhance").key_combination = {"Enter", false, false, true, true}; }},
      {"shift+space kept", [](auto& m) { m.at("enhance").key_combination = {"Space", false, false, true, false}; },
       [](auto& m) { m.at("enhance").key_combination = {"Space", false, false, true, false}; }},
      {"lower-case enter kept", [](auto& m) { m.at("enhance").key_combination = {"enter", false, false, true, false}; },
       [](auto& m) { m.at("enhance").key_combination = {"enter", false, false, true, false}; }},
      {"changed quick_submit kept", [](auto& m) { m.at("quick_submit").key_combination = {"Space", true, false, false, false}; },
       [](auto& m) { m.at("quick_submit").key_combination = {"Space", true, false, false, false}; }},
      {"shift+enter on another id kept",
       [](auto& m) { m.at("continue").key_combination = {"Enter", false, false, true, false}; },
       [](auto& m) { m.at("continue").key_combination = {"Enter", false, false, true, false}; }},
      {"extra binding kept, defaults added beside it",
       [&](auto& m) {
         m.clear();
         m["mine"] = custom;
       },
       [&](auto& m) { m["mine"] = custom; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain AppConfig must already hold the default bindings, because several before callbacks
    // use at(), which throws when the id is missing.
    AppConfig config;
    c.before(config.shortcut_config.shortcuts);
    merge_default_shortcuts(config);
    // A new copy for each case, since expect changes it in place.
    auto expected = defaults;
    c.expect(expected);
    EXPECT_EQ(config.shortcut_config.shortcuts, expected);
  }
}

TEST_F(ConfigHome, SecretsAreStoredProtectedAndReadBack) {
  AppConfig c = default_app_config();
  c.telegram_config.bot_token = "123456:telegram-token";
  c.mcp_config.ostrel_token = "ostrel-token";
  c.mcp_config.ostrel_proxy_password = "proxy-pass";
  c.mcp_config.context7_api_key = "ctx7-key";
  auto text = render_config_file(c);
  ASSERT_TRUE(text) << text.error();
  // The Telegram needle leaves out the number in front of the colon, so a token stored only partly
  // in clear would be found too.
  for (const char* secret : {"telegram-token", "ostrel-token", "proxy-pass", "ctx7-key"})
    EXPECT_EQ(text->find(secret), std::string::npos) << secret;
  auto tree = json::parse(*text);
  ASSERT_TRUE(tree);
  // Looks at the stored form, before parsing opens it, once for a plain string field and once for
  // an optional one.
  EXPECT_TRUE(crypto::is_protected((*tree)["telegram_config"]["bot_token"].get<std::string>()));
  EXPECT_TRUE(crypto::is_protected((*tree)["mcp_config"]["context7_api_key"].get<std::string>()));

  auto back = parse_app_config(*text);
  ASSERT_TRUE(back) << back.error();
  // Parsing opens the secrets with the key in the fixture's data folder. The prompt stamps can
  // stay in this comparison, because they are read back from the text and not made anew.
  EXPECT_EQ(*back, c);

  // Empty and absent secrets stay empty and null.
  auto plain = render_config_file(default_app_config());
  ASSERT_TRUE(plain);
  // An empty secret is not passed through protection, which would give a non-empty text. The plain
  // string stays "" and the optional one is written as null.
  EXPECT_NE(plain->find("\"bot_token\": \"\""), std::string::npos);
  EXPECT_NE(plain->find("\"ostrel_token\": null"), std::string::npos);
}

TEST_F(ConfigHome, PlainSecretFromAnOlderFileIsProtectedOnWrite) {
  auto c = parse_app_config(R"({"telegram_config": {"bot_token": "old-plain"}, "mcp_config": {"ostrel_token": "tok"}})");
  ASSERT_TRUE(c) << c.error();
  // Text without the protected form is taken as the secret itself, so older files still load, and
  // the next write turns it into protected text.
  EXPECT_EQ(c->telegram_config.bot_token, "old-plain");
  EXPECT_EQ(c->mcp_config.ostrel_token, "tok");
  auto text = render_config_file(*c);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("old-plain"), std::string::npos);
  EXPECT_EQ(parse_app_config(*text)->telegram_config.bot_token, "old-plain");
}

TEST_F(ConfigHome, SecretThatWillNotOpenIsKeptAsStored) {
  // Protected under a key that is gone: this user can no longer open it.
  auto foreign = crypto::protect_secret("someone-elses");
  // The data folder starts out empty, so protect_secret must have made the key file by now.
  // Removing it leaves a text in the right form that can no longer be opened.
  ASSERT_TRUE(foreign);
  std::filesystem::remove(root_ / "data" / "tervane" / "secret.key");
  // Text in this form is handled as a protected secret that will not open, not as a plain one;
  // otherwise it would show up below as the API key.
  const std::string garbage = "tvsec1:AAAA";
  const std::string file = R"({"telegram_config": {"bot_token": ")" + *foreign +
                           R"("}, "mcp_config": {"context7_api_key": ")" + garbage + R"("}})";
  auto c = parse_app_config(file);
  ASSERT_TRUE(c) << c.error();
  // In memory an unreadable secret looks unset: empty for the string, null for the optional. The
  // parse itself still succeeds, so a lost key does not block the other settings.
  EXPECT_EQ(c->telegram_config.bot_token, "");
  EXPECT_FALSE(c->mcp_config.context7_api_key);

  // The config also remembers the stored text of secrets it could not open, and writing puts it
  // back where the value is still unset. Without that, a save after changing some other setting
  // would erase the secret for good.
  auto text = render_config_file(*c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\"bot_token\": \"" + *foreign + "\""), std::string::npos);
  EXPECT_NE(text->find("\"context7_api_key\": \"" + garbage + "\""), std::string::npos);
  // Reading the written text again gives the same tree: nothing is lost across saves.
  EXPECT_EQ(*parse_app_config(*text), *c);

  // A new value set by the user replaces the unreadable one.
  c->telegram_config.bot_token = "fresh";
  auto next = render_config_file(*c);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->find(*foreign), std::string::npos);
  // Protecting "fresh" needs a key although the old file was removed, so a new one is made on
  // demand.
  EXPECT_EQ(parse_app_config(*next)->telegram_config.bot_token, "fresh");
}

TEST_F(ConfigHome, SecretIsNeverWrittenInClearWhenProtectionFails) {
  // A damaged key file makes protection impossible.
  std::filesystem::create_directories(root_ / "data" / "tervane");
  // Unlike a missing key file, a damaged one is not replaced by a new key, so protecting a secret
  // fails.
  ASSERT_TRUE(fs::write_atomic(root_ / "data" / "tervane" / "secret.key", "bad"));
  AppConfig c = default_app_config();
  c.telegram_config.bot_token = "clear-token";
  // The whole render fails instead of dropping the token, so a caller gets no text that it could
  // save by mistake.
  EXPECT_FALSE(render_config_file(c));
  // This writer cannot report the failure and still returns text, but the token must not appear in
  // it.
  EXPECT_EQ(config_to_text(c).find("clear-token"), std::string::npos);
}

}  // namespace
}  // namespace tv::config
