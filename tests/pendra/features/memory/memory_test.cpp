// The memory commands through the page's command table, on a project folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp/tools/memory/memory.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/window/call.hpp"
#include "pendra/features/memory/memory.hpp"
#include "shell/fake.hpp"
#include "support/log_tail.hpp"
#include "utils/time/time.hpp"

namespace tv::pendra::memory {
namespace {

namespace stdfs = std::filesystem;
namespace store = mcp::tools::memory;
using json::Json;

// Dereferences the parse result unchecked, so it is meant for well-formed literals and for nothing
// that may fail to parse.
time::TimePoint at(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }

store::MemoryEntry entry(std::string id, std::string content, store::MemoryCategory category,
                         time::TimePoint created = at("2025-03-04T05:06:07Z")) {
  store::MemoryEntry e;
  e.id = std::move(id);
  // Must come before the move on the next line, which leaves the content string unspecified.
  e.content_normalized = store::normalize_content(content);
  e.content = std::move(content);
  e.category = category;
  e.created_at = created;
  e.updated_at = created;
  return e;
}

// Gives each test a project folder, an app and a command table of its own. Tests either start with
// no store or write one with seed(), then act through the commands and check both the answers and
// the file on disk.
struct MemoryCommands : ::testing::Test {
  stdfs::path root;
  stdfs::path project;
  shell::FakeApp app;
  app::CommandRegistry reg = app::make_command_table();
  // Installs the process's log file before the first command logs.
  tv::testing::LogTail log;

  void SetUp() override {
    static const stdfs::path base = stdfs::temp_directory_path();
    root = base / ("tv-memory-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    project = root / "project";
    stdfs::create_directories(project);
    stdfs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    app.state().manage(std::make_shared<app::AppState>());
    serve_memory_commands(reg);
    // Marked last, so that the log checks of a test look at lines written after the set-up.
    log.mark();
  }
  void TearDown() override { stdfs::remove_all(root); }

  // The store as a hand-written file; dedup at open is off unless asked, so what is seeded stays.
  void seed(std::vector<store::MemoryEntry> entries, double threshold = 0.7, bool dedup_on_startup = false) {
    // Begins with a regular new store and replaces just what the test cares about. Writing it
    // directly goes round the commands, so a threshold that saving would clamp can still be
    // seeded.
    auto s = store::new_store(project.string());
    s.entries = std::move(entries);
    s.config.similarity_threshold = threshold;
    s.config.dedup_on_startup = dedup_on_startup;
    // A fixed date far in the past, so that a stamp written by a later deduplication can be told
    // from the seeded one.
    s.last_dedup_at = at("2020-01-01T00:00:00Z");
    stdfs::create_directories(memory_dir());
    // A failed ASSERT leaves only this function. The calling test would carry on with whatever
    // store is there.
    ASSERT_TRUE(store::write_store(memory_dir(), s));
  }
  stdfs::path memory_dir() const { return project / ".tervane-memory"; }
  // Reads the store from disk rather than through a command, which shows what was really saved.
  // Unparsable text is recorded as a failure and yields null, so the test continues.
  Json file() const {
    std::ifstream in(memory_dir() / "memories.json");
    std::stringstream s;
    s << in.rdbuf();
    auto v = json::parse(s.str());
    EXPECT_TRUE(v) << s.str();
    return v ? *v : Json();
  }

  std::pair<bool, std::string> call(const std::string& name, Json args) {
    auto a = testing::call_command(reg, app, name, std::move(args));
    return {a.ok, a.text};
  }
  // Sets projectPath last, so it replaces any path the caller put in. A test that needs another
  // folder has to use call() directly.
  Json args(Json more = Json::object()) {
    more["projectPath"] = project.string();
    return more;
  }
  // Expects success and returns the parsed answer. On a refusal the error text is reported and
  // then usually fails to parse as well, so one refused command can show up as two failures.
  Json ok(const std::string& name, Json more = Json::object()) {
    auto [good, text] = call(name, args(std::move(more)));
    EXPECT_TRUE(good) << name << ": " << text;
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
  }
  // The counterpart of ok(): expects a refusal and returns its message unparsed, since error texts
  // are not JSON.
  std::string rejected(const std::string& name, Json more = Json::object()) {
    auto [good, text] = call(name, args(std::move(more)));
    EXPECT_FALSE(good) << name << " resolved with " << text;
    return text;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : ok("get_memory_list")) out.push_back(e["id"].get<std::string>());
    return out;
  }
};

TEST_F(MemoryCommands, AnEmptyProjectListsNothingCountsZeroAndMatchesNothing) {
  EXPECT_EQ(ok("get_memory_list"), Json::array());
  EXPECT_EQ(ok("get_memory_stats"), (Json{{"total", 0}, {"rules", 0}, {"preferences", 0}, {"patterns", 0}, {"contexts", 0}}));
  // With no store yet, the answer is the default configuration, and the threshold of 0.7 appears
  // again in the preview below.
  EXPECT_EQ(ok("get_memory_config"), (Json{{"similarity_threshold", 0.7}, {"dedup_on_startup", true}, {"enable_dedup", true}}));
  EXPECT_EQ(ok("preview_similarity", {{"content", "任何内容"}}),
            (Json{{"is_duplicate", false}, {"similarity", 0.0}, {"matched_id", nullptr}, {"matched_content", nullptr}, {"threshold", 0.7}}));
  // Opening wrote the store file.
  EXPECT_TRUE(stdfs::is_regular_file(memory_dir() / "memories.json"));
}

TEST_F(MemoryCommands, ListShowsLabelsAndTimesInStoreOrderAndStatsCountEachCategory) {
  // The creation times are not in ascending order, so a list sorted by time would differ from the
  // store order expected below.
  seed({entry("r1", "使用 4 个空格缩进", store::MemoryCategory::Rule, at("2025-03-04T05:06:07Z")),
        entry("c1", "项目使用 CMake 构建", store::MemoryCategory::Context, at("2025-03-04T05:06:12.5Z")),
        entry("p1", "偏好简短的提交信息", store::MemoryCategory::Preference, at("2025-03-04T05:06:12.000123Z")),
        entry("r2", "错误作为返回值", store::MemoryCategory::Rule, at("2025-03-04T05:06:12.000000007Z")),
        entry("m1", "仓储模式访问数据", store::MemoryCategory::Pattern)});
  const Json list = ok("get_memory_list");
  ASSERT_EQ(list.size(), 5u);
  // Compares the whole record, so an additional key such as the update time would fail here.
  EXPECT_EQ(list[0], (Json{{"id", "r1"}, {"content", "使用 4 个空格缩进"}, {"category", "规范"}, {"created_at", "2025-03-04T05:06:07+00:00"}}));
  EXPECT_EQ(list[1]["category"], "背景");
  // Fractions are printed in groups of three digits, as many as the value needs: .5 becomes .500,
  // 123 microseconds take six digits and 7 nanoseconds take nine. A whole second, as in r1, has no
  // fraction at all.
  EXPECT_EQ(list[1]["created_at"], "2025-03-04T05:06:12.500+00:00");
  EXPECT_EQ(list[2]["category"], "偏好");
  EXPECT_EQ(list[2]["created_at"], "2025-03-04T05:06:12.000123+00:00");
  EXPECT_EQ(list[3]["created_at"], "2025-03-04T05:06:12.000000007+00:00");
  EXPECT_EQ(list[4]["category"], "模式");
  EXPECT_EQ(ok("get_memory_stats"), (Json{{"total", 5}, {"rules", 2}, {"preferences", 1}, {"patterns", 1}, {"contexts", 1}}));
}

TEST_F(MemoryCommands, SavedThresholdsAreKeptBetweenHalfAndNinetyFivePercent) {
  struct Case {
    double given, stored;
    bool dedup_on_startup, enable_dedup;
  };
  // 0.3 is raised to 0.5, 1.2 is lowered to 0.95, and 0.8 lies within the range and stays. The two
  // switches take different values across the rows, so swapping them would be noticed.
  for (const Case& c : {Case{0.3, 0.5, false, true}, Case{1.2, 0.95, true, false}, Case{0.8, 0.8, false, false}}) {
    // The unknown key is accepted without an error. The comparison with the file further down
    // shows that it is not stored either.
    EXPECT_EQ(ok("save_memory_config", {{"config", {{"similarity_threshold", c.given},
                                                     {"dedup_on_startup", c.dedup_on_startup},
                                                     {"enable_dedup", c.enable_dedup},
                                                     {"ignored", 1}}}}),
              Json(nullptr));
    const Json expected = {{"similarity_threshold", c.stored}, {"dedup_on_startup", c.dedup_on_startup}, {"enable_dedup", c.enable_dedup}};
    EXPECT_EQ(ok("get_memory_config"), expected) << c.given;
    EXPECT_EQ(file()["config"], expected) << c.given;
  }
  // The log shows the record as it arrived, before the clamp.
  EXPECT_TRUE(log.has("[INFO] [tervane::mcp::commands] 记忆配置已更新: MemoryConfigDto { similarity_threshold: 0.3, "
                      "dedup_on_startup: false, enable_dedup: true }"))
      << log.all();
}

TEST_F(MemoryCommands, ConfigArgumentMustBeTheWholeRecord) {
  EXPECT_EQ(rejected("save_memory_config", {{"config", "x"}}),
            "invalid args `config` for command `save_memory_config`: invalid type: string \"x\", expected struct MemoryConfigDto");
  // A field left out is refused instead of being filled with its default, so a caller has to send
  // all three.
  EXPECT_EQ(rejected("save_memory_config", {{"config", {{"similarity_threshold", 0.6}, {"dedup_on_startup", true}}}}),
            "invalid args `config` for command `save_memory_config`: missing field `enable_dedup`");
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 means the
  // message begins with the text.
  EXPECT_EQ(rejected("save_memory_config", {{"config", {{"similarity_threshold", "0.6"}, {"dedup_on_startup", true}, {"enable_dedup", true}}}})
                .rfind("invalid args `config` for command `save_memory_config`: invalid type: string \"0.6\"", 0),
            0u);
  // Nothing was changed by the refusals.
  EXPECT_EQ(ok("get_memory_config")["similarity_threshold"], 0.7);
}

TEST_F(MemoryCommands, PreviewComparesWithTheClampedThresholdAndReportsTheStoredOne) {
  // A threshold of 1.5 could never be reached by a similarity, which ends at 1. It is seeded into
  // the file because saving it through the command would lower it to 0.95.
  seed({entry("a", "Always run the tests", store::MemoryCategory::Rule),
        entry("b", "使用中文回答，保持简洁。", store::MemoryCategory::Preference)},
       1.5);
  // Equal after normalisation (case, punctuation, blanks): similarity 1 reaches the clamped 1.0.
  EXPECT_EQ(ok("preview_similarity", {{"content", "  使用中文回答，保持简洁！ "}}),
            (Json{{"is_duplicate", true}, {"similarity", 1.0}, {"matched_id", "b"}, {"matched_content", "使用中文回答，保持简洁。"}, {"threshold", 1.5}}));
  // One added word keeps the score high but below 1, so it is no duplicate. The score is still
  // reported, while the matched id and content stay null.
  const Json near = ok("preview_similarity", {{"content", "Always run the unit tests"}});
  EXPECT_FALSE(near["is_duplicate"].get<bool>());
  // The expected score comes from the store's own function, so the test checks that the command
  // passes it on and does not fix the formula.
  EXPECT_DOUBLE_EQ(near["similarity"].get<double>(), store::calculate_similarity("Always run the unit tests", "Always run the tests"));
  EXPECT_GT(near["similarity"].get<double>(), 0.5);
  EXPECT_LT(near["similarity"].get<double>(), 1.0);
  EXPECT_TRUE(near["matched_id"].is_null());
  EXPECT_TRUE(near["matched_content"].is_null());
  EXPECT_EQ(near["threshold"], 1.5);
  // The stored value is not rewritten by the preview.
  EXPECT_EQ(file()["config"]["similarity_threshold"], 1.5);
}

TEST_F(MemoryCommands, DeduplicationKeepsTheEarlierAndASecondRunOnlyRestampsTheFile) {
  // "later" differs from "first" only by its final full stop, which normalisation drops. All three
  // entries share one creation time, so the position in the store decides which of the two is
  // kept.
  seed({entry("first", "提交前运行全部测试", store::MemoryCategory::Rule),
        entry("other", "数据库迁移放在 migrations 目录", store::MemoryCategory::Context),
        entry("later", "提交前运行全部测试。", store::MemoryCategory::Rule)});
  EXPECT_EQ(ok("deduplicate_memories"),
            (Json{{"original_count", 3}, {"removed_count", 1}, {"remaining_count", 2}, {"removed_ids", {"later"}}}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "other"}));
  const auto stamp1 = *time::parse_rfc3339(file()["last_dedup_at"].get<std::string>());
  // The seeded stamp is from 2020, so a value after 2024 proves that the run wrote a new one.
  EXPECT_GT(stamp1, at("2024-01-01T00:00:00Z"));

  EXPECT_EQ(ok("deduplicate_memories"),
            (Json{{"original_count", 2}, {"removed_count", 0}, {"remaining_count", 2}, {"removed_ids", Json::array()}}));
  // Strictly later, even though nothing was removed: the file is written on every run. The check
  // needs stamps finer than the time between the two runs.
  EXPECT_GT(*time::parse_rfc3339(file()["last_dedup_at"].get<std::string>()), stamp1);
}

TEST_F(MemoryCommands, DedupAtOpenAlreadyRemovesWhatTheStoreAsksFor) {
  // The same pair as above, but with deduplication at open switched on in the stored
  // configuration.
  seed({entry("first", "提交前运行全部测试", store::MemoryCategory::Rule),
        entry("later", "提交前运行全部测试。", store::MemoryCategory::Rule)},
       0.7, true);
  // Merely asking for the counts opens the store, and that already drops "later". The explicit run
  // afterwards finds nothing left to remove.
  EXPECT_EQ(ok("get_memory_stats")["total"], 1);
  EXPECT_EQ(ok("deduplicate_memories")["removed_count"], 0);
}

TEST_F(MemoryCommands, DeleteRemovesOneMemoryAndAnUnknownIdChangesNothing) {
  seed({entry("keep", "保留这条", store::MemoryCategory::Rule), entry("gone", "删除这条", store::MemoryCategory::Pattern)});
  EXPECT_EQ(ok("delete_memory", {{"memoryId", "gone"}}), Json(nullptr));
  EXPECT_EQ(ids(), (std::vector<std::string>{"keep"}));
  // The log line carries the content as well as the id, so the text has to be taken before the
  // entry is gone.
  EXPECT_TRUE(log.has("[INFO] [tervane::mcp::commands] 已删除记忆: gone - 删除这条")) << log.all();

  // The whole file is compared, so a refused delete may not even renew a time stamp in it.
  const Json before = file();
  EXPECT_EQ(rejected("delete_memory", {{"memoryId", "nope"}}), "未找到指定 ID 的记忆: nope");
  EXPECT_EQ(file(), before);
  // Deleting the same id twice is an error the second time, with the same message as for an id
  // that never existed.
  EXPECT_EQ(rejected("delete_memory", {{"memoryId", "gone"}}), "未找到指定 ID 的记忆: gone");
}

TEST_F(MemoryCommands, EveryCommandNamesAStoreThatCannotBeOpened) {
  const std::string missing = (root / "nowhere").string();
  std::ofstream(root / "plain-file") << "x";
  // The other arguments are well formed for each command, so the refusal can only come from
  // opening the store.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_memory_list", Json::object()},
      {"get_memory_stats", Json::object()},
      {"get_memory_config", Json::object()},
      {"save_memory_config", {{"config", {{"similarity_threshold", 0.7}, {"dedup_on_startup", true}, {"enable_dedup", true}}}}},
      {"preview_similarity", {{"content", "x"}}},
      {"deduplicate_memories", Json::object()},
      {"delete_memory", {{"memoryId", "x"}}},
  };
  for (const auto& [name, more] : calls) {
    Json a = more;
    a["projectPath"] = missing;
    // Uses call() and not rejected(), which would put the test's valid project path back in.
    auto [good, text] = call(name, a);
    EXPECT_FALSE(good) << name;
    // The message continues after the line break with more text, so only its start is compared.
    // The message for a plain file below is compared in full.
    EXPECT_TRUE(text.starts_with("创建记忆管理器失败: 项目路径不存在: " + missing + "\n")) << name << ": " << text;
    a["projectPath"] = (root / "plain-file").string();
    std::tie(good, text) = call(name, a);
    EXPECT_EQ(text, "创建记忆管理器失败: 项目路径不是目录: " + (root / "plain-file").string()) << name;
  }
  // A failed open must not leave the missing folder behind, or the next command would find it and
  // succeed.
  EXPECT_FALSE(stdfs::exists(root / "nowhere"));
}

}  // namespace
}  // namespace tv::pendra::memory
