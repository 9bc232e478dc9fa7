/*
 * Checks what a search answers, and what it sets off, for each index state a project can be in.
 * The fixture's hooks mostly record instead of acting: sleeps land in waits and background starts
 * in started, so a test can read off what the search decided. A test first builds the state, often
 * with a real index run against the fake followed by an overwritten status, and then searches. Two
 * tests put the real background start in place of the recorder, and these must wait for the runs
 * to end before they look at the final state.
 */
#include "fakes/ostrel/fake_ostrel.hpp"
#include "fixture.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

using namespace std::chrono_literals;

class Search : public OstrelSandbox {
 protected:
  void SetUp() override {
    OstrelSandbox::SetUp();
    write("a.rs", "fn a() {}\n");
    write("b.rs", "fn b() {}\n");
  }
  void settings(const std::string& base_url) {
    write_settings({{"ostrel_base_url", base_url}, {"ostrel_token", "tok"}, {"ostrel_text_extensions", {".rs"}}});
  }
  SearchHooks hooks() {
    SearchHooks h;
    h.sleep = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<long>(d.count())); };
    // Pins the range the search asks for and answers with a fixed 3, which is where the 3000 ms
    // wait and the "3 秒" in the hint come from.
    h.random = [](std::uint64_t lo, std::uint64_t hi) {
      EXPECT_EQ(lo, 1u);
      EXPECT_EQ(hi, 5u);
      return std::uint64_t{3};
    };
    h.start_background = [this](const OstrelConfig&, const std::string& root) { started.push_back(root); };
    // An empty hook, so that a search starts no watch unless the test sets a hook of its own.
    h.watch = WatchHook{};
    return h;
  }
  // Indexes in the calling thread, so a.rs and b.rs are known to the service when it returns. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void index_now() {
    OstrelConfig c = config_for(fake.base_url());
    c.text_extensions = std::vector<std::string>{".rs"};
    RunOptions o;
    o.request_timeout = 5s;
    ASSERT_TRUE(index_codebase(c, project.string(), o));
  }
  OstrelRequest request() { return {project.string(), "where is a"}; }

  fakes::FakeOstrel fake;
  std::vector<long> waits;
  std::vector<std::string> started;
};

TEST_F(Search, NeverIndexedStartsARunAndSaysSo) {
  settings(fake.base_url());
  auto r = search_context(request(), hooks());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_error);
  EXPECT_EQ(r->text, "Ostrel搜索失败: 项目尚未索引或索引为空，请先执行索引操作");
  EXPECT_EQ(started, std::vector<std::string>{project.string()});
  EXPECT_TRUE(waits.empty());
  // With no blob names to search, the service is not asked at all.
  EXPECT_EQ(fake.count("/agents/codebase-retrieval"), 0u);
}

TEST_F(Search, ARootThatIsNoFolderIsRefusedWithoutARunOrAWatch) {
  settings(fake.base_url());
  int watch_starts = 0;
  SearchHooks h = hooks();
  // Answers "not watched", so a search that got as far as the watch step would call the second
  // function and be counted.
  h.watch = WatchHook{[](const std::string&) { return false; },
                      [&](const OstrelConfig&, const std::string&) -> std::expected<void, std::string> {
                        ++watch_starts;
                        return {};
                      }};
  const std::string file = (project / "a.rs").string();
  const std::string missing = (base / "missing").string();
  // The last case gives the length 5 because a plain C string would end at the zero byte. The
  // message must carry the whole path, zero byte and tail included.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Ostrel搜索失败: 项目路径不存在: "},
      {missing, "Ostrel搜索失败: 项目路径不存在: " + missing},
      {file, "Ostrel搜索失败: 项目路径不是目录: " + file},
      {project.string() + std::string("\0/etc", 5), "Ostrel搜索失败: 路径包含非法字符 '\\0': " + project.string() + std::string("\0/etc", 5)},
  };
  for (const auto& [root, text] : cases) {
    auto r = search_context({root, "q"}, h);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_error);
    EXPECT_EQ(r->text, text);
  }
  // Both counters ran across all four cases, so one start in any of them would show here.
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(watch_starts, 0);
  // The refusal comes before any state is written, so a mistyped path leaves no entry behind.
  EXPECT_FALSE(stdfs::exists(data_file("projects_status.json")));
}

TEST_F(Search, SyncedAnswersTheServiceTextUnchanged) {
  // Blanks around and a "/" at the end of the address are dropped.
  settings("  " + fake.base_url() + "/ ");
  index_now();
  auto r = search_context(request(), hooks());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_error);
  EXPECT_EQ(r->text, "fake-ostrel: 2 blobs searched for: where is a");
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(waits.empty());

  // An empty reply from the service is not an error: the search puts a fixed sentence in its
  // place.
  fake.set_script({.empty_retrieval = true});
  r = search_context(request(), hooks());
  EXPECT_EQ(r->text, "No relevant code context found for your query.");
}

TEST_F(Search, DuringARunItWaitsAndSaysHowLong) {
  settings(fake.base_url());
  index_now();
  // The status alone is not enough. "Indexing" is believed only while somebody holds the project's
  // lock, so the lock below has to stay held during the search, or the run would be taken for an
  // interrupted one.
  ASSERT_TRUE(update_project_status(project.string(), [](ProjectIndexStatus& s) { s.status = IndexStatus::Indexing; }));
  auto held = fs::FileLock::acquire(*project_lock_path(project_key(project.string())));
  auto r = search_context(request(), hooks());
  ASSERT_TRUE(r);
  // The random 3 is in seconds and the sleep in milliseconds: 3 becomes 3000. The search goes
  // ahead after this one wait, although the run is still not over.
  EXPECT_EQ(waits, std::vector<long>{3000});
  EXPECT_EQ(r->text, "fake-ostrel: 2 blobs searched for: where is a\n\n💡 提示：检测到索引正在进行中，已等待 3 秒以获取更完整的搜索结果。");
  EXPECT_TRUE(started.empty());
}

TEST_F(Search, AfterAFailedRunOldNamesAnswerWithTheBackgroundHint) {
  settings(fake.base_url());
  index_now();
  // Only the status changes. The two blob names from index_now stay stored, so the search can
  // still answer from them while it asks for a new run.
  ASSERT_TRUE(update_project_status(project.string(), [](ProjectIndexStatus& s) { s.status = IndexStatus::Failed; }));
  auto r = search_context(request(), hooks());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_error);
  EXPECT_EQ(r->text, std::string("fake-ostrel: 2 blobs searched for: where is a") + std::string(kHintBackground));
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(Search, TheRealBackgroundRunIndexesForTheNextSearch) {
  settings(fake.base_url());
  SearchHooks h = hooks();
  h.start_background = start_background_index;
  auto first = search_context(request(), h);
  ASSERT_TRUE(first->is_error);
  // The run works in the background, so its result can be read only after this wait. It also keeps
  // the run from outliving the fake it talks to.
  ASSERT_TRUE(wait_background_runs(20s));
  EXPECT_EQ(project_index_state(project.string()), IndexState::Synced);
  auto second = search_context(request(), h);
  EXPECT_FALSE(second->is_error);
  EXPECT_EQ(second->text, "fake-ostrel: 2 blobs searched for: where is a");
}

