#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/fs/fs.hpp"

namespace tv::fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(root_); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(root_)) out.insert(e.path().filename().string());
    return out;
  }
  stdfs::path root_;
};

// A pid that ran and is gone: a child that exited and was reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST_F(FsTest, KnownFoldersFollowTheEnvironment) {
  ::setenv("HOME", root_.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*home_dir(), root_);
  EXPECT_EQ(*config_dir(), root_ / ".config");
  EXPECT_EQ(*data_dir(), root_ / ".local" / "share");

  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(*config_dir(), root_ / "cfg");
  EXPECT_EQ(*data_dir(), root_ / "data");

  // A relative XDG value is not a folder we may trust.
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(*config_dir(), root_ / ".config");

  ::setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(temp_dir(), root_);
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_dir(), stdfs::path("/tmp"));

  // A relative HOME falls back to the passwd entry, which is absolute or an error, never ".".
  ::setenv("HOME", "not/absolute", 1);
  auto h = home_dir();
  if (h) EXPECT_TRUE(h->is_absolute());
  else EXPECT_EQ(h.error(), "无法获取用户主目录");
}

TEST_F(FsTest, WriteAtomicReplacesWholeFileWithModeAndNoLeftovers) {
  const auto file = root_ / "config.json";
  ASSERT_TRUE(write_atomic(file, "first version, longer", 0600));
  ASSERT_TRUE(write_atomic(file, "second", 0600));
  EXPECT_EQ(*read_file(file), "second");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::umask(0077);
  ASSERT_TRUE(write_atomic(root_ / "shared.txt", "x", 0644));
  ASSERT_EQ(::stat((root_ / "shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(0022);

  int entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 2);  // no temporary file left behind
}

TEST_F(FsTest, ErrorsCarryTheSystemText) {
  EXPECT_EQ(read_file(root_ / "missing").error(), "No such file or directory");
  stdfs::create_directory(root_ / "dir.json");
  auto w = write_atomic(root_ / "dir.json", "{}");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1);  // the failed write removed its temporary file
  EXPECT_EQ(write_atomic(root_ / "no" / "such" / "folder", "x").error(), "No such file or directory");
}

TEST_F(FsTest, ConcurrentAtomicWritersNeverLeaveAMixedFile) {
  const auto file = root_ / "f";
  const std::string a(200000, 'a'), b(200000, 'b');
  std::thread t1([&] { for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_atomic(file, a)); });
  std::thread t2([&] { for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_atomic(file, b)); });
  for (int i = 0; i < 50; ++i) {
    auto r = read_file(file);
    if (r) {
      EXPECT_TRUE(*r == a || *r == b);
    }
  }
  t1.join();
  t2.join();
}

TEST_F(FsTest, SetAsideCopiesBesideTheOriginal) {
  const auto file = root_ / "config.json";
  ASSERT_TRUE(write_atomic(file, "{broken"));
  auto first = set_aside_corrupt(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->parent_path(), root_);
  const auto name = first->filename().string();
  ASSERT_TRUE(name.starts_with("config.json.corrupt-")) << name;
  // 20250131T140509Z
  const auto stamp = name.substr(std::string("config.json.corrupt-").size(), 16);
  EXPECT_EQ(stamp.size(), 16u);
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp[15], 'Z');
  EXPECT_EQ(*read_file(*first), "{broken");
  EXPECT_EQ(*read_file(file), "{broken");

  // A second set-aside in the same second keeps the first copy.
  auto second = set_aside_corrupt(file);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(stdfs::exists(*first));
  EXPECT_FALSE(set_aside_corrupt(root_ / "missing"));
}

TEST_F(FsTest, FileLockSerialisesHolders) {
  const auto lock_file = root_ / "lock";
  int inside = 0, overlaps = 0;
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      auto lock = FileLock::acquire(lock_file);
      ASSERT_TRUE(lock) << lock.error();
      if (++inside != 1) ++overlaps;
      --inside;
    }
  };
  std::thread t1(worker), t2(worker), t3(worker);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(overlaps, 0);
  struct stat st{};
  ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(FileLock::acquire(root_ / "missing" / "lock"));
}

// A writer killed mid-write leaves its temporary file; the next save in that folder removes it,
// whatever file it was for, but never one whose writer still runs or a name not of that form.
TEST_F(FsTest, NextSaveRemovesTempFilesOfDeadWriters) {
  const pid_t gone = dead_pid();
  const std::string stale = fmt::format(".memories.json.tmp-{}-7", gone);
  const std::string stale_other = fmt::format(".config.json.tmp-{}-0", gone);
  const std::string live = fmt::format(".memories.json.tmp-{}-3", ::getppid());
  const std::string own = fmt::format(".memories.json.tmp-{}-99999", ::getpid());
  const std::string not_ours = fmt::format(".memories.json.tmp-{}", gone);
  const std::string link = fmt::format(".link.tmp-{}-1", gone);
  for (const auto& n : {stale, stale_other, live, own, not_ours}) ASSERT_TRUE(write_atomic(root_ / n, "partial"));
  stdfs::create_symlink(root_ / live, root_ / link);

  ASSERT_TRUE(write_atomic(root_ / "memories.json", "{}"));
  const std::set<std::string> expected{"memories.json", live, own, not_ours, link};
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(*read_file(root_ / live), "partial");
}

// The store side: reads, writes and locks by descriptor, never through a link at the name.
TEST_F(FsTest, DirRefusesLinksAtItsNames) {
  const auto outside = root_ / "outside";
  stdfs::create_directory(outside);
  ASSERT_TRUE(write_atomic(outside / "secret", "top secret"));
  stdfs::create_directory(root_ / "store");
  stdfs::create_symlink(outside / "secret", root_ / "store" / "file");
  stdfs::create_symlink(outside, root_ / "store" / "sub");
  stdfs::create_symlink(outside / "lock", root_ / "store" / "lock");

  auto d = Dir::open(root_ / "store");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->kind("file"), EntryKind::Symlink);
  EXPECT_EQ(d->kind("sub"), EntryKind::Symlink);
  EXPECT_EQ(d->kind("none"), EntryKind::Missing);
  EXPECT_FALSE(d->read_file("file"));
  EXPECT_FALSE(d->set_aside_corrupt("file"));
  EXPECT_FALSE(d->child("sub", true));
  EXPECT_FALSE(d->lock("lock"));
  EXPECT_FALSE(stdfs::exists(outside / "lock"));
  EXPECT_FALSE(d->read_file("../outside/secret"));
  EXPECT_FALSE(d->write_atomic("../escape", "x"));
  EXPECT_EQ(d->read_file("sub").error(), "Too many levels of symbolic links");

  // A real sub-folder is created once and then opened.
  auto made = d->child("real", true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path(), root_ / "store" / "real");
  ASSERT_TRUE(made->write_atomic("a.json", "[1]"));
  EXPECT_EQ(*made->read_file("a.json"), "[1]");
  EXPECT_TRUE(d->child("real", true));
  EXPECT_EQ(d->kind("real"), EntryKind::Directory);
  EXPECT_EQ(made->kind("a.json"), EntryKind::Regular);

  // A fifo in a file's place fails at once instead of hanging the reader.
  ASSERT_EQ(::mkfifo((root_ / "store" / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(d->read_file("fifo"));

  // The folder stays the one opened even when its path is swapped for a link afterwards.
  stdfs::rename(root_ / "store", root_ / "moved");
  stdfs::create_symlink(outside, root_ / "store");
  ASSERT_TRUE(d->write_atomic("new.json", "{}"));
  EXPECT_TRUE(stdfs::exists(root_ / "moved" / "new.json"));
  EXPECT_FALSE(stdfs::exists(outside / "new.json"));
  EXPECT_EQ(*read_file(outside / "secret"), "top secret");
}

}  // namespace
}  // namespace tv::fs
