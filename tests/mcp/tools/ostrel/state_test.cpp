/*
 * Fixes the format and the rules of the index state on disk: the status file, the map of blob
 * names, the keys both are filed under, and the state derived from them. Most tests put raw text
 * or a status in place, then read it back through the loaders. Two rules run through them: a file
 * with any fault counts as empty as a whole, and a stored "indexing" holds only while the
 * project's lock is taken. Updates read, change and rewrite a shared file, which is why two
 * processes are set against each other at the end.
 */
#include <signal.h>
#include <sys/wait.h>

#include "fixture.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

using State = OstrelSandbox;

// A valid entry from which the cases below are cut. Its time has an offset of +08:00 and two
// digits of fraction, so that rewriting it shows both the change to UTC and the padding to
// milliseconds.
constexpr const char* kEntry = R"({"project_root":"/p","status":"synced","progress":100,"total_files":3,
 "indexed_files":3,"pending_files":0,"failed_files":0,"last_success_time":"2025-03-01T16:15:30.25+08:00",
 "last_failure_time":null,"last_error":null,"directory_stats":{"src":[1,2]},"recent_indexed_files":["a.rs"]})";

// Replaces the first match only. Text that is not found leaves the entry as it was, and thus
// valid, so a mistyped pattern makes a case that expects rejection fail.
std::string with(std::string entry, const std::string& from, const std::string& to) {
  const auto at = entry.find(from);
  if (at != std::string::npos) entry.replace(at, from.size(), to);
  return entry;
}

TEST_F(State, ReaderAcceptsTheFormatAndRejectsTheWholeFileOnAnyFault) {
  // The cases draw the line between what may be absent (the recent list, a time) and what may not
  // (directory_stats, projects). Unknown members are skipped, but a known one given twice spoils
  // the file.
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"full entry", std::string(R"({"projects":{"/p":)") + kEntry + "}}", true},
      {"recent list absent", R"({"projects":{"/p":)" + with(kEntry, R"(,"recent_indexed_files":["a.rs"])", "") + "}}", true},
      {"times absent", R"({"projects":{"/p":)" + with(kEntry, R"("last_failure_time":null,)", "") + "}}", true},
      {"unknown member skipped", R"({"projects":{"/p":)" + with(kEntry, R"("progress")", R"("x":1,"progress")") + "}}", true},
      {"empty projects", R"({"projects":{}})", true},
      {"unknown status", R"({"projects":{"/p":)" + with(kEntry, "synced", "paused") + "}}", false},
      {"directory stats absent", R"({"projects":{"/p":)" + with(kEntry, R"("directory_stats":{"src":[1,2]},)", "") + "}}", false},
      {"stats pair of one", R"({"projects":{"/p":)" + with(kEntry, "[1,2]", "[1]") + "}}", false},
      {"stats pair of three", R"({"projects":{"/p":)" + with(kEntry, "[1,2]", "[1,2,3]") + "}}", false},
      {"progress above 255", R"({"projects":{"/p":)" + with(kEntry, "100", "300") + "}}", false},
      {"member twice", R"({"projects":{"/p":)" + with(kEntry, R"("progress":100)", R"("progress":100,"progress":1)") + "}}", false},
      {"wrong type", R"({"projects":{"/p":)" + with(kEntry, R"("total_files":3)", R"("total_files":"3")") + "}}", false},
      {"projects absent", R"({})", false},
      {"not json", "{", false},
  };
  for (const auto& c : cases) {
    fs::write_atomic(*projects_status_file_path(), c.text);
    // A readable file with no projects also loads as 0 entries, so 1 is expected only where the
    // text is readable and names "/p".
    EXPECT_EQ(load_projects_status().projects.size(), c.readable && c.text.find("/p") != std::string::npos ? 1u : 0u)
        << c.name;
  }
}

TEST_F(State, WritesDeclaredOrderAndUtcTimes) {
  fs::write_atomic(*projects_status_file_path(), std::string(R"({"projects":{"/p":)") + kEntry + "}}");
  // 16:15:30.25 at +08:00 is 08:15:30.250Z. Null members are written out, not left out.
  const std::string written = serialize_projects_status(load_projects_status());
  EXPECT_EQ(written, R"({
  "projects": {
    "/p": {
      "project_root": "/p",
      "status": "synced",
      "progress": 100,
      "total_files": 3,
      "indexed_files": 3,
      "pending_files": 0,
      "failed_files": 0,
      "last_success_time": "2025-03-01T08:15:30.250Z",
      "last_failure_time": null,
      "last_error": null,
      "directory_stats": {
        "src": [
          1,
          2
        ]
      },
      "recent_indexed_files": [
        "a.rs"
      ]
    }
  }
})");
}

TEST_F(State, ProjectKeys) {
  stdfs::create_directories(project / "Mixed");
  // Resolved here too, since the sandbox path may itself lead through a link.
  const std::string real = stdfs::canonical(project / "Mixed").string();
  EXPECT_EQ(project_key((project / "Mixed").string() + "/"), real);           // resolved: no trailing "/"
  EXPECT_EQ(project_key((project / "Mixed" / ".." / "Mixed").string()), real);
  // A folder that does not exist cannot be resolved, so its key is the given text with only the
  // slashes and prefix normalised.
  EXPECT_EQ(project_key("/gone/proj"), "/gone/proj");
  EXPECT_EQ(project_key("/gone/proj/"), "/gone/proj/");                     // unresolved keeps it
  // The Windows long-path prefix is cut off in both spellings, with slashes and with backslashes.
  EXPECT_EQ(project_key("//?/C:/x"), "C:/x");
  EXPECT_EQ(normalize_project_root("\\\\?\\C:\\a\\b"), "C:/a/b");
}

TEST_F(State, DerivedStateAndAnInterruptedRun) {
  const std::string key = project_key(project.string());
  auto set = [&](IndexStatus status, std::uint64_t total) {
    ASSERT_TRUE(update_project_status(project.string(), [&](ProjectIndexStatus& s) {
      s.status = status;
      s.total_files = total;
    }));
  };
  EXPECT_EQ(project_index_state(project.string()), IndexState::Idle);  // no entry
  set(IndexStatus::Idle, 12);
  // Idle with 12 known files means an index that is missing. With a total of 0, as below, it stays
  // Idle, just like a project without an entry.
  EXPECT_EQ(project_index_state(project.string()), IndexState::Missing);
  set(IndexStatus::Idle, 0);
  EXPECT_EQ(project_index_state(project.string()), IndexState::Idle);
  set(IndexStatus::Synced, 3);
  EXPECT_EQ(project_index_state(project.string()), IndexState::Synced);

  set(IndexStatus::Indexing, 3);
  {
    // The lock stands for a live run. Once this block ends it is released, and the same stored
    // status reads as Failed.
    auto held = fs::FileLock::acquire(*project_lock_path(key));
    ASSERT_TRUE(held);
    EXPECT_EQ(project_index_state(project.string()), IndexState::Indexing);
  }
  // Nobody holds the run's lock: the run is gone, whatever the file says. Reading writes nothing.
  const std::string before = read(data_file("projects_status.json"));
  const ProjectIndexStatus s = get_project_status(project.string());
  EXPECT_EQ(s.status, IndexStatus::Failed);
  EXPECT_EQ(s.last_error, "索引进程已中断");
  EXPECT_EQ(project_index_state(project.string()), IndexState::Failed);
  EXPECT_EQ(read(data_file("projects_status.json")), before);
}

TEST_F(State, UnreadableFilesAreSetAsideBeforeTheyAreReplaced) {
  fs::write_atomic(*projects_status_file_path(), "{ torn");
  // The member is valid JSON but a string where a list of names is expected.
  fs::write_atomic(*projects_file_path(), R"({"/other": "not a list"})");
  EXPECT_TRUE(load_blob_name_map().empty());  // one bad member spoils the whole map
  // The update finds the file unreadable, moves it aside under a ".corrupt-" name and starts a new
  // one, so the old bytes are kept.
  ASSERT_TRUE(update_project_status(project.string(), [](ProjectIndexStatus& s) { s.progress = 7; }));
  ASSERT_TRUE(update_blob_names("/k", {"n1"}));
  int aside = 0;
  for (const auto& e : stdfs::directory_iterator(data_file("").parent_path()))
    aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
  // One for the status file and one for the name map.
  EXPECT_EQ(aside, 2);
  EXPECT_EQ(load_projects_status().projects.at(project_key(project.string())).progress, 7);
  EXPECT_EQ(load_blob_name_map().at("/k"), std::vector<std::string>{"n1"});
  // The replacement may be read and written by its owner only.
  EXPECT_EQ(stdfs::status(data_file("projects_status.json")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

// Each child writes its own 20 projects and 20 name lists into the same two files. An update that
// overwrote the other's work would leave fewer than 2 * 20 = 40 entries in one of them.
TEST_F(State, TwoProcessesWritingAtOnceLoseNothing) {
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      bool ok = true;
      // A failed update is remembered in ok and handed over as the exit code, since an expectation
      // failing in the child would not reach the parent. The child leaves by _exit, which skips
      // destructors and with them the fixture's clean-up.
      for (int i = 0; i < 20; ++i) {
        ok &= update_project_status("/proc" + std::to_string(c) + "/p" + std::to_string(i),
                                    [](ProjectIndexStatus& s) { s.status = IndexStatus::Synced; }).has_value();
        ok &= update_blob_names("/k" + std::to_string(c) + "/" + std::to_string(i), {"n"}).has_value();
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too. Both must be gone before the files are
    // counted.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(load_projects_status().projects.size(), 40u);
  EXPECT_EQ(load_blob_name_map().size(), 40u);
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel
