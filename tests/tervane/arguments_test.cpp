// The argument records of the tools Tervane serves, as the table reads them.
#include <gtest/gtest.h>

#include "mcp/tools/context7/tool.hpp"
#include "mcp/tools/enhance/mcp/tool.hpp"
#include "mcp/tools/icon/tool.hpp"
#include "mcp/tools/interaction/tool.hpp"
#include "mcp/tools/memory/register/tool.hpp"
#include "mcp/tools/ostrel/register/tool.hpp"
#include "mcp/tools/skills/tool.hpp"
#include "mcp/tools/uiux/tools/tool.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// Turns the outcome of reading a record into one string, so that refusals and successes fit the
// same comparison: the error text, or "<ok>" when the arguments were accepted.
template <class R>
std::string error_of(const char* text) {
  auto r = read_arguments<R>(Json::parse(text));
  return r ? std::string("<ok>") : r.error();
}

TEST(ToolArguments, DefaultsAndAbsentValues) {
  // A null for an optional member counts as not given, and the unknown key `extra` is ignored
  // instead of being refused.
  auto narv = read_arguments<NarvRequest>(Json::parse(R"({"message": "hi", "project_root_path": null, "extra": [1]})"));
  ASSERT_TRUE(narv) << narv.error();
  EXPECT_EQ(narv->message, "hi");
  EXPECT_TRUE(narv->predefined_options.empty());
  // The default is true, so a message is treated as Markdown unless the caller says otherwise.
  EXPECT_TRUE(narv->is_markdown);
  EXPECT_FALSE(narv->project_root_path);

  // Just the action and the project path are given; the category falls back to "context" and the
  // content to an empty string.
  auto ji = read_arguments<JiyiRequest>(Json::parse(R"({"action": "列表", "project_path": "/p"})"));
  ASSERT_TRUE(ji) << ji.error();
  EXPECT_EQ(ji->category, "context");
  EXPECT_EQ(ji->content, "");
  EXPECT_FALSE(ji->config);

  // A key repeated in the request text keeps its last value before the record sees it.
  auto twice = read_arguments<JiyiRequest>(Json::parse(R"({"action": "a", "project_path": "/one", "project_path": "/two"})"));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->project_path, "/two");

  auto tu = read_arguments<TuRequest>(Json::object());
  ASSERT_TRUE(tu) << tu.error();
  // One expectation covers four optionals: it fails as soon as one of them holds a value.
  EXPECT_FALSE(tu->query || tu->style || tu->save_path || tu->project_root);

  auto page = read_arguments<Context7Request>(Json::parse(R"({"library": "a/b", "page": 50})"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->page, 50u);

  auto uiux = read_arguments<UiuxSearchRequest>(Json::parse(R"({"query": "q", "lang": "zh", "mode": "design_system", "output_format": null})"));
  ASSERT_TRUE(uiux) << uiux.error();
  EXPECT_EQ(uiux->lang, UiuxLang::Zh);
  EXPECT_EQ(uiux->mode, UiuxMode::DesignSystem);
  EXPECT_FALSE(uiux->output_format);

  // The integer 1 is accepted for a floating-point member and becomes 1.0. The null inside the
  // nested record leaves that member empty without dropping the record.
  auto cfg = read_arguments<JiyiRequest>(Json::parse(R"({"action": "配置", "project_path": "/p", "config": {"similarity_threshold": 1, "enable_dedup": null}})"));
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_TRUE(cfg->config);
  EXPECT_EQ(cfg->config->similarity_threshold, 1.0);
  EXPECT_FALSE(cfg->config->enable_dedup);

  // Positional form, in member order; null there and for the whole record means not given.
  auto arr = read_arguments<JiyiRequest>(Json::parse(R"({"action": "配置", "project_path": "/p", "config": [-3, null, false]})"));
  ASSERT_TRUE(arr) << arr.error();
  ASSERT_TRUE(arr->config);
  // The three places are the threshold, startup dedup and dedup, in that order. The reader checks
  // types and not ranges, so -3 passes through to whoever uses the value.
  EXPECT_EQ(arr->config->similarity_threshold, -3.0);
  // On an optional this tests for absence, not for the value false; the next line compares with
  // false instead, which requires the value to be present.
  EXPECT_FALSE(arr->config->dedup_on_startup);
  EXPECT_EQ(arr->config->enable_dedup, false);
  auto none = read_arguments<JiyiRequest>(Json::parse(R"({"action": "配置", "project_path": "/p", "config": null, "memory_id": null})"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->config);
  EXPECT_FALSE(none->memory_id);
}

// Pins the wording in full, since callers see these texts. A failure can therefore mean that a
// message was reworded, not that bad input got through.
TEST(ToolArguments, MessageTexts) {
  struct Case {
    // Every instantiation of error_of has this signature, whichever record it reads, so one table
    // can mix the records of all the tools.
    std::string (*read)(const char*);
    const char* args;
    // The exact text expected, or "<ok>" for a row that must be accepted.
    const char* error;
  };
  // A null is refused where a member has a default but is not optional, such as `is_markdown`;
  // leaving the key out is what selects the default. The positional config needs exactly three
  // places: one or two are reported as an invalid length, and a fourth as too many. For `page`,
  // 4294967296 is one more than a 32-bit unsigned number can hold, and 3.0 is refused although it
  // is whole. Variant names are matched by case, so `ZH` is unknown, and the error lists the
  // accepted names.
  const Case cases[] = {
      {error_of<NarvRequest>, "{}", "missing field `message`"},
      {error_of<NarvRequest>, R"({"message": "m", "is_markdown": null})", "invalid type: null, expected a boolean"},
      {error_of<NarvRequest>, R"({"message": 5})", "invalid type: integer `5`, expected a string"},
      {error_of<NarvRequest>, R"({"message": "m", "predefined_options": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {error_of<NarvRequest>, R"({"message": "m", "predefined_options": null})", "invalid type: null, expected a sequence"},
      {error_of<JiyiRequest>, "{}", "missing field `action`"},
      {error_of<JiyiRequest>, R"({"action": "a"})", "missing field `project_path`"},
      // Keys are visited in byte order: `action` is reported before `memory_id`.
      {error_of<JiyiRequest>, R"({"memory_id": 1, "action": true, "project_path": "/p"})", "invalid type: boolean `true`, expected a string"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "memory_id": 7})", "invalid type: integer `7`, expected a string"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": [0.5]})", "invalid length 1, expected struct MemoryConfigRequest with 3 elements"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": [0.5, true]})", "invalid length 2, expected struct MemoryConfigRequest with 3 elements"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": [0.5, true, false, 1]})", "invalid length 4, expected fewer elements in array"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": [0.5, true, false]})", "<ok>"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": {"dedup_on_startup": 1}})", "invalid type: integer `1`, expected a boolean"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": {"similarity_threshold": true}})", "invalid type: boolean `true`, expected f64"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": 3})", "invalid type: integer `3`, expected struct MemoryConfigRequest"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": "x"})", "invalid type: string \"x\", expected struct MemoryConfigRequest"},
      {error_of<JiyiRequest>, R"({"action": "a", "project_path": "/p", "config": {"similarity_threshold": "x"}})", "invalid type: string \"x\", expected f64"},
      {error_of<OstrelRequest>, R"({"query": "q"})", "missing field `project_root_path`"},
      {error_of<Context7Request>, R"({"library": "a", "page": -1})", "invalid value: integer `-1`, expected u32"},
      {error_of<Context7Request>, R"({"library": "a", "page": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {error_of<Context7Request>, R"({"library": "a", "page": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {error_of<Context7Request>, R"({"library": "a", "page": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {error_of<Context7Request>, R"({"library": "a", "page": "2"})", "invalid type: string \"2\", expected u32"},
      {error_of<EnhanceMcpRequest>, R"({"prompt": "p", "include_history": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {error_of<UiuxSearchRequest>, R"({"query": "q", "lang": "ZH"})", "unknown variant `ZH`, expected `zh` or `en`"},
      {error_of<UiuxSearchRequest>, R"({"query": "q", "mode": "x"})", "unknown variant `x`, expected one of `search`, `beautify`, `design_system`"},
      {error_of<UiuxStackRequest>, R"({"query": "q"})", "missing field `stack`"},
      {error_of<UiuxSuggestRequest>, R"({"text": "t", "output_format": "TEXT"})", "unknown variant `TEXT`, expected `json` or `text`"},
      {error_of<UiuxDesignSystemRequest>, R"({"query": "q", "persist": 1})", "invalid type: integer `1`, expected a boolean"},
      {error_of<SkillRunRequest>, R"({"args": "a"})", "invalid type: string \"a\", expected a sequence"},
  };
  // A mismatch doesn't stop the loop, and the arguments are printed to identify the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.error) << c.args;
}

}  // namespace
}  // namespace tv::mcp
