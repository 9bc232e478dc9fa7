// The dedup record: an open that trusts it must end exactly where a full dedup at open ends (kept
// ids, order, file bytes), across opens, adds, threshold changes, deletes, hand edits and two
// processes taking turns on one store. Each step is checked against a twin project that gets a
// copy of the same file without the record, so its open always compares every pair.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "mcp/tools/memory/memory.hpp"
#include "mcp/tools/memory/temp_project.hpp"
#include "support/rng.hpp"

namespace tv::mcp::tools::memory {
namespace {

using testing::TempProject;
namespace stdfs = std::filesystem;

using ::tv::testing::Rng;

const char* const kWords[] = {"use",   "tabs",  "never", "commit", "secrets", "prefer", "small", "functions",
                              "测试",  "先行",  "日志",  "必须",   "UTC",     "review", "cache", "index",
                              "avoid", "magic", "配置",  "文档",   "retry",   "queue",  "lock",  "命名"};

std::string note(Rng& rng) {
  std::string out;
  const std::size_t words = 6 + rng.below(10);
  for (std::size_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[rng.below(std::size(kWords))];
  }
  return out;
}

// A near-copy: one ASCII letter re-cased and a word appended, which scores between 0.8 and 1.
std::string near_copy(Rng& rng, std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      break;
    }
  return s + " " + kWords[rng.below(std::size(kWords))];
}

MemoryEntry entry(std::size_t i, std::string content) {
  MemoryEntry e;
  e.id = "id-" + std::to_string(i);
  e.content_normalized = normalize_content(content);
  e.content = std::move(content);
  e.category = static_cast<MemoryCategory>(i % 4);
  e.created_at = *time::parse_rfc3339("2025-03-04T05:06:07.123Z");
  e.updated_at = e.created_at;
  return e;
}

// `n` memories, every fifth a near-copy or an exact copy of an earlier one.
std::vector<MemoryEntry> generated(std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<MemoryEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string content;
    if (i >= 5 && i % 5 == 0) {
      const std::string& earlier = out[rng.below(out.size())].content;
      content = rng.below(2) ? near_copy(rng, earlier) : earlier;
    } else {
      content = note(rng);
    }
    out.push_back(entry(i, std::move(content)));
  }
  return out;
}

class DedupRecordTest : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    project = make_dir("project");
    twin = make_dir("twin");
  }
  stdfs::path file(const stdfs::path& p) const { return p / kMemoryDirName / kStoreFileName; }
  stdfs::path record(const stdfs::path& p) const { return p / kMemoryDirName / kDedupRecordFileName; }

  void write_store_of(const std::vector<MemoryEntry>& entries, double threshold) {
    MemoryStore s = new_store("project");
    s.last_dedup_at = *time::parse_rfc3339("2024-01-01T00:00:00Z");
    s.entries = entries;
    s.config.similarity_threshold = threshold;
    stdfs::create_directories(project / kMemoryDirName);
    ASSERT_TRUE(write_store(project / kMemoryDirName, s));
  }

  // Opens the project and its twin (a copy of the project's file without the record) and checks
  // they end alike. Returns whether the project's open compared pairs.
  bool open_both_and_compare() {
    stdfs::create_directories(twin / kMemoryDirName);
    stdfs::remove(record(twin));
    stdfs::copy_file(file(project), file(twin), stdfs::copy_options::overwrite_existing);
    const auto stored = json::read_text<MemoryStore>(read(file(project)));
    EXPECT_TRUE(stored);
    const time::TimePoint before = stored ? stored->last_dedup_at : time::TimePoint{};
    auto reference = MemoryManager::open(twin.string());
    auto m = MemoryManager::open(project.string());
    EXPECT_TRUE(reference && m);
    if (!reference || !m) return true;
    EXPECT_TRUE(reference->dedup_pass_ran() || reference->store.entries.empty());
    std::vector<std::string> ids, reference_ids;
    for (const auto& e : m->store.entries) ids.push_back(e.id);
    for (const auto& e : reference->store.entries) reference_ids.push_back(e.id);
    EXPECT_EQ(ids, reference_ids);
    // The dedup time moves (to "now", in each) only when something was removed; the rest of the
    // file is the same bytes.
    EXPECT_EQ(m->store.last_dedup_at == before, reference->store.last_dedup_at == before);
    EXPECT_EQ(strip_dedup_time(read(file(project))), strip_dedup_time(read(file(twin))));
    return m->dedup_pass_ran();
  }
  static std::string strip_dedup_time(std::string text) {
    const auto at = text.find("\"last_dedup_at\"");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
  }

  stdfs::path project, twin;
};

TEST_F(DedupRecordTest, TrustedRecordEndsWhereTheFullDedupEnds) {
  write_store_of(generated(120, 7), 0.7);
  EXPECT_TRUE(open_both_and_compare()) << "a file no save vouched for is deduplicated";
  const std::string after_first = read(file(project));
  EXPECT_FALSE(open_both_and_compare()) << "the deduplicated store is not compared again";
  EXPECT_EQ(read(file(project)), after_first);

  // An add checks the new memory against the others only; the store stays trusted.
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m);
    auto added = m->add_memory("  a memory unlike the others: 完全不同的内容  ", MemoryCategory::Pattern);
    ASSERT_TRUE(added && *added);
    auto rejected = m->add_memory(m->store.entries[3].content + "!", MemoryCategory::Rule);
    ASSERT_TRUE(rejected && !*rejected);
  }
  EXPECT_FALSE(open_both_and_compare());

  // A duplicate kept while enable_dedup is off is removed by the next open, as without the record.
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m);
    m->store.config.enable_dedup = false;
    const std::string copy = m->store.entries[5].content;
    auto kept = m->add_memory(copy, MemoryCategory::Rule);
    ASSERT_TRUE(kept && *kept);
    auto distinct = m->add_memory("another distinct memory about 序列化", MemoryCategory::Rule);
    ASSERT_TRUE(distinct && *distinct);
  }
  EXPECT_TRUE(open_both_and_compare());
  EXPECT_FALSE(open_both_and_compare());

  // 整理 on entries known clean removes nothing, as a pass over them would.
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->dedup_pass_ran());
    const auto pass = dedup_entries(m->store.entries, clamp_threshold(m->store.config.similarity_threshold));
    auto tidy = m->deduplicate_store();
    ASSERT_TRUE(tidy);
    EXPECT_EQ(tidy->removed_count, pass.removed_count);
    EXPECT_EQ(tidy->removed_ids, pass.removed_ids);
    EXPECT_EQ(tidy->remaining_count, pass.remaining_count);
    EXPECT_EQ(tidy->original_count, pass.original_count);
    EXPECT_EQ(m->store.entries.size(), pass.kept.size());
  }
  EXPECT_FALSE(open_both_and_compare());

  // Deleting keeps the rest trusted; a new threshold is a new question.
  {
    auto m = MemoryManager::open(project.string());
    ASSERT_TRUE(m);
    const std::string id = m->store.entries[2].id;
    auto removed = m->delete_memory_entry(id);
    ASSERT_TRUE(removed && *removed);
  }
  EXPECT_FALSE(open_both_and_compare());
  for (double threshold : {0.95, 0.5, 0.5, 1.5, 1.0}) {
    SCOPED_TRACE(threshold);
    bool changed;
    {
      auto m = MemoryManager::open(project.string());
      ASSERT_TRUE(m);
      changed = clamp_threshold(m->store.config.similarity_threshold) != clamp_threshold(threshold);
      m->store.config.similarity_threshold = threshold;
      ASSERT_TRUE(m->save_store());
    }
    EXPECT_EQ(open_both_and_compare(), changed);
  }

  // A hand edit (here a duplicate pasted in) is deduplicated again.
  {
    std::string text = read(file(project));
    const auto at = text.find("\"entries\": [\n") + 13;
    const std::string pasted = R"({"id": "pasted", "content": "NEVER commit secrets", "category": "Rule", )"
                               R"("created_at": "2025-01-01T00:00:00Z", "updated_at": "2025-01-01T00:00:00Z"},)";
    text.insert(at, pasted + "\n" + pasted + "\n");
    write(file(project), text);
  }
  EXPECT_TRUE(open_both_and_compare());
  EXPECT_FALSE(open_both_and_compare());
}

