// The skills' part of tools/list, byte for byte: skill definitions are rendered once and kept,
// so the list must stay exactly the text it was when every definition was built at each list,
// and a skill folder changed between two lists must show in the second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "mcp/server/server.hpp"
#include "mcp/tools/skills/skill_tree.hpp"
#include "mcp/tools/skills/tool.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/stamp.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {
namespace {

namespace stdfs = std::filesystem;

class SkillListTextTest : public skills::testing::SkillTree {
 protected:
  void SetUp() override {
    SkillTree::SetUp();
    ASSERT_EQ(::getcwd(old_cwd, sizeof old_cwd), old_cwd);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd), 0);
    SkillTree::TearDown();
  }

  // A server listing only the skill tools, as Tervane lists them.
  static McpToolServer server() { return McpToolServer({}, {}, *ToolTable::make({skills_entry()})); }

  // `count` skills over five of the agents' folders and `home_count` in ~/.codex/skills, with what
  // a real collection holds: quotes, escapes and Chinese in descriptions, skills without a
  // description or a name, two folders giving one key, a skill called "run", configurations.
  void lay_out(int count, int home_count) {
    const char* folders[] = {".claude/skills", ".codex/skills", ".cursor/skills", "skills", ".agent/skills"};
    for (int i = 0; i < count; ++i) {
      const std::string folder = folders[i % 5];
      std::string md;
      switch (i % 7) {
        case 0: md = fmt::format("---\nname: Skill {:03}\ndescription: \"Benchmark skill number {}\"\n---\n# Body\n", i, i); break;
        case 1: md = fmt::format("---\nname: pdf_{}\ndescription: 把 PDF 转成 \"文本\" \\ 与 <表格> {}\n---\n", i, i); break;
        case 2: md = fmt::format("---\nname: 'Notes {}'\n---\nno description\n", i); break;
        case 3: md = "# no front matter\n"; break;  // the folder name is the key
        case 4: md = fmt::format("---\r\nname: Tab\tSkill {}\r\ndescription: 'tab\tand\u00a0nbsp {}'\r\n---\r\n", i, i); break;
        case 5: md = fmt::format("---\nname: Skill {:03}\ndescription: shadowed copy\n---\n", i - 5); break;  // same key as i - 5
        default: md = fmt::format("---\ndescription: {}\n---\n", std::string(300, 'd')); break;
      }
      skill(folder, fmt::format("skill-{:03}", i), md);
      if (i % 2 == 0)
        write(root / folder / fmt::format("skill-{:03}", i) / "skill.config.json",
              R"({"default_action": "go", "actions": [{"name": "go", "entry": "scripts/go.py"}]})");
    }
    if (count > 0) skill("skills", "runner", "---\nname: run\ndescription: same name as skill_run\n---\n");
    for (int i = 0; i < home_count; ++i)
      write(home / ".codex/skills" / fmt::format("home-{}", i) / "SKILL.md",
            fmt::format("---\ndescription: home skill {}\n---\n", i));
  }

  char old_cwd[4096];
};

// Golden: the SHA-256 of each list as Tervane answered it when every skill's definition was built
// afresh at each list. A list served from kept definitions must not differ by one byte, neither
// on the first list nor on later ones over unchanged folders.
TEST_F(SkillListTextTest, ListTextIsByteForByteAsBefore) {
  struct Case {
    int skills, home_skills;
    const char* sha256;
  };
  const Case cases[] = {
      {0, 0, "5ea163f7b2f19c641fa6defb2351362b32754f917ac3d907e81f2e61d3bd2708"},
      {50, 5, "06a9036c2adfd8cdb9046cb0bfaa17f6f6063b2093d64d698da888e72cea8846"},
      {500, 0, "4810412d818368886db9164c8a37c032e115709a4e0cecc5c8235bfb35f3345c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} skills", c.skills + c.home_skills));
    stdfs::remove_all(root);
    stdfs::remove_all(home);
    stdfs::create_directories(root);
    stdfs::create_directories(home);
    ASSERT_EQ(::chdir(root.c_str()), 0);  // the server lists the skills of its working folder
    lay_out(c.skills, c.home_skills);
    const auto s = server();
    const std::string first = s.list_tools_text();
    std::printf("%d skills: %zu bytes, sha256 %s\n", c.skills + c.home_skills, first.size(), crypto::sha256_hex(first).c_str());
    EXPECT_EQ(crypto::sha256_hex(first), c.sha256);
    // Once the files are old enough to be trusted unread, lists come from what was kept.
    std::this_thread::sleep_for(std::chrono::nanoseconds(fs::kStampSettleNs + 50'000'000));
    EXPECT_EQ(s.list_tools_text(), first);
    EXPECT_EQ(s.list_tools_text(), first);
  }
}

// Bytes that are no UTF-8 in a description leave as U+FFFD, as the answer's writer would make
// them, and the kept text is already valid: a list is not mended again on every answer.
TEST_F(SkillListTextTest, ADescriptionThatIsNoUtf8IsKeptMended) {
  ASSERT_EQ(::chdir(root.c_str()), 0);
  skill("skills", "bytes", "---\nname: bytes\ndescription: ok \xff\xfe end \xe4\xb8\n---\n");
  const std::string list = server().list_tools_text();
  EXPECT_TRUE(text::is_valid_utf8(list));
  EXPECT_NE(list.find("ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD"), std::string::npos) << list;
}

// A kept definition goes with the files it was made from: a description changed in place (same
// size), a skill added and one removed all show in the next list.
TEST_F(SkillListTextTest, ChangedSkillFolderShowsInTheNextList) {
  ASSERT_EQ(::chdir(root.c_str()), 0);
  skill("skills", "a", "---\nname: alpha\ndescription: first words\n---\n");
  skill("skills", "b", "---\nname: beta\ndescription: stays\n---\n");
  std::this_thread::sleep_for(std::chrono::nanoseconds(fs::kStampSettleNs + 50'000'000));
  const auto s = server();
  const std::string before = s.list_tools_text();
  ASSERT_NE(before.find("\"first words\""), std::string::npos) << before;
  ASSERT_EQ(s.list_tools_text(), before);

  skill("skills", "a", "---\nname: alpha\ndescription: other words\n---\n");
  stdfs::remove_all(root / "skills" / "b");
  skill(".claude/skills", "c", "---\nname: gamma\n---\n");
  const std::string after = s.list_tools_text();
  EXPECT_NE(after.find("\"other words\""), std::string::npos) << after;
  EXPECT_EQ(after.find("first words"), std::string::npos) << after;
  EXPECT_EQ(after.find("skill_beta"), std::string::npos) << after;
  EXPECT_NE(after.find(R"({"name":"skill_gamma","description":"技能工具",)"), std::string::npos) << after;
}

}  // namespace
}  // namespace tv::mcp