// A run that has started but not yet marked itself "indexing" looks to the state files like no
// run at all: searches in that moment must not start more runs, which would outlive the first and
// be cut short when the program ends.
TEST_F(Search, SearchesBeforeTheRunHasMarkedItselfStartNoSecondRun) {
  settings(fake.base_url());
  SearchHooks h = hooks();
  h.start_background = start_background_index;
  {
    // The run waits here for its project's lock, before it writes anything.
    auto held = fs::FileLock::acquire(*project_lock_path(project_key(project.string())));
    ASSERT_TRUE(held);
    // Each round finds no index and asks for a run. The first one is stuck at the lock, so the
    // count must stay at 1 through all three.
    for (int i = 0; i < 3; ++i) {
      auto r = search_context(request(), h);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->is_error);
    }
    EXPECT_EQ(background_runs_active(), 1u);
    // Another spelling of the same folder is the same project.
    (void)search_context({project.string() + "/", "where is a"}, h);
    EXPECT_EQ(background_runs_active(), 1u);
  }
  ASSERT_TRUE(wait_background_runs(20s));
  EXPECT_EQ(project_index_state(project.string()), IndexState::Synced);

  // Once that run has ended, a later search may start the next one.
  ASSERT_TRUE(update_project_status(project.string(), [](ProjectIndexStatus& s) { s.status = IndexStatus::Failed; }));
  {
    // Holding the lock again keeps the new run from finishing before the count is read; otherwise
    // it could already be back at 0.
    auto held = fs::FileLock::acquire(*project_lock_path(project_key(project.string())));
    // Answers without an error because the names of the finished run are still stored.
    EXPECT_FALSE(search_context(request(), h)->is_error);
    EXPECT_EQ(background_runs_active(), 1u);
  }
  ASSERT_TRUE(wait_background_runs(20s));
  EXPECT_EQ(project_index_state(project.string()), IndexState::Synced);

  // The watcher's re-index of the project counts as such a run.
  {
    // Registers the project as having a run for as long as the scope lives. The start below must
    // therefore do nothing: the count stays 1 and drops to 0 as soon as the scope ends.
    BackgroundRunScope watcher_run(project.string());
    start_background_index(config_for(fake.base_url()), project.string());
    EXPECT_EQ(background_runs_active(), 1u);
  }
  EXPECT_EQ(background_runs_active(), 0u);
}

TEST_F(Search, WatchingIsAskedForAndItsFailureIgnored) {
  settings(fake.base_url());
  index_now();
  SearchHooks h = hooks();
  std::vector<std::string> asked;
  // Reports the project as unwatched so that the search asks for a watch, then refuses it. The
  // refusal must not reach the answer.
  h.watch = WatchHook{[](const std::string&) { return false; },
                      [&](const OstrelConfig&, const std::string& root) -> std::expected<void, std::string> {
                        asked.push_back(root);
                        return std::unexpected(std::string("no watcher"));
                      }};
  auto r = search_context(request(), h);
  EXPECT_EQ(asked, std::vector<std::string>{project.string()});
  EXPECT_FALSE(r->is_error);
}

TEST_F(Search, SettingsAndAddressFailures) {
  stdfs::create_directories(base / "config" / "tervane");
  std::ofstream(base / "config" / "tervane" / "config.json") << "{ not json";
  auto broken = search_context(request(), hooks());
  // Unreadable settings come back as the error of the result. Readable ones with a value absent,
  // as below, give an answer with failure text instead.
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("获取ostrel配置失败: 读取配置文件失败: ")) << broken.error();

  // The address is looked at before the token, so each message needs its own settings: first a
  // token alone, then an address alone.
  write_settings({{"ostrel_token", "tok"}});
  auto no_url = search_context(request(), hooks());
  EXPECT_EQ(no_url->text, "Ostrel搜索失败: 未配置 base_url");
  write_settings({{"ostrel_base_url", fake.base_url()}});
  EXPECT_EQ(search_context(request(), hooks())->text, "Ostrel搜索失败: 未配置 token");
}

TEST(SearchAddress, SchemeLessAddressesGetHttps) {
  EXPECT_EQ(normalize_search_base_url("  example.com/api/ "), "https://example.com/api");
  // The scheme is recognised in any letter case and kept as written, and more than one "/" at the
  // end is dropped.
  EXPECT_EQ(normalize_search_base_url("HTTP://example.com//"), "HTTP://example.com");
  EXPECT_EQ(normalize_search_base_url("http://127.0.0.1:9"), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel
