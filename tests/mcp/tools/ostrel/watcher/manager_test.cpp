// The watcher registry with real runs against the loopback code-index fake.
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/ostrel/fixture.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"

namespace tv::mcp::tools::ostrel::watcher {
namespace {

using namespace std::chrono_literals;

// Gives each test a settings file, a fake service and a counter of runs, so that a test changes
// files and then looks at what the watcher made of it. Where a run is expected, tests poll with
// eventually; where none is, they sleep for a fixed time and then read the counter.
class Watching : public OstrelSandbox {
 protected:
  fakes::FakeOstrel fake;
  // Shared with the re-index loops, which may outlive the test's own objects by a moment.
  std::shared_ptr<std::atomic<int>> run_count = std::make_shared<std::atomic<int>>(0);
  // Short name for the shared counter. It is bound to *run_count, so it must stay declared after
  // it: members are set up in the order of their declaration.
  std::atomic<int>& runs = *run_count;

  void SetUp() override {
    OstrelSandbox::SetUp();
    // One upload per run (batch size), and .json counted, so a second run that found the
    // memory note would show at the fake.
    write_settings({{"ostrel_base_url", fake.base_url()},
                    {"ostrel_token", "tok"},
                    {"ostrel_batch_size", 1000},
                    {"ostrel_text_extensions", {".rs", ".md", ".json"}}});
  }
  // Returns a value, so it cannot use ASSERT: on failure it records the error and goes on with
  // default settings.
  OstrelConfig settings() {
    auto c = load_ostrel_config();
    EXPECT_TRUE(c) << c.error();
    return c ? *c : OstrelConfig{};
  }
  // Real runs, counted.
  ManagerOptions counted() {
    ManagerOptions o;
    o.initial_switch = [] { return true; };
    // Captures the shared counter by value and not the fixture, so a loop that ends late still
    // counts into live memory.
    o.run = [count = run_count](const OstrelConfig& c, const std::string& root) {
      // Counted before the run begins. A counter that has moved does not mean the upload is done,
      // which is why tests also call wait_background_runs.
      ++*count;
      return index_codebase(c, root);
    };
    return o;
  }
  // Asks every 10 ms until the limit, and once more after it, so that a thread held up past the
  // deadline does not fail a condition that has come true meanwhile.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  std::size_t uploads() const { return fake.count("/batch-upload"); }
  // The registry lists folders by their resolved path, so expectations compare with that and not
  // with the path as given.
  std::string key() const { return stdfs::canonical(project).string(); }
};

TEST_F(Watching, BurstOfWritesIsOneRunAndTheRunsOwnNoteStartsNoOther) {
  // Written before the watch begins, yet part of the upload: a run indexes the whole project and
  // not just the files that changed.
  write("src/main.rs", "fn main() {}\n");
  WatcherManager m(counted());
  ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
  // 200 writes over 50 names: f0.rs, for one, is written at i = 0, 50, 100 and 150. Only the last
  // content of each may be uploaded.
  for (int i = 0; i < 200; ++i) write("src/f" + std::to_string(i % 50) + ".rs", lines(i % 7 + 1, "w" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return uploads() >= 1; }));
  // The fake sees the upload before the run is over, and the memory note checked next comes only
  // with its success.
  ASSERT_TRUE(wait_background_runs(5s));
  // The first success wrote the memory note into the project: a run that followed it would
  // upload that file.
  ASSERT_TRUE(stdfs::exists(project / ".tervane-memory" / "memories.json"));
  // Long enough for a second run to begin, had the note been taken for a change. The wait after it
  // lets such a run finish and be counted.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(wait_background_runs(5s));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(runs.load(), 1);
  const auto seen = fake.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().blobs, 51u);  // main.rs and the 50 files as they ended
}

TEST_F(Watching, TrailingSlashAndLinkNameTheSameEntry) {
  stdfs::create_directory_symlink(project, base / "link");
  WatcherManager m(counted());
  const std::string spellings[] = {project.string() + "/", (base / "link").string(), project.string(),
                                   project.string() + "/./"};
  // A repeated start succeeds without adding anything, whichever spelling it uses.
  for (const auto& s : spellings) ASSERT_TRUE(m.start_watching(settings(), s, 300)) << s;
  EXPECT_EQ(m.watched_project_keys(), std::vector<std::string>{key()});
  for (const auto& s : spellings) EXPECT_TRUE(m.is_watching(s)) << s;
  // Stopping through the link ends the one watch that all four spellings share.
  m.stop_watching((base / "link").string());
  EXPECT_TRUE(m.watched_project_keys().empty());
}

TEST_F(Watching, SwitchOffStartsNothingAndItsStartValueComesFromTheSettings) {
  ManagerOptions off = counted();
  off.initial_switch = [] { return false; };
  WatcherManager m(off);
  EXPECT_FALSE(m.is_auto_index_enabled());
  // With the switch off a start still reports success, so only is_watching tells whether there is
  // a watch.
  EXPECT_TRUE(m.start_watching(settings(), project.string(), 300));
  EXPECT_FALSE(m.is_watching(project.string()));
  m.set_auto_index_switch(true);
  EXPECT_TRUE(m.start_watching(settings(), project.string(), 300));
  EXPECT_TRUE(m.is_watching(project.string()));
  // Turning it off again leaves the running watch alone.
  m.set_auto_index_switch(false);
  EXPECT_TRUE(m.is_watching(project.string()));

  // The switch is on unless the settings say false in so many words: an unset value and unreadable
  // settings both give true.
  config::AppConfig c;
  EXPECT_TRUE(initial_switch_value(c));
  c.mcp_config.ostrel_auto_index_enabled = false;
  EXPECT_FALSE(initial_switch_value(c));
  c.mcp_config.ostrel_auto_index_enabled = true;
  EXPECT_TRUE(initial_switch_value(c));
  EXPECT_TRUE(initial_switch_value(std::unexpected(std::string("unreadable"))));
  // Without an injected value the registry reads the settings file once.
  write_settings({{"ostrel_auto_index_enabled", false}});
  EXPECT_FALSE(WatcherManager().is_auto_index_enabled());
}

TEST_F(Watching, FailedStartsLeaveNoEntry) {
  WatcherManager m(counted());
  const std::string missing = (base / "missing").string();
  auto r = m.start_watching(settings(), missing, 300);
  ASSERT_FALSE(r);
  // The system's own error text with its number, 2 for ENOENT.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(m.is_watching(missing));

  ManagerOptions limited = counted();
  // Fails the way inotify_add_watch does when the user's watches are used up, without having to
  // use them up.
  limited.add_watch = [](int, const char*, std::uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  WatcherManager full(limited);
  auto l = full.start_watching(settings(), project.string(), 300);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "inotify 监听数已达系统上限 (fs.inotify.max_user_watches): " + key());
  // The failure comes in the middle of setting up the watch, so nothing half made may stay in the
  // registry.
  EXPECT_TRUE(full.watched_project_keys().empty());
}

TEST_F(Watching, NoRunAfterStopAndStopFindsAFolderThatIsGone) {
  write("a.rs", "a");
  WatcherManager m(counted());
  ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
  // a.rs was there before the watch and nothing has changed since, so no run is due at the stop.
  // The write after it is the one that must go unnoticed.
  m.stop_watching(project.string());
  write("b.rs", "b");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(uploads(), 0u);

  // Started with a trailing "/" and through a link; both gone by the time of the stop.
  const stdfs::path other = base / "other";
  stdfs::create_directories(other);
  stdfs::create_directory_symlink(other, base / "via");
  ASSERT_TRUE(m.start_watching(settings(), other.string() + "/", 300));
  ASSERT_TRUE(m.start_watching(settings(), (base / "via").string(), 300));
  // Both spellings lead to one folder and so to one entry.
  ASSERT_EQ(m.watched_project_keys().size(), 1u);
  stdfs::remove_all(other);
  // The folder is gone and its path no longer resolves, so the stop has to match the spelling that
  // was used at the start.
  m.stop_watching(other.string() + "/");
  EXPECT_TRUE(m.watched_project_keys().empty());

  stdfs::create_directories(other);
  ASSERT_TRUE(m.start_watching(settings(), (base / "via").string(), 300));
  // Now the link is gone as well, and nothing on disk connects this name with the folder it stood
  // for.
  stdfs::remove(base / "via");
  stdfs::remove_all(other);
  m.stop_watching((base / "via").string());
  EXPECT_TRUE(m.watched_project_keys().empty());

  ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
  // Gives the number of watches stopped, so a second call finds none and returns 0.
  EXPECT_EQ(m.stop_all_watchers(), 1u);
  EXPECT_EQ(m.stop_all_watchers(), 0u);
}

TEST_F(Watching, ARootThatWentIsNoLongerListedAndCanBeWatchedAgain) {
  WatcherManager m(counted());
  // The two ways to go are told apart because an inotify watch stays with the folder: a deleted
  // one ends its watch, while a renamed one lives on under a name nobody asked to watch.
  for (const bool moved : {false, true}) {
    const std::string name = moved ? "moved" : "deleted";
    write("a.rs", "fn a() {}\n");
    ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
    ASSERT_TRUE(m.is_watching(project.string()));
    if (moved) stdfs::rename(project, base / "elsewhere");
    else stdfs::remove_all(project);
    // The watcher learns of it from an event, so the entry disappears a moment later and has to be
    // polled for.
    EXPECT_TRUE(eventually([&] { return !m.is_watching(project.string()); })) << name;
    EXPECT_TRUE(m.watched_project_keys().empty()) << name;
    ASSERT_TRUE(wait_background_runs(5s));

    // Made again: a new start is no repeat, and a change there is indexed.
    if (moved) stdfs::rename(base / "elsewhere", project);
    else write("a.rs", "fn a() {}\n");
    ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
    EXPECT_TRUE(m.is_watching(project.string())) << name;
    // The name differs between the rounds, so the upload of the first cannot satisfy the second.
    const std::string file = "again-" + name + ".rs";
    write(file, "fn again() {}\n");
    // Looks at the latest request only: it must be an upload, and its body must name the new file.
    EXPECT_TRUE(eventually([&] {
      const auto seen = fake.requests();
      return !seen.empty() && seen.back().path == "/batch-upload" && seen.back().body.find(file) != std::string::npos;
    })) << name;
    ASSERT_TRUE(wait_background_runs(5s));
    m.stop_watching(project.string());
    // The next round begins with an empty folder and no watch.
    stdfs::remove_all(project);
    stdfs::create_directories(project);
  }
}

TEST_F(Watching, AChangeInALinkedFolderStartsARunUnlessCollectionLeavesTheLinkOut) {
  // Replaces the settings from SetUp: .json no longer counts, and the pattern "skipped" leaves out
  // one of the two links made below.
  write_settings({{"ostrel_base_url", fake.base_url()},
                  {"ostrel_token", "tok"},
                  {"ostrel_batch_size", 1000},
                  {"ostrel_text_extensions", {".rs"}},
                  {"ostrel_exclude_patterns", {"skipped"}}});
  const stdfs::path shared = base / "shared-lib";
  const stdfs::path other = base / "other-lib";
  for (const auto& d : {shared, other}) {
    stdfs::create_directories(d);
    std::ofstream(d / "lib.rs") << "fn lib() {}\n";
  }
  write("main.rs", "fn main() {}\n");
  stdfs::create_directory_symlink(shared, project / "vendor");
  stdfs::create_directory_symlink(other, project / "skipped");
  WatcherManager m(counted());
  ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));

  // Written by its real path outside the project, so only a watch on the link's target can notice
  // it. The upload still names the file by its path through the link, vendor/lib.rs.
  std::ofstream(shared / "lib.rs") << "fn lib() { changed(); }\n";
  ASSERT_TRUE(eventually([&] { return uploads() == 1; }));
  EXPECT_NE(fake.requests().back().body.find("vendor/lib.rs"), std::string::npos);
  ASSERT_TRUE(wait_background_runs(5s));
  std::this_thread::sleep_for(2500ms);  // past the closing note's grace
  ASSERT_TRUE(wait_background_runs(5s));
  // The number of runs so far is read and not assumed, since only one more after this point would
  // be wrong.
  const int before = runs.load();

  std::ofstream(other / "lib.rs") << "fn lib() { changed(); }\n";
  std::this_thread::sleep_for(1200ms);
  // The excluded link's target is not watched, so the same kind of change there passes unnoticed.
  EXPECT_EQ(runs.load(), before);
}

TEST_F(Watching, FolderMadeAfterTheStartIsWatched) {
  write("a.rs", "a");
  WatcherManager m(counted());
  ASSERT_TRUE(m.start_watching(settings(), project.string(), 300));
  // Two levels made at once. inotify does not watch subfolders by itself, and "deep" may exist
  // before "new" is watched, so the watcher has to look inside a new folder for more.
  stdfs::create_directories(project / "new/deep");
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  // The run for the new folders has to be over before uploads are counted, or its upload could
  // pass for the one that later.rs causes.
  ASSERT_TRUE(wait_background_runs(5s));
  const std::size_t before = uploads();
  write("new/deep/later.rs", "later");
  ASSERT_TRUE(eventually([&] { return uploads() == before + 1; }));
  EXPECT_NE(fake.requests().back().body.find("new/deep/later.rs"), std::string::npos);
}

TEST_F(Watching, StateFilesLogsAndTheRunsNoteInsideTheProjectStartNoRun) {
  // The home and configuration folders inside the watched project, as for a project at ~.
  ::setenv("HOME", (project / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (project / "cfg").c_str(), 1);
  stdfs::create_directories(project / "home");
  stdfs::create_directories(project / "cfg/tervane");
  // The configuration folder has just moved, and a run reads its settings again, so the file has
  // to be there too.
  stdfs::copy_file(base / "config/tervane/config.json", project / "cfg/tervane/config.json");
  write("a.rs", "a");
  write("home/.ostrel/data/old.json", "{}");

  OstrelConfig c;
  c.base_url = fake.base_url();
  c.token = "tok";
  c.batch_size = 1000;
  // With .json counted, the state files would pass as the project's own text. Their extension does
  // not keep them out; their place has to.
  c.text_extensions = std::vector<std::string>{".rs", ".json"};
  WatcherManager m(counted());
  ASSERT_TRUE(m.start_watching(c, project.string(), 300));
  // Other programs writing state and log files after the watch has begun, which must not count as
  // changes to the project.
  write("home/.ostrel/data/projects.json", "{}");
  write("cfg/tervane/log/ostrel.log", "2025-01-01 00:00:00.000 [INFO] [x] y\n");
  // A run from elsewhere (a search's background run): state files, run lock and the note.
  ASSERT_TRUE(index_codebase(c, project.string()));
  ASSERT_TRUE(stdfs::exists(project / ".tervane-memory" / "memories.json"));
  ASSERT_TRUE(stdfs::exists(project / "home/.ostrel/data/projects_status.json"));
  std::this_thread::sleep_for(1500ms);
  // Only the watcher's own runs pass through the counter, so the direct index_codebase above does
  // not show in it. Any count here would come from the files that were written.
  EXPECT_EQ(runs.load(), 0);

  write("b.rs", "b");  // the user's change still counts
  // Also shows that the watch was alive all along, so the 0 above is not due to a watch that had
  // ended.
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
}

TEST_F(Watching, RunsUseFreshSettingsElseThoseOfTheStart) {
  struct Case {
    std::expected<OstrelConfig, std::string> reloaded;
    std::string used;
  };
  OstrelConfig fresh;
  fresh.base_url = "index.example.com/";  // as the search reads it: scheme added
  // The second case makes reading the settings fail, and the run falls back on the address given
  // at the start.
  const std::vector<Case> cases = {{fresh, "https://index.example.com"},
                                   {std::unexpected(std::string("读取配置文件失败: bad")), "http://start.example"}};
  for (const auto& k : cases) {
    struct Seen {
      std::mutex mu;
      std::vector<std::string> urls;
    };
    // Shared with the run callback, which may still be working when this round ends.
    auto seen = std::make_shared<Seen>();
    ManagerOptions o;
    o.initial_switch = [] { return true; };
    o.reload = [reloaded = k.reloaded] { return reloaded; };
    // Notes the address and reports a failure, so neither example address is ever contacted.
    o.run = [seen](const OstrelConfig& cfg, const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      std::lock_guard lock(seen->mu);
      seen->urls.push_back(cfg.base_url.value_or(""));
      return std::unexpected(std::string("no service"));
    };
    WatcherManager m(o);
    OstrelConfig start;
    start.base_url = "http://start.example";
    ASSERT_TRUE(m.start_watching(start, project.string(), 200));
    write("x.rs", k.used);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(seen->mu);
      return !seen->urls.empty();
    }));
    // Declared after the manager and so released before the manager is destroyed: a run still
    // under way can then take the lock and finish.
    std::lock_guard lock(seen->mu);
    // The first run decides; a failed one may be followed by others.
    EXPECT_EQ(seen->urls.front(), k.used);
  }
}

TEST_F(Watching, SearchStartsWatchingThroughTheHook) {
  install_watch_hook();
  // Made after the hook was installed, and its watch member is left alone, so the search uses the
  // installed one. Sleep and background start do nothing here, which leaves the watch as the only
  // effect.
  SearchHooks hooks;
  hooks.sleep = [](std::chrono::milliseconds) {};
  hooks.start_background = [](const OstrelConfig&, const std::string&) {};
  auto answer = search_context(OstrelRequest{project.string(), "where"}, hooks);
  // Only a reply is required here. The project was never indexed, and the watch is asked for all
  // the same.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(watcher_manager().is_watching(project.string()));
  EXPECT_EQ(watcher_manager().watched_project_keys(), std::vector<std::string>{key()});
  // This manager is shared by the whole process and outlives the test, so its watch has to end
  // before the sandbox folder and the fake go away.
  watcher_manager().stop_all_watchers();
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel::watcher
