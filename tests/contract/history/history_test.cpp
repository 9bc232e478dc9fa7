/*
 * Exercises the per-project history store against real files. Each History test points HOME,
 * XDG_CONFIG_HOME and TMPDIR at a directory of its own, calls the add, get and clear functions,
 * and then looks at what they return and at the JSON file they leave. The file name comes from
 * project_key, so file_of() finds the file from any spelling of the project path. Damage and write
 * failures are staged by writing the file, or something in its folder's place, by hand before the
 * call. The last test lets two threads and a forked process add to one file at the same time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "contract/history/history.hpp"
#include "utils/crypto/crypto.hpp"

namespace tv::mcp::history {
namespace {

namespace stdfs = std::filesystem;

struct History : ::testing::Test {
  stdfs::path root;
  void SetUp() override {
    // Static, so the temporary directory is looked up once per process. SetUp later sets TMPDIR
    // inside the current root, and a fresh lookup in the next test would then name a directory
    // that TearDown has removed.
    static const stdfs::path base = stdfs::temp_directory_path();
    root = base /
           ("tv-history-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that died before TearDown may have left a directory
    // of this name.
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    stdfs::create_directories(root / "tmp");
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root); }
  stdfs::path file_of(const std::string& project) { return root / ".tervane" / "narv_history" / (project_key(project) + ".json"); }
  std::string read(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(ProjectKey, NormalisesCaseSlashesAndSpace) {
  // A path already in normal form is hashed as it stands; the key is the first 16 hex digits, that
  // is 64 bits, of its SHA-256.
  EXPECT_EQ(project_key("/work/app"), crypto::sha256_hex("/work/app").substr(0, 16));
  // Outer blanks and the line break go, backslashes become slashes and capitals become small,
  // which leaves "c:/work/app" on both sides.
  EXPECT_EQ(project_key("  C:\\Work\\App \n"), project_key("c:/work/app"));
  EXPECT_EQ(project_key("/Ünïcode/ΣΑΣ"), project_key("/ünïcode/σας"));  // Unicode lower-casing, final sigma
  EXPECT_NE(project_key("/work/app"), project_key("/work/app2"));
  EXPECT_EQ(project_key("x").size(), 16u);
}

// Adds req-0 to req-20. The 21st add pushes out req-0, so the list runs oldest first from req-1 to
// req-20.
TEST_F(History, TwentyOneAddsKeepTheNewestTwenty) {
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    auto id = add_narv_history("/w/p", "req-" + std::to_string(i), "问题", "回答 " + std::to_string(i), std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  auto all = get_narv_history("/w/p", std::nullopt);
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().request_id, "req-1");
  EXPECT_EQ(all.back().request_id, "req-20");
  EXPECT_EQ(all.back().id, ids.back());
  // An add without a source is stored as "popup".
  EXPECT_EQ(all.back().source, "popup");

  // A count picks from the newest end but keeps the oldest-first order: 3 of 20 gives req-18,
  // req-19, req-20. Zero gives nothing, and a count above the stored number gives all there is.
  auto three = get_narv_history("/w/p", 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].request_id, "req-18");
  EXPECT_TRUE(get_narv_history("/w/p", 0).empty());
  EXPECT_EQ(get_narv_history("/w/p", 500).size(), 20u);
}

TEST_F(History, FileFormIdsTimesAndMode) {
  auto id = add_narv_history(" /W/P ", "r", "p", "u", "telegram");
  ASSERT_TRUE(id);
  // digits "_" digits
  auto sep = id->find('_');
  ASSERT_NE(sep, std::string::npos);
  EXPECT_TRUE(std::all_of(id->begin(), id->begin() + sep, ::isdigit));
  EXPECT_TRUE(std::all_of(id->begin() + sep + 1, id->end(), ::isdigit));

  auto path = file_of("/w/p");
  ASSERT_TRUE(stdfs::exists(path));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves the permission bits alone: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = read(path);
  // Compared as text because parsing would hide the layout: two-space indent, project_path before
  // entries, id first in an entry. The path is kept as the caller spelled it, blanks included,
  // though the file name comes from the normalised form.
  EXPECT_TRUE(text.starts_with("{\n  \"project_path\": \" /W/P \",\n  \"entries\": [\n    {\n      \"id\": \"")) << text;
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["last_updated"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE((*v)["entries"][0]["timestamp"].get<std::string>().ends_with("Z"));
  EXPECT_EQ((*v)["entries"][0]["source"], "telegram");

  // Same file for another spelling; the first spelling stays.
  ASSERT_TRUE(add_narv_history("/w/p", "r2", "p", "u", std::nullopt));
  EXPECT_EQ(get_narv_history("/W/P", std::nullopt).size(), 2u);
  EXPECT_EQ(json::parse(read(path)).value()["project_path"], " /W/P ");
}

TEST_F(History, OffsetsAreReadAsUtc) {
  auto path = file_of("/p");
  stdfs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read. The unknown member "extra" must not make the file count as damaged.
  std::ofstream(path) << R"({"project_path":"/p","entries":[{"id":"1_2","request_id":"r","prompt":"p","user_reply":"u",)"
                         R"("timestamp":"2025-06-01T10:30:15.5+02:00","source":"popup"}],"extra":1})";
  auto e = get_narv_history("/p", std::nullopt);
  ASSERT_EQ(e.size(), 1u);
  auto out = entries_to_json(e);
  // 10:30:15.5 at +02:00 is two hours less in UTC, 08:30:15.5, and the fraction is written with
  // three digits.
  EXPECT_EQ(out[0]["timestamp"], "2025-06-01T08:30:15.500Z");
  EXPECT_EQ(out[0]["user_reply"], "u");
}

TEST_F(History, DamagedFileReadsEmptyAndIsSetAsideBeforeTheNextWrite) {
  auto path = file_of("/p");
  stdfs::create_directories(path.parent_path());
  const std::string damaged =
      R"({"project_path":"/p","entries":[{"id":"1_2","request_id":"r","prompt":"p","user_reply":"u","timestamp":"2025-06-01T08:30:15Z"}]})";
  std::ofstream(path) << damaged;  // the entry lacks `source`
  // One bad entry spoils the whole file: the read gives an empty list, not the entries that could
  // be saved.
  EXPECT_TRUE(get_narv_history("/p", std::nullopt).empty());

  ASSERT_TRUE(add_narv_history("/p", "new", "p", "u", std::nullopt));
  auto after = get_narv_history("/p", std::nullopt);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].request_id, "new");

  // The add starts a fresh list, but the old bytes must survive unchanged under the file's own
  // name plus a ".corrupt-" suffix, and in one copy only.
  int aside = 0;
  for (const auto& f : stdfs::directory_iterator(path.parent_path())) {
    if (f.path().filename().string().starts_with(path.filename().string() + ".corrupt-")) {
      ++aside;
      EXPECT_EQ(read(f.path()), damaged);
    }
  }
  EXPECT_EQ(aside, 1);

  // Not valid UTF-8 counts as damaged as well.
  std::ofstream(path, std::ios::binary) << "{\"project_path\":\"\xff\",\"entries\":[]}";
  // The byte 0xff occurs nowhere in UTF-8, so the text is refused although its JSON structure is
  // complete.
  EXPECT_TRUE(get_narv_history("/p", std::nullopt).empty());
}

// Clearing writes a file with an empty list and a last_updated text; it does not delete the file.
TEST_F(History, ClearLeavesAnEmptyFile) {
  ASSERT_TRUE(add_narv_history("/p", "r", "p", "u", std::nullopt));
  ASSERT_TRUE(clear_narv_history("/p"));
  auto v = json::parse(read(file_of("/p")));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["entries"], json::Json::array());
  EXPECT_TRUE((*v)["last_updated"].is_string());
  EXPECT_TRUE(get_narv_history("/p", std::nullopt).empty());
}

TEST_F(History, WriteFailureIsReported) {
  auto folder = root / ".tervane" / "narv_history";
  stdfs::create_directories(root / ".tervane");
  // A plain file in the folder's place makes the write fail for any user, whereas removed
  // permissions would not stop root.
  std::ofstream(folder) << "not a folder";
  auto id = add_narv_history("/p", "r", "p", "u", std::nullopt);
  ASSERT_FALSE(id);
  // Only the start is compared, as the rest of the message may differ between systems.
  EXPECT_TRUE(id.error().starts_with("添加历史记录失败: ")) << id.error();
  auto cleared = clear_narv_history("/p");
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("清空历史失败: ")) << cleared.error();
}

// A thread of this process and a second process add to one project's history at once: every
// answered entry is in the file afterwards. The limit is raised so that none ages out.
TEST_F(History, OverlappingAddsFromThreadsAndProcessesLoseNothing) {
  constexpr int kEach = 100;
  HistoryHandle handle = history_handle("/busy/project");
  // Three writers add 100 entries each, so 300 stay below the limit of 400.
  handle.limit = 4 * kEach;
  // Failure goes back as a return value because this also runs in the child, where a failed gtest
  // check would be lost at _exit. Each caller passes its own vector, so the ids need no lock.
  auto add_all = [&](const std::string& tag, std::vector<std::string>& ids) {
    for (int i = 0; i < kEach; ++i) {
      auto id = add_history_entry(handle, tag + std::to_string(i), "prompt", "reply", std::nullopt);
      if (!id) return false;
      ids.push_back(*id);
    }
    return true;
  };
  // The child reports its ids through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Forked before the thread starts: a child gets only the calling thread, and a lock held by
  // another one would stay locked in it for good.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit, or it would go on to run the remaining tests as a second
  // test program; its exit status carries the result.
  if (child == 0) {
    ::close(fds[0]);
    std::vector<std::string> ids;
    bool ok = add_all("proc-", ids);
    std::string out;
    for (auto& id : ids) out += id + "\n";
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ok = false;
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::vector<std::string> thread_ids, main_ids;
  bool thread_ok = false;
  std::thread t([&] { thread_ok = add_all("thread-", thread_ids); });
  bool main_ok = add_all("main-", main_ids);
  t.join();
  std::string child_out;
  char buf[4096];
  // read() returns 0 only when every write end is closed, which is why the parent closed its own
  // copy first. The pipe is drained before waitpid, since a child blocked on a full pipe could not
  // exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) child_out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(thread_ok && main_ok);

  std::set<std::string> answered(thread_ids.begin(), thread_ids.end());
  answered.insert(main_ids.begin(), main_ids.end());
  for (std::size_t at = 0, nl; (nl = child_out.find('\n', at)) != std::string::npos; at = nl + 1)
    answered.insert(child_out.substr(at, nl - at));
  // 300 different ids also show that no two writers were given the same one.
  ASSERT_EQ(answered.size(), 3u * kEach);

  auto file = load_narv_history(handle);
  std::set<std::string> stored;
  for (const auto& e : file.entries) stored.insert(e.id);
  std::size_t missing = 0;
  for (const auto& id : answered) missing += stored.count(id) == 0;
  EXPECT_EQ(missing, 0u);
  // Together with no id missing, the exact count rules out entries stored twice.
  EXPECT_EQ(file.entries.size(), 3u * kEach);
}

}  // namespace
}  // namespace tv::mcp::history
