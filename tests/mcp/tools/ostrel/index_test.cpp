/*
 * Runs the whole indexing path against a local fake service: collecting files, cutting them into
 * pieces, uploading in batches, then recording names and status. Each test checks three views of
 * one run: its return value, the state left on disk, and what the fake received. Several tests run
 * the index repeatedly on one project, because later runs build on the names recorded by earlier
 * ones. Counts of files in the status are really counts of pieces.
 */
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "fixture.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

using namespace std::chrono_literals;

// Adds the fake service and short readers for the recorded state. The fake belongs to the test
// object, so its counters start afresh in each test and it outlives TearDown, which waits for
// background runs.
class Indexing : public OstrelSandbox {
 protected:
  RunOptions quick() {
    RunOptions o;
    // Retries stay in force but cost no time; only the request timeout below is real.
    o.sleep = [](std::chrono::milliseconds) {};
    o.request_timeout = 5s;
    return o;
  }
  // Counts the index notes in the project's memory file by the start of their content. If the file
  // does not exist the text is empty and the count is 0.
  std::size_t notes() const {
    const std::string text = read(project / ".tervane-memory" / "memories.json");
    std::size_t n = 0;
    const std::string key = "\"content\": \"ostrel 代码索引已启用";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
    return n;
  }
  ProjectIndexStatus status() { return get_project_status(project.string()); }
  // The subscript adds an empty list for an unknown project to the temporary map, so an empty
  // result does not show whether the project is recorded at all.
  std::vector<std::string> recorded() { return load_blob_name_map()[project_key(project.string())]; }

  fakes::FakeOstrel fake;
};

TEST_F(Indexing, FirstRunRerunAndAnEdit) {
  write("a.rs", lines(10));
  write("b.rs", lines(900));
  write("c.md", lines(1700));
  const OstrelConfig c = config_for(fake.base_url());

  auto first = index_codebase(c, project.string(), quick());
  ASSERT_TRUE(first) << first.error();
  // With 800 lines per piece, 10 lines give one piece, 900 give two and 1700 give three.
  EXPECT_EQ(first->size(), 6u);  // 1 + 2 + 3 pieces
  EXPECT_EQ(fake.count("/batch-upload"), 1u);  // one batch of the default ten
  EXPECT_EQ(fake.uploaded_blobs(), 6u);
  EXPECT_EQ(recorded(), *first);
  ProjectIndexStatus s = status();
  EXPECT_EQ(s.status, IndexStatus::Synced);
  EXPECT_EQ(s.progress, 100);
  // Six, although there are three files: the pieces are counted.
  EXPECT_EQ(s.total_files, 6u);
  EXPECT_EQ(s.indexed_files, 6u);
  EXPECT_EQ(s.pending_files, 0u);
  // Here the pieces are folded back into file names, each listed once and without its chunk
  // suffix.
  EXPECT_EQ(s.recent_indexed_files, (std::vector<std::string>{"a.rs", "b.rs", "c.md"}));
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(notes(), 1u);
  const std::string text = read(project / ".tervane-memory" / "memories.json");
  EXPECT_NE(text.find(R"(文件扩展名=[\".rs\", \".md\", \".txt\"], 排除模式=[], 批次大小=10, 最大行数/块=800)"), std::string::npos);

  // Nothing changed: nothing is sent, the names stay, no second note.
  auto again = index_codebase(c, project.string(), quick());
  ASSERT_TRUE(again);
  // The fake's count is cumulative, so a value still at 1 means that the second run sent nothing.
  EXPECT_EQ(fake.count("/batch-upload"), 1u);
  // Both lists are sorted first, since only the set of names has to agree between runs, not their
  // order.
  std::vector<std::string> a = *again, b = *first;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // A run without uploads keeps the previous list rather than emptying it.
  EXPECT_EQ(status().recent_indexed_files, (std::vector<std::string>{"a.rs", "b.rs", "c.md"}));
  EXPECT_EQ(notes(), 1u);

  // One file edited: its old names leave, its new pieces go up.
  write("b.rs", lines(900, "changed"));
  auto edited = index_codebase(c, project.string(), quick());
  ASSERT_TRUE(edited);
  // Both pieces of b.rs differ from before, so 6 + 2 = 8; the four pieces of the other files are
  // not sent again.
  EXPECT_EQ(fake.uploaded_blobs(), 8u);
  // Four names kept plus two new ones. Without dropping the old names of b.rs this would be 8.
  EXPECT_EQ(edited->size(), 6u);
  EXPECT_EQ(status().recent_indexed_files, std::vector<std::string>{"b.rs"});
  for (const auto& name : *edited)
    EXPECT_NE(name, blob_name("b.rs#chunk1of2", lines(800)));
  EXPECT_NE(std::find(edited->begin(), edited->end(), blob_name("b.rs#chunk1of2", lines(800, "changed"))), edited->end());
}

TEST_F(Indexing, AFailedBatchLeavesItsBlobsPending) {
  // Starting at 100 gives every number three digits, so the order by name is also the order by
  // number.
  for (int i = 0; i < 25; ++i) write("f" + std::to_string(100 + i) + ".txt", "file " + std::to_string(i) + "\n");
  fake.set_script({.names_missing_batch = 2});
  const OstrelConfig c = config_for(fake.base_url());
  auto r = index_codebase(c, project.string(), quick());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.count("/batch-upload"), 3u);  // 10, 10, 5
  // The batch after the failed one is still sent, so the first ten and the last five are recorded.
  EXPECT_EQ(r->size(), 15u);
  ProjectIndexStatus s = status();
  // A partly failed run still counts as synced; the gap shows only in the pending count and in
  // last_error, which names batches counted from 1.
  EXPECT_EQ(s.status, IndexStatus::Synced);
  EXPECT_EQ(s.pending_files, 10u);
  EXPECT_EQ(s.indexed_files, 15u);
  EXPECT_EQ(s.last_error, "部分批次上传失败: [2]");

  // The next run offers exactly the ten again and completes the index.
  fake.set_script({});
  auto next = index_codebase(c, project.string(), quick());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 25u);
  // 15 from the first run plus the missing 10: nothing already accepted went up twice.
  EXPECT_EQ(fake.uploaded_blobs(), 25u);
  s = status();
  EXPECT_EQ(s.pending_files, 0u);
  EXPECT_FALSE(s.last_error);
}

