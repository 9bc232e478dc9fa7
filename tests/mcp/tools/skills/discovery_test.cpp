/*
 * Checks how folders on disk turn into named skills. The first two tests feed plain strings to the
 * front matter parser and to the function that derives a key from a name. The SkillTree tests then
 * build real folders and run discovery over them, where both steps combine with the search order,
 * the optional configuration file and the sorting by key. The last test goes one step further, to
 * the tool list made from the discovered skills.
 */
#include <gtest/gtest.h>

#include "mcp/tools/skills/tool.hpp"
#include "mcp/tools/skills/skills.hpp"
#include "mcp/tools/skills/skill_tree.hpp"

namespace tv::mcp::skills {
namespace {

using testing::SkillTree;
namespace stdfs = std::filesystem;

// The block must open on the very first line, needs no closing line, and ends early at "...",
// which is why "name: after" has no effect. A repeated field takes its last value, and a value is
// split off at the first colon, so "d: with colon" stays whole. Quotes are removed only as a
// matching pair.
TEST(SkillFrontMatter, NameAndDescriptionCases) {
  struct Case {
    std::string text;
    std::optional<std::string> name, description;
  } cases[] = {
      {"---\nname: \"PDF Tools\"\ndescription: 'Extract text'\n---\nbody", "PDF Tools", "Extract text"},
      {"  ---  \r\nname: x\r\n", "x", std::nullopt},  // blanks around the opening line; CRLF
      {"# Heading\n---\nname: x\n---\n", std::nullopt, std::nullopt},
      {"---\nname: \"\n", "\"", std::nullopt},  // a lone quote is kept
      {"---\nname: a\nname: b\ndescription: d: with colon\n", "b", "d: with colon"},
      {"---\nName: A\nno colon line\n  name  :   spaced  \n...\nname: after\n", "spaced", std::nullopt},
      {"---\nname: 'mixed\"\n---\n", "'mixed\"", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fm = parse_front_matter(c.text);
    EXPECT_EQ(fm.name, c.name) << c.text;
    EXPECT_EQ(fm.description, c.description) << c.text;
  }
}

// Each space, tab, line feed, carriage return, form feed or underscore becomes one hyphen, without
// merging or trimming: "a  b" gives "a--b". ASCII letters are lowered, digits and hyphens stay,
// and the rest is dropped, so "v2.0 Tool" gives "v20-tool". If nothing remains, the key is
// "skill".
TEST(SkillKey, CharacterRules) {
  struct Case {
    std::string name, key;
  } cases[] = {
      {"My Skill!", "my-skill"}, {"a  b", "a--b"},       {"Data Viz", "data-viz"}, {"snake_case-x", "snake-case-x"},
      {"数据可视化", "skill"},     {"\"", "skill"},        {"", "skill"},            {"tab\there\nnl\r\f", "tab-here-nl--"},
      {"v2.0 Tool", "v20-tool"}, {"Ünïcode", "ncode"},   {"vt\vx", "vtx"},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_key(c.name), c.key) << c.name;
}

TEST_F(SkillTree, FolderOrderFirstWinsAndSortedKeys) {
  // Both folders claim the key deploy; .claude/skills is searched before skills, so its
  // description must be the one that survives.
  skill(".claude/skills", "deploy", "---\nname: deploy\ndescription: from claude\n---\n");
  skill("skills", "deploy", "---\nname: deploy\ndescription: from skills\n---\n");
  skill(".codex/skills", "zeta");
  // No name in the front matter, so the key comes from the folder name: "Data Viz" becomes
  // data-viz. In the next case the name Alpha beats the folder name alpha-dir.
  skill("skills", "Data Viz");
  skill(".cursor/skills", "alpha-dir", "---\nname: Alpha\n---\n");
  write(root / "skills" / "not-a-skill" / "README.md", "x");  // no SKILL.md
  write(root / "skills" / "loose-file", "x");
  // ~/.codex/skills comes last.
  write(home / ".codex" / "skills" / "homey" / "SKILL.md", "---\ndescription: at home\n---\n");
  // The project already has a zeta in .codex/skills, and the home folder is searched last, so this
  // one must lose.
  write(home / ".codex" / "skills" / "zeta" / "SKILL.md", "---\ndescription: shadowed\n---\n");

  auto found = discover_skills(root);
  std::vector<std::string> keys;
  for (const auto& s : found) keys.push_back(s.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "data-viz", "deploy", "homey", "zeta"}));
  EXPECT_EQ(found[2].description, "from claude");
  EXPECT_EQ(found[2].dir, root / ".claude/skills" / "deploy");
  EXPECT_EQ(found[1].description, std::nullopt);
  EXPECT_EQ(found[3].description, "at home");
  EXPECT_EQ(found[4].dir, root / ".codex/skills" / "zeta");

  // With the home folder as the root, its .codex/skills is searched once.
  auto from_home = discover_skills(home);
  // These are homey and zeta; nothing from the project's folders may come in.
  ASSERT_EQ(from_home.size(), 2u);
}

TEST_F(SkillTree, SkillConfigIsReadOrCountsAsAbsent) {
  auto good = skill("skills", "good");
  write(good / "skill.config.json",
        R"({"default_action": "go", "actions": [{"name": "go", "entry": "run.py", "args_template": ["{query}"],
            "description": null, "allow_args": true, "extra": 1}], "unknown": {}})");
  // An explicit null counts the same as a missing optional field, and the configuration stays
  // valid.
  auto nulls = skill("skills", "nulls");
  write(nulls / "skill.config.json", R"({"default_action": null, "actions": [{"name": "a", "entry": "e.py", "args_template": null, "allow_args": null}]})");
  auto no_entry = skill("skills", "no-entry");
  write(no_entry / "skill.config.json", R"({"actions": [{"name": "a"}]})");
  // A repeated key makes the whole configuration absent instead of letting the last value win.
  auto dup = skill("skills", "dup");
  write(dup / "skill.config.json", R"({"default_action": "a", "default_action": "b"})");
  auto wrong = skill("skills", "wrong");
  write(wrong / "skill.config.json", R"({"actions": {"name": "a"}})");
  auto dir_config = skill("skills", "dir-config");
  stdfs::create_directories(dir_config / "skill.config.json");

  auto found = discover_skills(root);
  // Returns a reference into found, which must therefore stay unchanged while it is used. A
  // missing key throws, so the test fails there instead of checking some other skill.
  auto by = [&](std::string_view key) -> const DiscoveredSkill& {
    for (const auto& s : found)
      if (s.name == key) return s;
    throw std::runtime_error("missing skill");
  };
  // A bad configuration costs a skill its actions but not its place in the list: all six are still
  // found.
  ASSERT_EQ(found.size(), 6u);
  ASSERT_TRUE(by("good").config);
  EXPECT_EQ(by("good").config->default_action, "go");
  ASSERT_EQ(by("good").config->actions.size(), 1u);
  EXPECT_EQ(by("good").config->actions[0].entry, "run.py");
  EXPECT_EQ(by("good").config->actions[0].allow_args, true);
  ASSERT_TRUE(by("nulls").config);
  EXPECT_FALSE(by("nulls").config->default_action);
  EXPECT_FALSE(by("nulls").config->actions[0].allow_args);
  for (auto key : {"no-entry", "dup", "wrong", "dir-config"}) EXPECT_FALSE(by(key).config) << key;
}

TEST_F(SkillTree, ToolListLeavesOutASecondSkillRun) {
  // As a tool of its own it would be called skill_run, the name already used by the general tool
  // that takes a skill name.
  skill("skills", "run");
  skill("skills", "real", "---\ndescription: Real one\n---\n");
  auto tools = list_skill_tools(root.string());
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "real");
  EXPECT_EQ(tools[0].description, "Real one");
  // Still discovered: reachable through skill_run.
  EXPECT_EQ(discover_skills(root).size(), 2u);
}

}  // namespace
}  // namespace tv::mcp::skills
