// Discovery remembers what it read: every change to a skill folder shows at the next list, and a
// list over unchanged folders reads nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "mcp/tools/skills/skill_tree.hpp"
#include "mcp/tools/skills/skills.hpp"
#include "mcp/tools/skills/stamp_helpers.hpp"
#include "utils/fs/fs.hpp"

namespace tv::mcp::skills {
namespace {

using testing::SkillTree;
using namespace tv::testing_stamps;
namespace stdfs = std::filesystem;

// The LL suffix carries the whole product in 64 bits: 3600 * 1,000,000,000 is 3.6e12, far past
// what a 32-bit int holds.
constexpr std::int64_t kHour = 3600LL * 1'000'000'000;

// The fixture gives a catalog real files but counting disk access, so a test can tell a remembered
// answer from one that was read again.
class SkillCatalogTest : public SkillTree {
 protected:
  // The three callbacks capture this fixture, so a catalog must not outlive its test. They also
  // look at the members on each call, which is why changing clock_offset affects a catalog that
  // already exists.
  SkillCatalog make_catalog() {
    DiscoveryIo io;
    io.read_file = [this](const stdfs::path& p) {
      // Counted by file name alone, so reads["SKILL.md"] is the sum over all skill folders, and
      // counted before the read, so a failed attempt shows up too.
      ++reads[p.filename().string()];
      return fs::read_file(p);
    };
    io.list_folder = [this](const stdfs::path& p) -> std::optional<std::vector<stdfs::path>> {
      ++listings;
      std::error_code ec;
      std::vector<stdfs::path> out;
      // The error_code overloads keep a vanished or unreadable folder from throwing. An error
      // midway ends the loop and then discards the partial list, so a half-read folder is never
      // passed off as a complete one.
      for (stdfs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
      if (ec) return std::nullopt;
      return out;
    };
    io.now_ns = [this] { return fs::realtime_ns() + clock_offset; };
    return SkillCatalog(std::move(io));
  }
  int total_reads() const {
    int n = 0;
    for (const auto& [_, c] : reads) n += c;
    return n;
  }
  void reset_counts() {
    reads.clear();
    listings = 0;
  }
  // key -> description ("" when none) -> and whether a configuration was read.
  static std::map<std::string, std::string> summary(const std::vector<DiscoveredSkill>& found) {
    // A map keeps one entry per key, so two skills with the same key would look like one here;
    // tests that care also compare sizes.
    std::map<std::string, std::string> out;
    for (const auto& s : found)
      out[s.name] = s.description.value_or("") + (s.config ? " +config:" + s.config->default_action.value_or("") : "");
    return out;
  }

  std::map<std::string, int> reads;
  int listings = 0;
  std::int64_t clock_offset = kHour;  // everything written by the test counts as long settled
};

TEST_F(SkillCatalogTest, UnchangedFoldersAreNotReadAgain) {
  skill("skills", "a", "---\ndescription: one\n---\n");
  write(skill(".claude/skills", "b", "---\ndescription: two\n---\n") / "skill.config.json", R"({"default_action": "go"})");
  write(home / ".codex" / "skills" / "c" / "SKILL.md", "# c\n");
  SkillCatalog catalog = make_catalog();

  const auto first = summary(catalog.discover(root));
  EXPECT_EQ(first, (std::map<std::string, std::string>{{"a", "one"}, {"b", "two +config:go"}, {"c", ""}}));
  EXPECT_EQ(reads["SKILL.md"], 3);
  EXPECT_EQ(reads["skill.config.json"], 1);
  // One listing for each of the three folders that hold a skill here: skills, .claude/skills and
  // the home folder's .codex/skills.
  EXPECT_EQ(listings, 3);

  // The counters are cleared after the first list has filled the memory, so the zeros below cover
  // the three repeated lists alone.
  reset_counts();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(summary(catalog.discover(root)), first);
  EXPECT_EQ(total_reads(), 0);
  EXPECT_EQ(listings, 0);
}

TEST_F(SkillCatalogTest, EveryKindOfChangeShowsAtTheNextList) {
  // Equal lengths matter for the first two cases: neither size nor mtime gives the change away, so
  // a catalog comparing just those two would go on answering "old".
  const std::string v1 = "---\ndescription: old\n---\n", v2 = "---\ndescription: new\n---\n";  // same length
  struct Case {
    const char* what;
    // Receives the skill folder itself, project/skills/s; cases that touch its neighbours go
    // through parent_path().
    std::function<void(const stdfs::path& dir)> change;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"SKILL.md rewritten in place, same size and mtime", [&](const stdfs::path& d) { rewrite_in_place(d / "SKILL.md", v2); },
       {{"s", "new"}}},
      {"SKILL.md replaced by rename, same size and mtime", [&](const stdfs::path& d) { replace_by_rename(d / "SKILL.md", v2); },
       {{"s", "new"}}},
      {"SKILL.md removed", [](const stdfs::path& d) { stdfs::remove(d / "SKILL.md"); }, {}},
      {"skill folder removed", [](const stdfs::path& d) { stdfs::remove_all(d); }, {}},
      {"skill folder added", [&](const stdfs::path& d) { write(d.parent_path() / "t" / "SKILL.md", v2); },
       {{"s", "old"}, {"t", "new"}}},
      {"skill folder renamed", [](const stdfs::path& d) { stdfs::rename(d, d.parent_path() / "u"); }, {{"u", "old"}}},
      {"config added", [&](const stdfs::path& d) { write(d / "skill.config.json", R"({"default_action": "aa"})"); },
       {{"s", "old +config:aa"}}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the same path from nothing and takes a new catalog, so neither files nor
    // remembered results leak from one case into the next.
    const stdfs::path project = base / "case";
    stdfs::remove_all(project);
    const stdfs::path dir = project / "skills" / "s";
    write(dir / "SKILL.md", v1);
    SkillCatalog catalog = make_catalog();
    // This list has to come before the change: it makes the catalog remember "old", without which
    // the second list would be a plain first read and prove nothing.
    ASSERT_EQ(summary(catalog.discover(project)), (std::map<std::string, std::string>{{"s", "old"}})) << c.what;
    next_tick();  // the folder's own times must be able to move
    c.change(dir);
    EXPECT_EQ(summary(catalog.discover(project)), c.expected) << c.what;
  }
}

TEST_F(SkillCatalogTest, ConfigChangesShowAtTheNextList) {
  // One catalog goes through all the steps below, so each change is compared with what the
  // previous step left remembered, not with an empty memory.
  const stdfs::path dir = skill("skills", "s");
  const stdfs::path config = dir / "skill.config.json";
  write(config, R"({"default_action": "aa"})");
  SkillCatalog catalog = make_catalog();
  // The skill has no description, so its summary starts with the space of the suffix.
  EXPECT_EQ(summary(catalog.discover(root))["s"], " +config:aa");

  rewrite_in_place(config, R"({"default_action": "bb"})");
  EXPECT_EQ(summary(catalog.discover(root))["s"], " +config:bb");
  replace_by_rename(config, R"({"default_action": "cc"})");
  EXPECT_EQ(summary(catalog.discover(root))["s"], " +config:cc");
  stdfs::remove(config);
  EXPECT_EQ(summary(catalog.discover(root))["s"], "");
  // The absence of the configuration is remembered as well: after the removal has been seen once,
  // another list reads nothing.
  reset_counts();
  catalog.discover(root);
  EXPECT_EQ(total_reads(), 0);
}

TEST_F(SkillCatalogTest, FreshlyWrittenFilesAreReadAgainUntilTheirTimesSettle) {
  // Written just now: a further change within the same clock tick would leave the stamp as it
  // is, so the content is not trusted yet.
  skill("skills", "s", "---\ndescription: x\n---\n");
  // With no offset the files look as young as they are; the default of one hour would make them
  // count as settled at once.
  clock_offset = 0;
  SkillCatalog catalog = make_catalog();
  catalog.discover(root);
  reset_counts();
  catalog.discover(root);
  // The second list repeats both the read and the listing although nothing changed, because the
  // first one happened too close to the write.
  EXPECT_EQ(reads["SKILL.md"], 1);
  EXPECT_EQ(listings, 1);

  clock_offset = kHour;
  // This list still has to read, since nothing remembered so far was settled. What it reads now
  // counts as old enough, so the list after the reset needs no disk reads.
  catalog.discover(root);
  reset_counts();
  catalog.discover(root);
  EXPECT_EQ(total_reads(), 0);
  EXPECT_EQ(listings, 0);
}

TEST_F(SkillCatalogTest, HundredsOfSkillsAreFoundAsAFewAre) {
  // Enough folders that a list stamps them on several threads: the result must still be the
  // searched folders' order for ties (the first folder with a key wins) and the keys' order.
  std::map<std::string, std::string> expected;  // key -> the winning folder's description
  for (int i = 0; i < 150; ++i) {
    const std::string name = "s" + std::to_string(i);
    skill(".codex/skills", name, "---\ndescription: codex " + name + "\n---\n");  // searched first
    expected[name] = "codex " + name;
  }
  // The ranges overlap on purpose: 100..149 exist in both folders and test the tie, while 150..249
  // exist in skills/ alone and enter the expected map with their configuration.
  for (int i = 100; i < 250; ++i) {  // 100..149 lose to .codex/skills
    const std::string name = "s" + std::to_string(i);
    write(skill("skills", name, "---\ndescription: plain " + name + "\n---\n") / "skill.config.json",
          R"({"default_action": "go"})");
    if (i >= 150) expected[name] = "plain " + name + " +config:go";
  }
  for (int i = 0; i < 40; ++i) stdfs::create_directories(root / "skills" / ("empty" + std::to_string(i)));  // no SKILL.md
  write(root / "skills" / "loose.md", "# not a folder\n");
  // A link to nothing must be passed over like the loose file, without failing the whole list.
  stdfs::create_symlink(root / "nowhere", root / "skills" / "dangling");
  stdfs::create_directories(root / ".claude/skills");
  // The link is made before its target exists; that is fine because the target is written before
  // the first list follows it.
  stdfs::create_symlink(root / "elsewhere" / "linked", root / ".claude/skills" / "linked");
  write(root / "elsewhere" / "linked" / "SKILL.md", "---\ndescription: through a link\n---\n");
  expected["linked"] = "through a link";

  SkillCatalog catalog = make_catalog();
  const auto found = catalog.discover(root);
  EXPECT_EQ(summary(found), expected);
  // The summary map would hide a duplicate key, so the raw number of results is compared too.
  ASSERT_EQ(found.size(), expected.size());
  // Strictly less proves both order and uniqueness. The order is that of strings, not numbers:
  // "s10", "s100", "s101", then "s102".
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1].name, found[i].name);
  const auto s120 = std::find_if(found.begin(), found.end(), [](const DiscoveredSkill& s) { return s.name == "s120"; });
  ASSERT_NE(s120, found.end());
  EXPECT_EQ(s120->dir, root / ".codex/skills/s120");
  // 150 from .codex/skills, 150 from skills/ and 1 through the link make 301. The 40 empty folders
  // add nothing, so no read is even attempted for them.
  EXPECT_EQ(reads["SKILL.md"], 301);  // s100..s149 of skills/ are read, then lose

  reset_counts();
  EXPECT_EQ(summary(catalog.discover(root)), expected);
  EXPECT_EQ(total_reads(), 0);

  // One change among hundreds shows, and only that skill is read again.
  rewrite_in_place(root / "skills" / "s200" / "skill.config.json", R"({"default_action": "gg"})");
  // The losing skills/s120 was read and remembered during the first list, so it can take over here
  // without a read of its own.
  stdfs::remove_all(root / ".codex/skills/s120");  // now skills/s120 wins
  expected["s200"] = "plain s200 +config:gg";
  expected["s120"] = "plain s120 +config:go";
  reset_counts();
  EXPECT_EQ(summary(catalog.discover(root)), expected);
  EXPECT_EQ(reads["skill.config.json"], 1);
  EXPECT_EQ(reads["SKILL.md"], 1);  // s200's, read with its configuration
}

TEST_F(SkillCatalogTest, ConcurrentListsWhileSkillsChange) {
  for (int i = 0; i < 20; ++i) skill("skills", "s" + std::to_string(i));
  SkillCatalog catalog = make_catalog();
  std::atomic<bool> stop{false}, bad{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        const auto n = catalog.discover(root).size();
        // The 20 fixed skills must be in every list. The extra one may or may not be there at that
        // moment, so 20 and 21 are both right, and anything else means a torn or stale result.
        if (n < 20 || n > 21) bad = true;
      }
    });
  for (int i = 0; i < 50; ++i) {
    write(root / "skills" / "extra" / "SKILL.md", "# extra " + std::to_string(i) + "\n");
    stdfs::remove_all(root / "skills" / "extra");
  }
  // Must precede the joins, since the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(catalog.discover(root).size(), 20u);
}

}  // namespace
}  // namespace tv::mcp::skills