TEST_F(Indexing, EveryBatchFailingFailsTheRun) {
  write("a.rs", "a\n");
  fake.set_script({.unauthorized = true});
  auto r = index_codebase(config_for(fake.base_url()), project.string(), quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "索引后未找到 blobs");
  // Looked up apart from recorded(), which would return an empty list for a missing project as
  // well. The failed run does leave an entry, with no names in it.
  EXPECT_TRUE(load_blob_name_map().contains(project_key(project.string())));
  EXPECT_TRUE(recorded().empty());
  ProjectIndexStatus s = status();
  EXPECT_EQ(s.status, IndexStatus::Failed);
  EXPECT_EQ(s.last_error, "索引后未找到 blobs");
  EXPECT_TRUE(s.last_failure_time);
  // The note about the enabled index is not written for a run that failed.
  EXPECT_EQ(notes(), 0u);
}

TEST_F(Indexing, RefusedSettingsLeaveTheFilesAlone) {
  write("a.rs", "a\n");
  struct Case {
    std::optional<std::string> base_url;
    std::optional<std::string> token;
    const char* error;
  } cases[] = {
      {std::nullopt, "t", "未配置 base_url"},
      {"example.com/api", "t", "无效的 base_url，请填写完整的 http(s)://host[:port] 格式"},
      {"  https://  ", "t", "无效的 base_url，请填写完整的 http(s)://host[:port] 格式"},
      {"ftp://example.com", "t", "无效的 base_url，请填写完整的 http(s)://host[:port] 格式"},
      {fake.base_url(), std::nullopt, "未配置 token"},
  };
  for (const auto& c : cases) {
    OstrelConfig cfg = config_for(fake.base_url());
    cfg.base_url = c.base_url;
    cfg.token = c.token;
    auto r = index_codebase(cfg, project.string(), quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Settings are checked before any status is stored, so a refused run leaves no trace of the
  // project.
  EXPECT_FALSE(stdfs::exists(data_file("projects_status.json")));
}

TEST_F(Indexing, NothingToIndexAndAMissingRootFail) {
  write("a.rs", "a\n");
  OstrelConfig c = config_for(fake.base_url());
  // Without a list of extensions no file is admitted, so a.rs is passed over and the run finds
  // nothing to index.
  c.text_extensions.reset();
  c.batch_size = 0;  // acts as 10
  c.max_lines_per_blob = 0;
  auto r = index_codebase(c, project.string(), quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "未在项目中找到可索引的文本文件");
  EXPECT_EQ(status().status, IndexStatus::Failed);

  auto gone = index_codebase(config_for(fake.base_url()), (base / "gone").string(), quick());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "项目根目录不存在: " + (base / "gone").string());
  // The failure is also stored for a root that does not exist, with the same text the caller got.
  EXPECT_EQ(get_project_status((base / "gone").string()).last_error, gone.error());
}

TEST_F(Indexing, OtherProjectsSurviveTheWrite) {
  write("a.rs", "a\n");
  // Seeds the shared map with another project; indexing must change its own entry and carry this
  // one over.
  ASSERT_TRUE(update_blob_names("/elsewhere", {"n1", "n2"}));
  ASSERT_TRUE(index_codebase(config_for(fake.base_url()), project.string(), quick()));
  const BlobNameMap map = load_blob_name_map();
  EXPECT_EQ(map.at("/elsewhere"), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(map.at(project_key(project.string())).size(), 1u);
}

TEST_F(Indexing, AKilledRunReadsAsFailedAndRunsOfOneProjectQueue) {
  write("a.rs", "a\n");
  // A run stuck in its upload: the fake answers only after a long stall.
  fake.set_script({.stall_first = 1, .stall = 30s});
  // A real second process is needed: the lock and the status are to be seen from outside, and the
  // run must die without any cleanup. The child leaves through _exit, so it never runs the
  // parent's remaining test code or destructors.
  const pid_t child = ::fork();
  if (child == 0) {
    (void)index_codebase(config_for(fake.base_url()), project.string(), quick());
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The child needs an unknown time to reach its upload, so the state is polled; the deadline
  // keeps a child that never gets there from hanging the test.
  while (project_index_state(project.string()) != IndexState::Indexing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // Asked again because the loop also ends when the deadline passes.
  EXPECT_EQ(project_index_state(project.string()), IndexState::Indexing);
  EXPECT_FALSE(project_lock_is_free(project_key(project.string())));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL gives the child no chance to store a final status, so the failure has to be worked out
  // when the state is read. The wait before this makes sure the process is gone.
  EXPECT_EQ(project_index_state(project.string()), IndexState::Failed);
  EXPECT_EQ(status().last_error, "索引进程已中断");

  fake.set_script({});
  // The dead run must not block its successor: this one has to obtain the project's lock and
  // finish normally.
  auto r = index_codebase(config_for(fake.base_url()), project.string(), quick());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(status().status, IndexStatus::Synced);
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel
