/*
 * Exercises MemoryManager on real folders: where open places the store, how it reads, sets aside,
 * migrates or deduplicates what it finds, and what adding and removing do. A typical test makes a
 * project folder, plants a raw memories.json or old Markdown files, opens the project, and then
 * checks both the store in memory and the file on disk. Planting raw text allows states that
 * write_store would not produce, such as broken JSON or missing fields. The last test lets
 * processes and threads add to one store at the same time.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/tools/memory/memory.hpp"
#include "mcp/tools/memory/temp_project.hpp"

namespace tv::mcp::tools::memory {
namespace {

using testing::TempProject;
namespace stdfs = std::filesystem;

class MemoryManagerTest : public TempProject {
 protected:
  // Parses the file independently of any open manager, so it shows what was really saved. If the
  // file does not parse, the failure is recorded and an empty store lets the test continue.
  MemoryStore load(const stdfs::path& memory_dir) {
    auto s = json::read_text<MemoryStore>(read(memory_dir / kStoreFileName));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : MemoryStore{};
  }
  // The content is pasted in unescaped, so it must hold no quotes, backslashes or control
  // characters. content_normalized is left empty, as in a file edited by hand, and updated_at
  // carries a fraction and an offset to exercise the time parser.
  static std::string entry_json(const std::string& id, const std::string& content, const char* category) {
    return R"({"id": ")" + id + R"(", "content": ")" + content + R"(", "content_normalized": "", "category": ")" +
           category + R"(", "created_at": "2025-01-02T03:04:05Z", "updated_at": "2025-01-02T03:04:05.5+08:00"})";
  }
};

TEST_F(MemoryManagerTest, FirstOpenCreatesEmptyStore) {
  auto project = make_dir("plain");
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->no_git_repo);
  // open resolves links in the project path, so expected paths are made canonical too; the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(m->memory_dir, stdfs::canonical(project) / ".tervane-memory");
  EXPECT_EQ(m->project_path, stdfs::canonical(project).string());
  const auto file = m->memory_dir / "memories.json";
  auto s = load(m->memory_dir);
  EXPECT_EQ(s.version, "2.0");
  EXPECT_EQ(s.project_path, stdfs::canonical(project).string());
  EXPECT_TRUE(s.entries.empty());
  EXPECT_DOUBLE_EQ(s.config.similarity_threshold, 0.7);
  EXPECT_TRUE(s.config.dedup_on_startup);
  EXPECT_TRUE(s.config.enable_dedup);
  // Masking with perms::all leaves the nine rwx bits, which must be exactly 0600. A file created
  // with default rights under the common umask 022 would be 0644 and fail here.
  EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  // Declared member order, floats in shortest form with a fraction.
  const std::string text = read(file);
  EXPECT_LT(text.find("\"version\""), text.find("\"project_path\""));
  EXPECT_LT(text.find("\"entries\""), text.find("\"last_dedup_at\""));
  EXPECT_NE(text.find("\"similarity_threshold\": 0.7,\n    \"dedup_on_startup\": true,\n    \"enable_dedup\": true"),
            std::string::npos)
      << text;
}

TEST_F(MemoryManagerTest, GitRootAboveAndShared) {
  auto repo = make_dir("repo");
  make_dir("repo/.git");
  auto a = make_dir("repo/a/deep");
  auto b = make_dir("repo/b");
  {
    // The scope ends this manager before the second open, from a sibling folder, so the fact can
    // reach the second one only through the file at the shared root.
    auto m = MemoryManager::open(a.string());
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->no_git_repo);
    EXPECT_EQ(m->memory_dir, stdfs::canonical(repo) / ".tervane-memory");
    EXPECT_EQ(m->project_path, stdfs::canonical(repo).string());
    ASSERT_TRUE(m->add_memory("shared fact", MemoryCategory::Context));
  }
  auto m = MemoryManager::open(b.string());
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->store.entries.size(), 1u);
  EXPECT_EQ(m->store.entries[0].content, "shared fact");
  EXPECT_FALSE(stdfs::exists(a / ".tervane-memory"));
}

TEST_F(MemoryManagerTest, GitFileCountsAsRoot) {
  auto wt = make_dir("worktree");
  // Git puts a .git file instead of a folder in linked worktrees and submodules. The path it names
  // does not exist here, so finding the root must not depend on following it.
  write(wt / ".git", "gitdir: /elsewhere\n");
  auto m = MemoryManager::open(make_dir("worktree/src").string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->no_git_repo);
  EXPECT_EQ(m->memory_dir, stdfs::canonical(wt) / ".tervane-memory");
}

TEST_F(MemoryManagerTest, PathErrors) {
  auto missing = MemoryManager::open((base_ / "nope" / ".." / "gone").string());
  ASSERT_FALSE(missing);
  // The first line of the message shows the path with ".." resolved, while the two lines after it
  // still contain "nope/..".
  const std::string shown = (base_ / "gone").string();
  EXPECT_EQ(missing.error(), "项目路径不存在: " + shown + "\n原始输入: " + (base_ / "nope/../gone").string() +
                                 "\n规范化后: " + (base_ / "nope/../gone").string());
  write(base_ / "file.txt", "x");
  auto file = MemoryManager::open((base_ / "file.txt").string());
  ASSERT_FALSE(file);
  // A path that exists is shown in canonical form, and this error has no extra lines with the
  // original input.
  EXPECT_EQ(file.error(), "项目路径不是目录: " + stdfs::canonical(base_ / "file.txt").string());
}

TEST_F(MemoryManagerTest, RelativePathAgainstCurrentFolder) {
  auto project = make_dir("rel/proj");
  const auto old = stdfs::current_path();
  stdfs::current_path(base_ / "rel");
  // There is no folder "x", so a plain system lookup of "x/../proj" would fail. The open succeeds
  // only because ".." is cancelled against the name before it.
  auto m = MemoryManager::open("x/../proj");
  auto missing = MemoryManager::open("a/../b");
  // The current folder belongs to the whole process. It is restored before the first ASSERT, which
  // could leave the test early and strand later tests in this folder.
  stdfs::current_path(old);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->memory_dir, stdfs::canonical(project) / ".tervane-memory");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("项目路径不存在: " + (stdfs::canonical(base_) / "rel" / "b").string() + "\n"))
      << missing.error();
}

TEST_F(MemoryManagerTest, ReadsDefaultsAndAnyOffset) {
  auto project = make_dir("p");
  // The planted file has an older version, no enable_dedup, a key the store does not know and a
  // threshold above 1, so one open covers defaults, unknown keys and values kept as they are.
  write(project / ".tervane-memory/memories.json",
        R"({"version": "1.9", "project_path": "kept as is", "entries": [)" + entry_json("e1", "one", "Pattern") +
            R"(], "last_dedup_at": "2025-01-02T03:04:05+02:00", "config": {"similarity_threshold": 1.5, "dedup_on_startup": false}, "extra": 1})");
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->store.version, "1.9");
  EXPECT_EQ(m->store.project_path, "kept as is");
  EXPECT_TRUE(m->store.config.enable_dedup);
  EXPECT_FALSE(m->store.config.dedup_on_startup);
  ASSERT_EQ(m->store.entries.size(), 1u);
  EXPECT_EQ(m->store.entries[0].category, MemoryCategory::Pattern);
  // Opening does not fill in an empty content_normalized, so code that matches entries cannot rely
  // on the field being set.
  EXPECT_EQ(m->store.entries[0].content_normalized, "");
  // 03:04:05.5 at +08:00 is eight hours earlier in UTC, which falls on the previous day:
  // 19:04:05.500 on 1 January.
  EXPECT_EQ(time::to_rfc3339(m->store.entries[0].updated_at, true), "2025-01-01T19:04:05.500Z");
  // Written back in UTC with "Z"; the out-of-range threshold is stored as set.
  const std::string text = read(project / ".tervane-memory/memories.json");
  EXPECT_NE(text.find("\"last_dedup_at\": \"2025-01-02T01:04:05Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"similarity_threshold\": 1.5"), std::string::npos) << text;
  // The open rewrites the file from the parsed store, so keys it does not know are lost.
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(MemoryManagerTest, UnreadableFileIsSetAsideNotLost) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text fails for a different reason, and only some are broken JSON. A missing required
  // field, an unknown category or a repeated key also makes the whole file count as unreadable.
  const Case cases[] = {
      {"bad json", "{ this is not json"},
      {"no last_dedup_at", R"({"version": "2.0", "project_path": "p", "entries": [], "config": {}})"},
      {"unknown category", R"({"version": "2.0", "project_path": "p", "entries": [)" + entry_json("e", "c", "Habit") +
                               R"(], "last_dedup_at": "2025-01-01T00:00:00Z", "config": {}})"},
      {"duplicate key", R"({"version": "2.0", "version": "2.0", "project_path": "p", "entries": [], "last_dedup_at": "2025-01-01T00:00:00Z", "config": {}})"},
      {"not UTF-8", "{\"version\": \"\xff\"}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto project = make_dir("corrupt" + std::to_string(n++));
    const auto dir = project / ".tervane-memory";
    write(dir / "memories.json", c.text);
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    EXPECT_TRUE(m->store.entries.empty()) << c.name;
    // The name continues after "corrupt-" with a part the test does not predict, so the copy is
    // found by its prefix. There must be exactly one, holding the original bytes.
    std::vector<stdfs::path> aside;
    for (const auto& e : stdfs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("memories.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(read(aside[0]), c.text) << c.name;
    // A valid empty store has taken the place of the unreadable file, so the next open will not
    // set anything aside again.
    EXPECT_TRUE(json::read_text<MemoryStore>(read(dir / "memories.json"))) << c.name;
  }
}

// A link in place of the store's folder or file: the open fails, the link and what it points at
// stay as they were, and nothing of the target is copied into the project.
TEST_F(MemoryManagerTest, LinksInPlaceOfTheStoreAreRefused) {
  const auto secrets = make_dir("secrets");
  const std::string secret = "password=hunter2\n";
  write(secrets / "id_token", secret);
  // Collects names in a set, so comparing two listings does not depend on the order in which the
  // directory returns them.
  auto listing = [](const stdfs::path& dir) {
    std::set<std::string> names;
    // The store's own lock file may appear; nothing else may.
    for (const auto& e : stdfs::directory_iterator(dir))
      if (e.path().filename() != "memories.lock") names.insert(e.path().filename().string());
    return names;
  };
  struct Case {
    const char* name;
    stdfs::path link;    // relative to the project
    stdfs::path target;
    std::string message;  // with the project's canonical path in place of {}
  };
  // An empty message means that only the failure is required and its wording is not pinned, as for
  // the lock file.
  const Case cases[] = {
      {"file link", ".tervane-memory/memories.json", secrets / "id_token",
       "记忆存储文件不是普通文件（不会跟随符号链接）: {}/.tervane-memory/memories.json"},
      {"folder link", ".tervane-memory", secrets, "记忆目录不是普通文件夹（不会跟随符号链接）: {}/.tervane-memory"},
      {"dangling folder link", ".tervane-memory", secrets / "nowhere",
       "记忆目录不是普通文件夹（不会跟随符号链接）: {}/.tervane-memory"},
      {"lock link", ".tervane-memory/memories.lock", secrets / "id_token", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto project = make_dir("linked" + std::to_string(n++));
    // Only the folder above the link is created. When the link stands for .tervane-memory itself,
    // that is the project folder, which already exists.
    stdfs::create_directories((project / c.link).parent_path());
    stdfs::create_symlink(c.target, project / c.link);
    // The folder holding the link: nothing may be added there (no copy of the target).
    const stdfs::path holder = c.link.has_parent_path() ? project / c.link.parent_path() : project;
    const auto holder_before = listing(holder);
    const auto secrets_before = listing(secrets);

    auto m = MemoryManager::open(project.string());
    ASSERT_FALSE(m) << c.name;
    if (!c.message.empty()) {
      std::string expected = c.message;
      // The canonical path is known only once the project folder has been made, so the table holds
      // {} and the path is filled in here.
      expected.replace(expected.find("{}"), 2, stdfs::canonical(project).string());
      EXPECT_EQ(m.error(), expected) << c.name;
    }
    // is_symlink and read_symlink look at the link itself, so these checks also work for the link
    // whose target does not exist.
    EXPECT_TRUE(stdfs::is_symlink(project / c.link)) << c.name;
    EXPECT_EQ(stdfs::read_symlink(project / c.link), c.target) << c.name;
    EXPECT_EQ(listing(secrets), secrets_before) << c.name;
    EXPECT_EQ(read(secrets / "id_token"), secret) << c.name;
    EXPECT_EQ(listing(holder), holder_before) << c.name;
  }
}

// The tool's checks are not the only door: the manager itself refuses a NUL in the path.
TEST_F(MemoryManagerTest, NulInThePathIsRefused) {
  auto project = make_dir("p");
  // The system's path calls stop at a NUL, so this string would name the existing project folder
  // and drop "/elsewhere". The last check makes sure that no store was created there.
  auto m = MemoryManager::open(project.string() + std::string(1, '\0') + "/elsewhere");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("路径格式错误: 路径包含非法字符 '\\0': ")) << m.error();
  EXPECT_FALSE(stdfs::exists(project / ".tervane-memory"));
}

TEST_F(MemoryManagerTest, DedupAtOpen) {
  auto project = make_dir("p");
  const auto file = project / ".tervane-memory/memories.json";
  const std::string head = R"({"version": "2.0", "project_path": "p", "entries": [)";
  // enable_dedup is off on purpose: it governs adding, while dedup_on_startup, absent here and so
  // true, governs the pass at open.
  const std::string tail = R"(], "last_dedup_at": "2020-01-01T00:00:00Z", "config": {"enable_dedup": false}})";
  // Nothing to remove: last_dedup_at stays.
  write(file, head + entry_json("a", "use tabs", "Rule") + "," + entry_json("b", "猫", "Rule") + tail);
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->store.entries.size(), 2u);
    EXPECT_EQ(time::to_rfc3339(m->store.last_dedup_at, true), "2020-01-01T00:00:00Z");
  }
  // A duplicate (even with enable_dedup off) is removed at open and the time moves on.
  write(file, head + entry_json("a", "use tabs", "Rule") + "," + entry_json("b", "Use Tabs!", "Preference") + "," +
                  entry_json("c", "猫", "Rule") + tail);
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->store.entries.size(), 2u);
    // Of two duplicates the earlier entry stays, even when the later one has another category.
    EXPECT_EQ(m->store.entries[0].id, "a");
    EXPECT_EQ(m->store.entries[1].id, "c");
    // The planted time is in 2020 and the new one is the moment of the open, so any date between
    // them tells the two apart without a race on the clock.
    EXPECT_GT(m->store.last_dedup_at, *time::parse_rfc3339("2024-01-01T00:00:00Z"));
  }
  EXPECT_EQ(load(project / ".tervane-memory").entries.size(), 2u);
  // Off: duplicates stay.
  write(file, head + entry_json("a", "x y", "Rule") + "," + entry_json("b", "X Y", "Rule") +
                  R"(], "last_dedup_at": "2020-01-01T00:00:00Z", "config": {"dedup_on_startup": false}})");
  // With dedup_on_startup false the two entries stay, although they differ only in case.
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->store.entries.size(), 2u);
}

TEST_F(MemoryManagerTest, AddMemory) {
  auto project = make_dir("p");
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  // add_memory has three outcomes: an error, a value without an id for a duplicate, and a value
  // with the new id. That is why the tests check both the result and what it holds.
  auto empty = m->add_memory(" \n\u3000", MemoryCategory::Rule);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "记忆内容不能为空");

  auto id = m->add_memory("  Use tabs  ", MemoryCategory::Preference);
  ASSERT_TRUE(id && *id) << (id ? "duplicate" : id.error());
  EXPECT_EQ(id->value().size(), 36u);
  auto stored = load(m->memory_dir);
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].id, **id);
  // Content is trimmed but otherwise kept as written; the lower-case form goes into
  // content_normalized.
  EXPECT_EQ(stored.entries[0].content, "Use tabs");
  EXPECT_EQ(stored.entries[0].content_normalized, "use tabs");
  EXPECT_EQ(stored.entries[0].category, MemoryCategory::Preference);
  EXPECT_EQ(stored.entries[0].created_at, stored.entries[0].updated_at);

  auto dup = m->add_memory("use tabs!", MemoryCategory::Rule);
  ASSERT_TRUE(dup);
  EXPECT_FALSE(*dup);
  EXPECT_EQ(load(m->memory_dir).entries.size(), 1u);

  // With the switch off even an exact copy is stored, under an id of its own.
  m->store.config.enable_dedup = false;
  auto again = m->add_memory("Use tabs", MemoryCategory::Rule);
  ASSERT_TRUE(again && *again);
  EXPECT_NE(**again, **id);
  EXPECT_EQ(load(m->memory_dir).entries.size(), 2u);
}

TEST_F(MemoryManagerTest, ZeroThresholdAddsIntoEmptyStore) {
  auto project = make_dir("p");
  write(project / ".tervane-memory/memories.json",
        R"({"version": "2.0", "project_path": "p", "entries": [], "last_dedup_at": "2020-01-01T00:00:00Z", "config": {"similarity_threshold": -0.5}})");
  // The threshold of -0.5 is clamped to 0 when used. The first add must still succeed, since an
  // empty store has no entry that could match.
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  auto first = m->add_memory("first memory", MemoryCategory::Rule);
  ASSERT_TRUE(first && *first);
  // With an entry present every text reaches a threshold of 0.
  auto second = m->add_memory("完全不同", MemoryCategory::Rule);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

TEST_F(MemoryManagerTest, RemoveById) {
  auto project = make_dir("p");
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m);
  auto a = m->add_memory("alpha one", MemoryCategory::Rule);
  auto b = m->add_memory("第二条记忆", MemoryCategory::Rule);
  ASSERT_TRUE(a && *a && b && *b);
  // An unknown or empty id gives an empty result and changes nothing; a hit gives the content of
  // the removed memory.
  EXPECT_FALSE(m->remove_by_id("nope"));
  EXPECT_FALSE(m->remove_by_id(""));
  // The entry leaves the store in memory only. A caller that wants it gone from the file has to
  // call save_store afterwards.
  EXPECT_EQ(m->remove_by_id(**a), "alpha one");
  ASSERT_EQ(m->store.entries.size(), 1u);
  EXPECT_EQ(m->store.entries[0].id, **b);
  // Removal does not save.
  EXPECT_EQ(load(m->memory_dir).entries.size(), 2u);
}

TEST_F(MemoryManagerTest, MigratesMarkdownLayout) {
  auto project = make_dir("legacy");
  const auto dir = project / ".tervane-memory";
  // A line counts only if, after its indentation, it has "- " followed by text. The bare dashes,
  // "-x" and "* item" are skipped, and the carriage returns do not end up in the contents. Two
  // memories remain: "Use tabs" and "中文规则".
  write(dir / "rules.md", "# Rules\n  - Use tabs  \n-\n- \n-x\n* item\n  -  \r\n- 中文规则\r\n");
  // "use tabs!" repeats the rule above once normalised. Rules come before preferences, so the Rule
  // entry survives and one preference is left.
  write(dir / "preferences.md", "- use tabs!\n- Short answers\n");
  write(dir / "context.md", "- Project runs on Linux");
  write(dir / "metadata.json", "{}");
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << m.error();
    struct Want {
      const char* content;
      MemoryCategory category;
    };
    // The order matters: entries follow rules, then preferences, then context, each in file order.
    const Want want[] = {{"Use tabs", MemoryCategory::Rule},
                         {"中文规则", MemoryCategory::Rule},
                         {"Short answers", MemoryCategory::Preference},
                         {"Project runs on Linux", MemoryCategory::Context}};
    ASSERT_EQ(m->store.entries.size(), std::size(want));
    // A set drops repeats, so its size equals the number of entries only if each migrated memory
    // got an id of its own.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(want); ++i) {
      EXPECT_EQ(m->store.entries[i].content, want[i].content);
      EXPECT_EQ(m->store.entries[i].category, want[i].category);
      EXPECT_EQ(m->store.entries[i].content_normalized, normalize_content(want[i].content));
      ids.insert(m->store.entries[i].id);
    }
    EXPECT_EQ(ids.size(), std::size(want));
    EXPECT_EQ(m->store.project_path, stdfs::canonical(project).string());
  }
  for (const char* f : {"rules.md", "preferences.md", "context.md"}) {
    EXPECT_FALSE(stdfs::exists(dir / f)) << f;
    EXPECT_TRUE(stdfs::exists(dir / "backup" / f)) << f;
  }
  EXPECT_FALSE(stdfs::exists(dir / "metadata.json"));
  // metadata.json is not turned into memories; it is kept only as a backup with .bak added to its
  // name.
  EXPECT_EQ(read(dir / "backup" / "metadata.json.bak"), "{}");
  EXPECT_FALSE(has_legacy_layout(*fs::Dir::open(dir)));

  // A new Markdown file next to memories.json is left alone.
  write(dir / "rules.md", "- later rule\n");
  // Once memories.json exists, Markdown files are no longer migrated, so the later rule is not
  // picked up and its file is not moved.
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->store.entries.size(), 4u);
  EXPECT_TRUE(stdfs::exists(dir / "rules.md"));
}

TEST_F(MemoryManagerTest, OutOfRangeThresholdIsClampedWhereItMatches) {
  auto project = make_dir("p");
  const auto file = project / ".tervane-memory/memories.json";
  // 1.5 is kept in the file, but used as 1.0: texts equal after normalisation still match.
  write(file, R"({"version": "2.0", "project_path": "p", "entries": [)" + entry_json("a", "use tabs", "Rule") + "," +
                  entry_json("b", "Use tabs!", "Rule") + "," + entry_json("c", "use tabs always", "Rule") +
                  R"(], "last_dedup_at": "2020-01-01T00:00:00Z", "config": {"similarity_threshold": 1.5}})");
  auto m = MemoryManager::open(project.string());
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->store.entries.size(), 2u);
  EXPECT_EQ(m->store.entries[0].id, "a");
  // "use tabs always" contains the first text but is not equal to it, so it scores below 1.0 and
  // stays.
  EXPECT_EQ(m->store.entries[1].id, "c");
  EXPECT_NE(read(file).find("\"similarity_threshold\": 1.5"), std::string::npos);
  // Adding clamps the threshold in the same way: this text equals entry "a" after normalisation
  // and is refused.
  auto dup = m->add_memory("USE TABS.", MemoryCategory::Rule);
  ASSERT_TRUE(dup);
  EXPECT_FALSE(*dup);
  auto other = m->add_memory("use tabs for makefiles", MemoryCategory::Rule);
  ASSERT_TRUE(other && *other);
}

TEST_F(MemoryManagerTest, FailedMigrationKeepsWhatItDid) {
  {
    // Unreadable Markdown: nothing written or moved, the open goes on with an empty store.
    auto project = make_dir("bad-md");
    const auto dir = project / ".tervane-memory";
    // The bytes FF and FE never occur in valid UTF-8. One bad line holds back the whole migration,
    // so the readable "- ok" is not taken over either.
    write(dir / "rules.md", "- ok\n- \xff\xfe\n");
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->store.entries.empty());
    EXPECT_EQ(read(dir / "rules.md"), "- ok\n- \xff\xfe\n");
    EXPECT_FALSE(stdfs::exists(dir / "backup"));
    EXPECT_TRUE(stdfs::exists(dir / "memories.json"));
  }
  {
    // The backup folder cannot be made: memories.json was already written and is loaded; the
    // Markdown files stay where they are.
    auto project = make_dir("no-backup");
    const auto dir = project / ".tervane-memory";
    write(dir / "rules.md", "- first rule\n");
    write(dir / "context.md", "- some context\n");
    // A plain file occupies the name of the backup folder, which makes creating that folder fail.
    write(dir / "backup", "a file, not a folder");
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->store.entries.size(), 2u);
    EXPECT_EQ(m->store.entries[0].content, "first rule");
    EXPECT_EQ(m->store.entries[1].category, MemoryCategory::Context);
    EXPECT_TRUE(stdfs::exists(dir / "rules.md"));
    EXPECT_TRUE(stdfs::exists(dir / "context.md"));
    // The store is written before any Markdown file is moved, so a failure in between leaves the
    // sources in place and loses no memory.
    EXPECT_EQ(load(dir).entries.size(), 2u);
  }
}

// Two threads and two processes adding at once: every memory must survive.
TEST_F(MemoryManagerTest, ConcurrentAddsLoseNothing) {
  auto project = make_dir("busy");
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m);
    // Numbered texts are near-duplicates of each other; keep them all.
    m->store.config.enable_dedup = false;
    // Startup dedup has to be off as well, because each worker reopens the store for every add and
    // would otherwise merge the numbered texts.
    m->store.config.dedup_on_startup = false;
    // The workers open managers of their own and see these switches only through the file, so they
    // must be saved before the workers start.
    ASSERT_TRUE(m->save_store());
  }
  constexpr int kPerWorker = 25;
  // Opens the store anew for each add, so loading and saving interleave with the other workers as
  // often as possible. An add working from a stale copy would wipe out another worker's memory.
  // Tag and number make each text unique.
  auto work = [&](const std::string& tag) {
    for (int i = 0; i < kPerWorker; ++i) {
      auto m = MemoryManager::open(project.string());
      if (!m) return false;
      auto id = m->add_memory(tag + " memory " + std::to_string(i), MemoryCategory::Context);
      if (!id || !*id) return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  // The processes are forked before the threads start. A child forked from a process with several
  // threads keeps only the calling one, and locks held by the others would stay locked in it.
  for (const char* tag : {"procA", "procB"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the parent's test teardown or exit handlers, and the
    // result travels back as its exit code.
    if (pid == 0) ::_exit(work(tag) ? 0 : 1);
    children.push_back(pid);
  }
  // Each thread writes its own flag, and the flags are read only after both joins, so they need no
  // lock.
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = work("threadA"); });
  std::thread t2([&] { ok2 = work("threadB"); });
  t1.join();
  t2.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_TRUE(ok1 && ok2);
  auto s = load(stdfs::canonical(project) / ".tervane-memory");
  EXPECT_EQ(s.entries.size(), 4u * kPerWorker);
  // The count of 4 × 25 = 100 alone could hide one memory saved twice in place of a lost one; 100
  // distinct contents rule that out.
  std::set<std::string> contents;
  for (const auto& e : s.entries) contents.insert(e.content);
  EXPECT_EQ(contents.size(), 4u * kPerWorker);
}

}  // namespace
}  // namespace tv::mcp::tools::memory