// A record the open cannot take at its word vouches for nothing.
TEST_F(DedupRecordTest, RecordsThatDoNotMatchAreIgnored) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"garbage", "not json"},
      {"other hash", R"({"sha256": "00", "threshold": 0.7})"},
      {"other threshold", ""},  // filled in below: the right hash at 0.71
      {"missing threshold", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_store_of(generated(40, 11), 0.7);
    ASSERT_TRUE(MemoryManager::open(project.string()));
    const std::string good = read(record(project));
    ASSERT_NE(good.find("\"threshold\": 0.7"), std::string::npos) << good;
    std::string text = c.text;
    if (std::string_view(c.what) == "other threshold") {
      text = good;
      text.replace(text.find("0.7"), 3, "0.71");
    } else if (std::string_view(c.what) == "missing threshold") {
      text = good.substr(0, good.find(",")) + "}";
    }
    write(record(project), text);
    EXPECT_TRUE(open_both_and_compare());
  }
  // A link in place of the record is neither followed when read nor replaced by a save.
  write_store_of(generated(40, 13), 0.7);
  ASSERT_TRUE(MemoryManager::open(project.string()));
  write(base_ / "elsewhere.json", read(record(project)));
  stdfs::remove(record(project));
  stdfs::create_symlink(base_ / "elsewhere.json", record(project));
  EXPECT_TRUE(open_both_and_compare());
  EXPECT_TRUE(stdfs::is_symlink(record(project)));
}

// Two programs on one store take turns: each trusts the record the other wrote, and the store
// ends as the full dedup at every open would leave it.
TEST_F(DedupRecordTest, TwoProcessesTakingTurnsAgree) {
  write_store_of(generated(80, 21), 0.7);
  ASSERT_TRUE(MemoryManager::open(project.string()));
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  constexpr int kTurns = 6;
  // One turn: open (the record must be trusted: the other side's last save knew its entries
  // clean), then add one memory; odd turns keep a duplicate with enable_dedup off, which the next
  // open must remove with a pass of its own.
  auto turn = [&](int i, bool expect_pass) -> int {
    auto m = MemoryManager::open(project.string());
    if (!m) return 10;
    if (m->dedup_pass_ran() != expect_pass) return 20 + i;
    m->store.config.enable_dedup = i % 2 == 0;
    static const char* const kFresh[] = {"部署前先在预发环境验证回滚脚本", "Prefer composition over inheritance in widgets",
                                         "HTTP handlers return problem+json bodies on 4xx"};
    const std::string text = i % 2 == 0 ? kFresh[i / 2] : m->store.entries[static_cast<std::size_t>(i)].content;
    auto added = m->add_memory(text, MemoryCategory::Context);
    if (!added || !*added) return 40 + i;
    m->store.config.enable_dedup = true;
    if (!m->save_store()) return 60 + i;
    return 0;
  };
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    int code = 0;
    for (int i = 1; i < kTurns; i += 2) {
      char go;
      if (::read(to_child[0], &go, 1) != 1) ::_exit(2);
      if (code == 0) code = turn(i, false);
      if (::write(to_parent[1], &go, 1) != 1) ::_exit(3);
    }
    ::_exit(code);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  for (int i = 0; i < kTurns; i += 2) {
    // After the child's odd turn its kept duplicate must cost this open a pass.
    EXPECT_EQ(turn(i, i > 0), 0) << "turn " << i;
    char go = 'g';
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    ASSERT_EQ(::read(to_parent[0], &go, 1), 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child's exit code " << WEXITSTATUS(status);
  EXPECT_TRUE(open_both_and_compare());
  EXPECT_FALSE(open_both_and_compare());
}

}  // namespace
}  // namespace tv::mcp::tools::memory
