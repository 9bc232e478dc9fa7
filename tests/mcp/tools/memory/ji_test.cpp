/*
 * Sends action words with their arguments to handle_ji and compares the reply text, or the error
 * code and message, with exact expected strings. The fixture prepares a project folder holding a
 * .git folder, so the store lands there and answers carry no note about Git; tests that need
 * another layout reassign project_ before the first call. Between calls a test may read or replace
 * memories.json directly, and the next call works from what it finds on disk. Stores planted by
 * hand often switch dedup_on_startup off, because the open inside the next call could otherwise
 * remove entries before the action sees them.
 */
#include <regex>

#include <gtest/gtest.h>

#include "mcp/tools/memory/ji/ji.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "mcp/tools/memory/temp_project.hpp"

namespace tv::mcp::tools::memory {
namespace {

using testing::TempProject;
namespace stdfs = std::filesystem;

// The leading blank line belongs to the note, so tests append it directly to the expected answer
// with no separator of their own.
constexpr const char* kGitNote =
    "\n\n⚠️ 当前目录非 Git 仓库，记忆已存储在项目根目录 `.tervane-memory` 文件夹中。\n💡 建议初始化 Git 以获得更好的项目记忆隔离：`git init`";

class JiTest : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    // An empty .git folder is enough to count as a repository here. Without it, remember and
    // recall answers would end in kGitNote and the exact comparisons would fail.
    project_ = make_dir("repo");
    make_dir("repo/.git");
  }
  // An absent config makes 配置 report the settings, while a MemoryConfigUpdate with no member set
  // still counts as an update. In the same way an absent memory_id differs from an empty one: the
  // first is a missing parameter, the second an id that matches nothing.
  std::expected<std::string, JiError> call(const std::string& action, const std::string& content = "",
                                           const std::string& category = "context",
                                           std::optional<MemoryConfigUpdate> config = std::nullopt,
                                           std::optional<std::string> memory_id = std::nullopt) {
    JiArgs a;
    a.action = action;
    a.project_path = project_.string();
    a.content = content;
    a.category = category;
    a.config = config;
    a.memory_id = memory_id;
    return handle_ji(a);
  }
  // A failed call marks the test as failed but does not stop it; the empty string lets the
  // caller's comparison run on.
  std::string ok(const std::expected<std::string, JiError>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::string();
  }
  std::string store_text() { return read(project_ / ".tervane-memory/memories.json"); }
  // Dereferences the parse result unchecked, so the file must exist and be readable: run an action
  // or write_store first.
  MemoryStore store() { return *json::read_text<MemoryStore>(store_text()); }
  // The id of an answer to an added memory.
  static std::string added_id(const std::string& answer) {
    // Accepts version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9, a or
    // b. The refusal given for a duplicate does not match, so added_id returns an empty string for
    // it.
    static const std::regex re("^✅ 记忆已添加，ID: ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n");
    std::smatch m;
    return std::regex_search(answer, m, re) ? m[1].str() : std::string();
  }

  stdfs::path project_;
};

// The steps build on one store: empty answers first, then four adds, then settings. Moving a step
// changes the counts and texts expected after it.
TEST_F(JiTest, AnswerTextsOfEveryAction) {
  EXPECT_EQ(ok(call("回忆")), "📭 暂无项目记忆");
  EXPECT_EQ(ok(call("列表")),
            "{\n  \"by_category\": {\n    \"偏好\": 0,\n    \"模式\": 0,\n    \"背景\": 0,\n    \"规范\": 0\n  },\n"
            "  \"entries\": [],\n  \"total\": 0\n}");
  // The answer lists its keys alphabetically, unlike memories.json, where similarity_threshold
  // comes first.
  EXPECT_EQ(ok(call("配置")),
            "📋 当前配置\n{\n  \"dedup_on_startup\": true,\n  \"enable_dedup\": true,\n  \"similarity_threshold\": 0.7\n}");
  EXPECT_EQ(ok(call("预览相似", "anything")),
            "✅ 未检测到相似内容 (最高相似度: 0.0%)\n{\n  \"is_duplicate\": false,\n  \"matched_content\": null,\n"
            "  \"matched_id\": null,\n  \"similarity\": \"0.0%\",\n  \"similarity_value\": 0.0,\n  \"threshold\": 0.7\n}");

  struct Add {
    const char* content;
    const char* category;
    const char* label;
  };
  // Categories are accepted as an English word in any case, as the Chinese label, or as a synonym:
  // 最佳实践 is filed under 模式.
  const Add adds[] = {{"  Use tabs  ", "RULE", "规范"},
                      {"偏好简洁的回答", "偏好", "偏好"},
                      {"a\n\n  b", "最佳实践", "模式"},
                      {"项目运行在 Linux 上", "context", "背景"}};
  std::vector<std::string> ids;
  for (const auto& a : adds) {
    const std::string answer = ok(call("记忆", a.content, a.category));
    const std::string id = added_id(answer);
    ASSERT_FALSE(id.empty()) << answer;
    // The answer echoes the content as it was given, outer spaces included, although the store
    // keeps it trimmed; recall below shows "Use tabs".
    EXPECT_EQ(answer, "✅ 记忆已添加，ID: " + id + "\n📝 内容: " + a.content + "\n📂 分类: " + a.label);
    ids.push_back(id);
  }
  // Case and the final "!" vanish in normalisation, so this equals the stored "Use tabs". A
  // refused duplicate is a normal answer, not an error.
  EXPECT_EQ(ok(call("记忆", "use tabs!", "rule")), "⚠️ 记忆已存在相似内容，未重复添加\n📝 内容: use tabs!\n📂 分类: 规范");
  EXPECT_EQ(store().entries.size(), 4u);

  // Recall puts everything on one line, so whitespace runs inside a memory are folded: "a\n\n  b"
  // appears as "a b".
  EXPECT_EQ(ok(call("回忆")),
            "📚 项目记忆总览: **规范**: Use tabs | **偏好**: 偏好简洁的回答 | **模式**: a b | **背景**: 项目运行在 Linux 上");

  EXPECT_EQ(ok(call("预览相似", "  USE TABS.  ")),
            "⚠️ 检测到相似内容 (相似度: 100.0%)\n{\n  \"is_duplicate\": true,\n  \"matched_content\": \"Use tabs\",\n"
            "  \"matched_id\": \"" + ids[0] + "\",\n  \"similarity\": \"100.0%\",\n  \"similarity_value\": 1.0,\n"
            "  \"threshold\": 0.7\n}");

  {
    // Ids and times differ on each run, so the expected listing is built from the stored entries
    // rather than written out.
    const auto s = store();
    std::string want = "{\n  \"by_category\": {\n    \"偏好\": 1,\n    \"模式\": 1,\n    \"背景\": 1,\n    \"规范\": 1\n  },\n  \"entries\": [\n";
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
      const auto& e = s.entries[i];
      // With false the time ends in "+00:00", the form the listing uses; the file itself stores
      // "Z".
      const std::string created = time::to_rfc3339(e.created_at, false);
      EXPECT_TRUE(created.ends_with("+00:00")) << created;
      // One test text contains newlines, and JSON shows them escaped. Another text with quotes,
      // backslashes or control characters would need the same treatment here.
      std::string content = e.content == "a\n\n  b" ? "a\\n\\n  b" : e.content;
      want += "    {\n      \"category\": \"" + std::string(category_label(e.category)) + "\",\n      \"content\": \"" + content +
              "\",\n      \"created_at\": \"" + created + "\",\n      \"id\": \"" + e.id + "\"\n    }" +
              (i + 1 < s.entries.size() ? ",\n" : "\n");
    }
    want += "  ],\n  \"total\": 4\n}";
    EXPECT_EQ(ok(call("列表")), want);
  }

  const auto config_answer = [](const char* threshold) {
    return std::string("✅ 配置已更新\n{\n  \"config\": {\n    \"dedup_on_startup\": true,\n    \"enable_dedup\": true,\n"
                       "    \"similarity_threshold\": ") +
           threshold + "\n  },\n  \"message\": \"配置已更新\",\n  \"success\": true\n}";
  };
  // Thresholds set through the tool are clamped to 0.5 to 0.95 before they are saved: 0.3 becomes
  // 0.5, 1.2 becomes 0.95, and 0.8 passes unchanged. The two empty members leave the switches as
  // they were.
  EXPECT_EQ(ok(call("配置", "", "", MemoryConfigUpdate{0.3, {}, {}})), config_answer("0.5"));
  EXPECT_DOUBLE_EQ(store().config.similarity_threshold, 0.5);
  EXPECT_EQ(ok(call("配置", "", "", MemoryConfigUpdate{1.2, {}, {}})), config_answer("0.95"));
  EXPECT_EQ(ok(call("配置", "", "", MemoryConfigUpdate{0.8, {}, {}})), config_answer("0.8"));
  {
    // An empty config still writes the file.
    stdfs::remove(project_ / ".tervane-memory/memories.json");
    // The threshold is back at 0.7, not the 0.8 set above, because the deleted file makes the call
    // start from a new store.
    EXPECT_EQ(ok(call("配置", "", "", MemoryConfigUpdate{})),
              "✅ 配置已更新\n{\n  \"config\": {\n    \"dedup_on_startup\": true,\n    \"enable_dedup\": true,\n"
              "    \"similarity_threshold\": 0.7\n  },\n  \"message\": \"配置已更新\",\n  \"success\": true\n}");
    EXPECT_TRUE(stdfs::exists(project_ / ".tervane-memory/memories.json"));
  }
}

TEST_F(JiTest, TidyDeleteAndErrors) {
  std::vector<std::string> ids;
  for (const char* c : {"first memory", "第二条"}) ids.push_back(added_id(ok(call("记忆", c, "rule"))));
  // A near duplicate written by hand, behind the tool's back.
  {
    // "First memory!" normalises to the same text as entry 0. Startup dedup must be off, or the
    // open inside the 整理 call would remove the copy first and original_count would be 2 instead of
    // 3.
    auto s = store();
    s.entries.push_back(s.entries[0]);
    s.entries.back().id = "dup-id";
    s.entries.back().content = "First memory!";
    s.config.dedup_on_startup = false;
    ASSERT_TRUE(write_store(project_ / ".tervane-memory", s));
  }
  EXPECT_EQ(ok(call("整理")),
            "✅ 去重整理完成\n{\n  \"original_count\": 3,\n  \"remaining_count\": 2,\n  \"removed_count\": 1,\n"
            "  \"removed_ids\": [\n    \"dup-id\"\n  ],\n  \"success\": true\n}");
  // An explicit tidy moves last_dedup_at even when it removes nothing, whereas the pass at open
  // moves it only after a removal.
  const auto tidied = store().last_dedup_at;
  EXPECT_EQ(ok(call("整理")),
            "✅ 去重整理完成\n{\n  \"original_count\": 2,\n  \"remaining_count\": 2,\n  \"removed_count\": 0,\n"
            "  \"removed_ids\": [],\n  \"success\": true\n}");
  EXPECT_GT(store().last_dedup_at, tidied);

  // Deleting an unknown id is a normal answer and must leave the file byte for byte the same.
  const std::string before = store_text();
  EXPECT_EQ(ok(call("删除", "", "", {}, std::string("nope"))), "⚠️ 未找到指定 ID 的记忆: nope");
  EXPECT_EQ(ok(call("删除", "", "", {}, std::string(""))), "⚠️ 未找到指定 ID 的记忆: ");
  EXPECT_EQ(store_text(), before);
  EXPECT_EQ(ok(call("删除", "", "", {}, ids[0])), "✅ 已删除记忆\n🆔 ID: " + ids[0] + "\n📝 内容: first memory");
  ASSERT_EQ(store().entries.size(), 1u);

  struct Err {
    std::string action;
    std::string content;
    int code;
    std::string message;
  };
  // Blank content is judged after trimming, which also covers the ideographic space U+3000. Action
  // words must match exactly, so "记忆 " with a trailing space is unknown and is echoed with that
  // space.
  const Err errs[] = {
      {"删除", "", kInvalidParams, "缺少 memory_id 参数"},
      {"记忆", " \n ", kInvalidParams, "缺少记忆内容"},
      {"预览相似", "\u3000", kInvalidParams, "缺少待检测内容"},
      {"记忆 ", "x", kInvalidParams, "未知的操作类型: 记忆 。支持的操作: 记忆 | 回忆 | 整理 | 列表 | 预览相似 | 配置 | 删除"},
      {"list", "", kInvalidParams, "未知的操作类型: list。支持的操作: 记忆 | 回忆 | 整理 | 列表 | 预览相似 | 配置 | 删除"},
  };
  for (const auto& e : errs) {
    auto r = call(e.action, e.content);
    ASSERT_FALSE(r) << e.action;
    EXPECT_EQ(r.error().code, e.code) << e.action;
    EXPECT_EQ(r.error().message, e.message) << e.action;
  }
}

// Entries exist but none has text to show, so the answer says there are no valid memories, a
// different text from the one for an empty store.
TEST_F(JiTest, RecallSkipsBlankContents) {
  auto s = new_store("p");
  for (const char* c : {" ", "\n\t"}) {
    MemoryEntry e;
    e.id = c;
    e.content = c;
    s.entries.push_back(e);
  }
  s.config.dedup_on_startup = false;
  stdfs::create_directories(project_ / ".tervane-memory");
  ASSERT_TRUE(write_store(project_ / ".tervane-memory", s));
  EXPECT_EQ(ok(call("回忆")), "📭 暂无有效项目记忆");
}

// With nothing to compare, the best similarity is 0.0, which would reach a threshold of 0.0. An
// empty store must therefore be treated apart, or its first memory would be refused as a duplicate
// of nothing.
TEST_F(JiTest, ZeroThresholdPreviewOnEmptyStoreIsNoDuplicate) {
  auto s = new_store("p");
  s.config.similarity_threshold = 0.0;
  stdfs::create_directories(project_ / ".tervane-memory");
  ASSERT_TRUE(write_store(project_ / ".tervane-memory", s));
  const std::string answer = ok(call("预览相似", "x"));
  EXPECT_TRUE(answer.starts_with("✅ 未检测到相似内容 (最高相似度: 0.0%)\n")) << answer;
  EXPECT_NE(answer.find("\"threshold\": 0.0"), std::string::npos) << answer;
  EXPECT_FALSE(added_id(ok(call("记忆", "first"))).empty());
}

TEST_F(JiTest, PreviewShowsStoredThresholdAndMatchesWithClamped) {
  auto s = new_store("p");
  // Matching clamps 1.5 to 1.0, so an equal text scoring 1.0 is still a duplicate; against the raw
  // value no text could match. The answer nevertheless prints 1.5, the value as stored.
  s.config.similarity_threshold = 1.5;
  s.config.dedup_on_startup = false;
  MemoryEntry e;
  e.id = "e1";
  e.content = "Use tabs";
  s.entries.push_back(e);
  stdfs::create_directories(project_ / ".tervane-memory");
  ASSERT_TRUE(write_store(project_ / ".tervane-memory", s));
  EXPECT_EQ(ok(call("预览相似", "use tabs!")),
            "⚠️ 检测到相似内容 (相似度: 100.0%)\n{\n  \"is_duplicate\": true,\n  \"matched_content\": \"Use tabs\",\n"
            "  \"matched_id\": \"e1\",\n  \"similarity\": \"100.0%\",\n  \"similarity_value\": 1.0,\n"
            "  \"threshold\": 1.5\n}");
  // Containment alone stays below a clamped 1.0.
  const std::string miss = ok(call("预览相似", "Use tabs always"));
  EXPECT_TRUE(miss.starts_with("✅ 未检测到相似内容 (最高相似度: ")) << miss;
  EXPECT_NE(miss.find("\"matched_id\": null"), std::string::npos) << miss;
}

TEST_F(JiTest, DeleteDropsEveryEntryWithTheId) {
  auto s = new_store("p");
  s.config.dedup_on_startup = false;
  for (const char* c : {"one", "二", "three"}) {
    MemoryEntry e;
    // The first and third entries share an id. Startup dedup is off so that all three reach the
    // delete.
    e.id = std::string(c) == "二" ? "other" : "same";
    e.content = c;
    s.entries.push_back(e);
  }
  stdfs::create_directories(project_ / ".tervane-memory");
  ASSERT_TRUE(write_store(project_ / ".tervane-memory", s));
  const std::string answer = ok(call("删除", "", "", {}, std::string("same")));
  // Two contents are deleted but the answer has room for one; which of them it quotes is
  // deliberately not checked.
  EXPECT_TRUE(answer.starts_with("✅ 已删除记忆\n🆔 ID: same\n📝 内容: ")) << answer;
  ASSERT_EQ(store().entries.size(), 1u);
  EXPECT_EQ(store().entries[0].id, "other");
}

TEST_F(JiTest, NonGitNoteOnRememberAndRecallOnly) {
  // No .git here or in a folder above, so the store goes into the project folder itself and the
  // note is due.
  project_ = make_dir("plain");
  const std::string added = ok(call("记忆", "note this", "偏好"));
  EXPECT_TRUE(added.ends_with(std::string("\n📂 分类: 偏好") + kGitNote)) << added;
  // The label is that of the refused attempt, the default context, not the 偏好 of the memory
  // already stored.
  EXPECT_EQ(ok(call("记忆", "note this")), std::string("⚠️ 记忆已存在相似内容，未重复添加\n📝 内容: note this\n📂 分类: 背景") + kGitNote);
  EXPECT_EQ(ok(call("回忆")), std::string("📚 项目记忆总览: **偏好**: note this") + kGitNote);
  for (const char* action : {"列表", "整理", "配置"}) EXPECT_EQ(ok(call(action)).find("Git"), std::string::npos) << action;
  EXPECT_TRUE(stdfs::exists(project_ / ".tervane-memory/memories.json"));
}

TEST_F(JiTest, GitRootAboveTheFolder) {
  // The .git folder made in SetUp lies two levels up, so the store must appear there and no note
  // is added.
  project_ = make_dir("repo/pkg/sub");
  const std::string added = ok(call("记忆", "lives at the root"));
  EXPECT_EQ(added.find("Git"), std::string::npos) << added;
  EXPECT_TRUE(stdfs::exists(base_ / "repo/.tervane-memory/memories.json"));
  EXPECT_FALSE(stdfs::exists(project_ / ".tervane-memory"));
}

TEST_F(JiTest, PathChecksInOrder) {
  write(base_ / "file.txt", "x");
  const std::string dir = project_.string();
  // The limit counts bytes, not characters: 260 bytes pass on to the existence check and 261 fail.
  // The 87 Chinese characters take three bytes each, 261 in all, and fail too.
  const std::string long_missing = "/" + std::string(260, 'a');   // 261 bytes
  const std::string limit_missing = "/" + std::string(259, 'a');  // 260 bytes
  std::string chinese;  // 87 characters, 261 bytes
  for (int i = 0; i < 87; ++i) chinese += "中";
  struct Case {
    std::string given;
    std::string reason;
  };
  // In the first case '<' is reported although '?' stands earlier in the path, because the order
  // of the tests decides, not the position.
  const Case cases[] = {
      // Characters are tested in a fixed order, before length and existence.
      {dir + "/a?b<c" + std::string(300, 'x'), "路径包含非法字符 '<': " + dir + "/a?b<c" + std::string(300, 'x')},
      {"/missing|x", "路径包含非法字符 '|': /missing|x"},
      {"/m\"q", "路径包含非法字符 '\"': /m\"q"},
      {"\\\\?\\C:\\work", "路径包含非法字符 '?': \\\\?\\C:\\work"},
      {long_missing, "路径过长（超过260字符）: " + long_missing},
      {limit_missing, "项目路径不存在: " + limit_missing},
      {chinese, "路径过长（超过260字符）: " + chinese},
      {"  " + (base_ / "gone").string() + " ", "项目路径不存在: " + (base_ / "gone").string()},
      {(base_ / "file.txt").string(), "项目路径不是目录: " + (base_ / "file.txt").string()},
      {"C:/work/app", "项目路径不存在: C:\\work\\app"},
      {"/C:/work/app", "项目路径不存在: C:\\work\\app"},
      // A NUL would cut the path short to an existing folder.
      {dir + std::string(1, '\0') + "/x", "路径包含非法字符 '\\0': " + dir + std::string(1, '\0') + "/x"},
      {dir + "%00/x", "路径包含非法字符 '\\0': " + dir + std::string(1, '\0') + "/x"},
  };
  for (const auto& c : cases) {
    JiArgs a;
    a.action = "回忆";
    a.project_path = c.given;
    auto r = handle_ji(a);
    ASSERT_FALSE(r) << c.given;
    EXPECT_EQ(r.error().code, kInvalidParams) << c.given;
    // The reason shows the path after clean-up, with spaces trimmed, "C:/work/app" turned to
    // backslashes and %00 decoded, while the last part repeats the input untouched.
    EXPECT_EQ(r.error().message, "路径验证失败: " + c.reason + "\n原始路径: " + c.given +
                                     "\n请检查路径格式是否正确，特别是 Windows 路径应使用正确的盘符格式（如 C:\\path）")
        << c.given;
  }
  // A failed check opens nothing.
  EXPECT_FALSE(stdfs::exists(base_ / "file.txt.tervane-memory"));
}

TEST_F(JiTest, UnknownActionStillOpensTheStore) {
  // The store is opened before the action word is looked up, so even a refused action leaves a new
  // memories.json behind.
  project_ = make_dir("fresh");
  auto r = call("forget");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInvalidParams);
  EXPECT_TRUE(stdfs::exists(project_ / ".tervane-memory/memories.json"));
}

TEST_F(JiTest, OpenFailureIsInternalError) {
  // The memory folder's name is taken by a file: the store cannot be created.
  project_ = make_dir("blocked");
  write(project_ / ".tervane-memory", "not a folder");
  auto r = call("回忆");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInternalError);
  // Only the start and the end of the message are pinned; between them stands the system's own
  // error text, which may vary.
  EXPECT_TRUE(r.error().message.starts_with("创建记忆管理器失败: 无法创建记忆目录: " + (stdfs::canonical(project_) / ".tervane-memory").string() +
                                            "\n错误: "))
      << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("\n这可能是因为项目目录没有写入权限。")) << r.error().message;
}

constexpr std::string_view kIndexHint = "\n\n💡 已为当前项目后台启动代码索引，以便后续 sou 工具使用。";

// With `sou` on, a call starts the code index unless the project is synced or being indexed,
// and remember and recall name it; no service is reachable here, so a started run fails fast.
TEST_F(JiTest, SouSwitchStartsTheIndexAndAddsTheHint) {
  write(base_ / "home" / ".config" / "tervane" / "config.json",
        R"({"mcp_config": {"tools": {"sou": true}, "ostrel_base_url": "http://127.0.0.1:9", "ostrel_token": "t"}})");
  const std::string answer = ok(call("记忆", "Use tabs", "rule"));
  EXPECT_TRUE(answer.ends_with(std::string("📂 分类: 规范") + std::string(kIndexHint))) << answer;
  // The run works in the background, so its status is final only after this wait. A run still
  // going could also overwrite the Synced status set below.
  ASSERT_TRUE(ostrel::wait_background_runs(std::chrono::seconds(20)));
  EXPECT_EQ(ostrel::get_project_status(project_.string()).status, ostrel::IndexStatus::Failed);  // it did run

  // Synced: the hint stays, nothing starts.
  ASSERT_TRUE(ostrel::update_project_status(project_.string(), [](ostrel::ProjectIndexStatus& s) {
    s.status = ostrel::IndexStatus::Synced;
    s.last_error.reset();
  }));
  EXPECT_TRUE(ok(call("回忆")).ends_with(kIndexHint));
  EXPECT_EQ(ostrel::background_runs_active(), 0u);
  EXPECT_EQ(ostrel::get_project_status(project_.string()).status, ostrel::IndexStatus::Synced);
  // Actions without suffixes stay without it.
  EXPECT_FALSE(ok(call("列表")).ends_with(kIndexHint));

  // Switched off, or settings that do not read: no hint.
  write(base_ / "home" / ".config" / "tervane" / "config.json", R"({"mcp_config": {"tools": {"sou": false}}})");
  // The settings file was replaced within the same process, so this holds only if each call reads
  // the settings anew.
  EXPECT_FALSE(ok(call("回忆")).ends_with(kIndexHint));
  // Cut-off JSON counts as switched off; recall itself must still succeed.
  write(base_ / "home" / ".config" / "tervane" / "config.json", "{");
  EXPECT_FALSE(ok(call("回忆")).ends_with(kIndexHint));
}


}  // namespace
}  // namespace tv::mcp::tools::memory
