/*
 * Exercises the commands that edit custom prompts and shortcut bindings, from argument decoding to
 * the written config file. A test sends a command by name through ok or rejected, then compares
 * the answer with the config in memory (held) and the one on disk (saved). Some cases change
 * state->config directly to set up conditions such as a lowered limit or a duplicated id. Steps
 * within a test build on one another, so moving one changes what later expectations see.
 */
#include "pendra/features/fixture.hpp"

namespace tv::ui {
namespace {

using testing::UiEnv;
namespace stdfs = std::filesystem;
using json::Json;

// Builds a record with just the fields these tests always supply; type, description and the
// conditional fields are left out so that their defaults show. The fixed timestamps reveal whether
// a command restamped a record.
Json prompt(const std::string& id, int order, const std::string& name = "") {
  return {{"id", id}, {"name", name.empty() ? id : name}, {"content", "c-" + id}, {"sort_order", order},
          {"created_at", "2025-01-01T00:00:00Z"}, {"updated_at", "2025-01-01T00:00:00Z"}};
}

struct Prompts : UiEnv {
  void SetUp() override {
    UiEnv::SetUp();
    // Prompts already in the starting config would otherwise show up in ids() and count towards
    // the limit.
    state->config.with([](config::AppConfig& c) { c.custom_prompt_config.prompts.clear(); });
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : held().custom_prompt_config.prompts) out.push_back(p.id);
    return out;
  }
  // The reference points into c, so a caller that passes a temporary has to copy the result in the
  // same expression, as "auto a = find(...)" does. A missing id throws, which fails the test
  // instead of letting it go on with a wrong record.
  const config::CustomPrompt& find(const config::AppConfig& c, const std::string& id) {
    for (const auto& p : c.custom_prompt_config.prompts)
      if (p.id == id) return p;
    throw std::runtime_error("no prompt " + id);
  }
};

TEST_F(Prompts, AddKeepsTheRecordAndChecksLimitThenId) {
  EXPECT_EQ(ok("add_custom_prompt", {{"prompt", prompt("a", 1)}}), nullptr);
  auto stored = held().custom_prompt_config.prompts.at(0);
  // None of these fields was in the request; they show the defaults filled in while decoding.
  EXPECT_EQ(stored.type, "normal");
  EXPECT_FALSE(stored.current_state);
  EXPECT_EQ(stored.description, std::nullopt);
  EXPECT_EQ(saved()["custom_prompt_config"]["prompts"][0]["id"], "a");
  // Every key is answered, absent optional texts as null.
  EXPECT_EQ(ok("get_custom_prompt_config")["prompts"][0],
            Json::parse(R"({"id":"a","name":"a","content":"c-a","description":null,"sort_order":1,
                "created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z","type":"normal",
                "condition_text":null,"template_true":null,"template_false":null,"current_state":false,
                "linked_mcp_tool":null})"));
  EXPECT_EQ(rejected("add_custom_prompt", {{"prompt", prompt("a", 2)}}), "prompt ID已存在");

  // One prompt is stored, so a limit of 1 is already reached. The same duplicate that was refused
  // for its id above now gets the limit message.
  state->config.with([](config::AppConfig& c) { c.custom_prompt_config.max_prompts = 1; });
  EXPECT_EQ(rejected("add_custom_prompt", {{"prompt", prompt("a", 2)}}), "自定义prompt数量已达到上限: 1");  // limit first
  // Zero means no prompts at all, not "unlimited": even the unused id "z" is refused.
  state->config.with([](config::AppConfig& c) { c.custom_prompt_config.max_prompts = 0; });
  EXPECT_EQ(rejected("add_custom_prompt", {{"prompt", prompt("z", 2)}}), "自定义prompt数量已达到上限: 0");

  // The limit is still 0 here, yet the error names the missing field, so arguments are decoded
  // before the limit is looked at.
  for (const char* key : {"sort_order", "created_at", "id"}) {
    Json p = prompt("q", 1);
    p.erase(key);
    auto text = rejected("add_custom_prompt", {{"prompt", p}});
    EXPECT_TRUE(text.starts_with("invalid args `prompt` for command `add_custom_prompt`: ")) << text;
    EXPECT_NE(text.find(std::string("missing field `") + key + "`"), std::string::npos) << text;
  }
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
}

TEST_F(Prompts, UpdateDeleteAndConditionalState) {
  ok("add_custom_prompt", {{"prompt", prompt("a", 1)}});
  ok("add_custom_prompt", {{"prompt", prompt("b", 2)}});
  // An update replaces the stored record with the one sent, including created_at, which is not
  // held at its first value.
  Json changed = prompt("a", 9, "新名字");
  changed["created_at"] = "2030-01-01T00:00:00Z";
  changed["type"] = "conditional";
  EXPECT_EQ(ok("update_custom_prompt", {{"prompt", changed}}), nullptr);
  auto a = find(held(), "a");
  EXPECT_EQ(a.name, "新名字");
  EXPECT_EQ(a.sort_order, 9);
  EXPECT_EQ(a.created_at, "2030-01-01T00:00:00Z");

  auto before = saved();
  EXPECT_EQ(rejected("update_custom_prompt", {{"prompt", prompt("nope", 1)}}), "未找到指定的prompt");
  EXPECT_EQ(saved(), before);  // not written

  EXPECT_EQ(ok("update_conditional_prompt_state", {{"promptId", "b"}, {"newState", true}}), nullptr);  // type not checked
  auto b = find(held(), "b");
  EXPECT_TRUE(b.current_state);
  // The command stamps the time itself, and its stamps end in "+00:00" where the test's own
  // records use "Z". That suffix tells a touched record from an untouched one.
  EXPECT_NE(b.updated_at, "2025-01-01T00:00:00Z");
  EXPECT_TRUE(b.updated_at.ends_with("+00:00")) << b.updated_at;
  EXPECT_EQ(rejected("update_conditional_prompt_state", {{"promptId", "x"}, {"newState", true}}), "未找到ID为 x 的prompt");

  // Two prompts sharing an id (a hand-written file) both go.
  state->config.with([](config::AppConfig& c) { c.custom_prompt_config.prompts.push_back(c.custom_prompt_config.prompts[0]); });
  // The list is a, b, a at this point; one delete removes both copies and leaves b, so repeating
  // it finds nothing.
  EXPECT_EQ(ok("delete_custom_prompt", {{"promptId", "a"}}), nullptr);
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  EXPECT_EQ(rejected("delete_custom_prompt", {{"promptId", "a"}}), "未找到指定的prompt");

  EXPECT_EQ(ok("set_custom_prompt_enabled", {{"enabled", false}}), nullptr);
  auto cfg = ok("get_custom_prompt_config");
  EXPECT_EQ(cfg["enabled"], false);
  // Switching prompts off changes neither the limit nor the stored prompt.
  EXPECT_EQ(cfg["max_prompts"], 50);
  EXPECT_EQ(cfg["prompts"].size(), 1u);
}

TEST_F(Prompts, ReorderGivesListedPositionsAndSortsStably) {
  ok("add_custom_prompt", {{"prompt", prompt("a", 1)}});
  ok("add_custom_prompt", {{"prompt", prompt("b", 2)}});
  ok("add_custom_prompt", {{"prompt", prompt("c", 3)}});
  // A position is the one-based place in the request, and an unknown id still uses one up: b gets
  // 1, x takes 2 without effect, a gets 3. The unlisted c keeps its old 3 and ties with a; the
  // stable sort leaves a ahead of c, as they stood before.
  EXPECT_EQ(ok("update_custom_prompt_order", {{"promptIds", {"b", "x", "a"}}}), nullptr);
  auto c = held();
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(find(c, "b").sort_order, 1);
  EXPECT_EQ(find(c, "a").sort_order, 3);
  EXPECT_EQ(find(c, "c").sort_order, 3);
  EXPECT_EQ(find(c, "c").updated_at, "2025-01-01T00:00:00Z");  // not named, not touched
  EXPECT_TRUE(find(c, "a").updated_at.ends_with("+00:00"));
  EXPECT_EQ(saved()["custom_prompt_config"]["prompts"][1]["id"], "a");

  // Here c is given 1 and then 3, while b gets 2.
  EXPECT_EQ(ok("update_custom_prompt_order", {{"promptIds", {"c", "b", "c"}}}), nullptr);  // the later position wins
  EXPECT_EQ(find(held(), "c").sort_order, 3);
  EXPECT_EQ(find(held(), "b").sort_order, 2);

  // b is first in the list and now carries the highest number, 7. An empty request assigns no
  // positions but still sorts, which moves b to the end behind the two 3s.
  state->config.with([](config::AppConfig& cfg) {
    cfg.custom_prompt_config.prompts[0].sort_order = 7;  // only sorted by what is stored
  });
  // With the file gone, its presence afterwards proves that even an empty reorder writes the
  // config.
  stdfs::remove(config_file());
  EXPECT_EQ(ok("update_custom_prompt_order", {{"promptIds", Json::array()}}), nullptr);
  EXPECT_EQ(ids().back(), held().custom_prompt_config.prompts.back().id);
  EXPECT_EQ(held().custom_prompt_config.prompts.back().sort_order, 7);
  EXPECT_TRUE(stdfs::exists(config_file()));
}

TEST_F(UiEnv, ShortcutBindings) {
  // The id inside the binding differs on purpose from the shortcutId it is stored under: the map
  // is keyed by the argument, and the binding is kept as sent, unknown action included.
  const Json other = {{"id", "other"}, {"name", "n"}, {"description", "d"}, {"action", "whatever"},
                      {"key_combination", {{"key", "K"}, {"ctrl", true}, {"alt", false}, {"shift", false}, {"meta", true}}},
                      {"enabled", false}, {"scope", "global"}};
  EXPECT_EQ(ok("update_shortcut_binding", {{"shortcutId", "quick_submit"}, {"binding", other}}), nullptr);
  auto map = ok("get_shortcut_config")["shortcuts"];
  EXPECT_EQ(map["quick_submit"], other);
  // Still three entries, because the existing one was replaced; the unknown id "mine" below adds a
  // fourth.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(saved()["shortcut_config"]["shortcuts"]["quick_submit"]["id"], "other");

  EXPECT_EQ(ok("update_shortcut_binding", {{"shortcutId", "mine"}, {"binding", other}}), nullptr);  // same keys twice: fine
  EXPECT_EQ(ok("get_shortcut_config")["shortcuts"].size(), 4u);

  // One field is missing at the top level and one inside key_combination; both are reported
  // against the whole `binding` argument.
  for (const char* missing : {"scope", "meta"}) {
    Json bad = other;
    if (std::string(missing) == "scope") bad.erase("scope");
    else bad["key_combination"].erase("meta");
    auto text = rejected("update_shortcut_binding", {{"shortcutId", "x"}, {"binding", bad}});
    EXPECT_TRUE(text.starts_with("invalid args `binding` for command `update_shortcut_binding`: ")) << text;
  }
  EXPECT_EQ(held().shortcut_config.shortcuts.count("x"), 0u);

  // Comparing the whole config shows that the reset also drops the added "mine", besides restoring
  // the altered quick_submit.
  EXPECT_EQ(ok("reset_shortcuts_to_default"), nullptr);
  auto defaults = ok("get_shortcut_config");
  EXPECT_EQ(defaults, Json::parse(R"({"shortcuts":{
    "quick_submit":{"id":"quick_submit","name":"快速发送","description":"快速提交当前输入内容","action":"submit",
      "key_combination":{"key":"Enter","ctrl":true,"alt":false,"shift":false,"meta":false},"enabled":true,"scope":"popup"},
    "enhance":{"id":"enhance","name":"增强","description":"增强当前输入内容","action":"enhance",
      "key_combination":{"key":"Enter","ctrl":true,"alt":false,"shift":true,"meta":false},"enabled":true,"scope":"popup"},
    "continue":{"id":"continue","name":"继续","description":"继续对话","action":"continue",
      "key_combination":{"key":"Enter","ctrl":false,"alt":true,"shift":false,"meta":false},"enabled":true,"scope":"popup"}}})"));
  EXPECT_EQ(saved()["shortcut_config"], defaults);
}

}  // namespace
}  // namespace tv::ui
