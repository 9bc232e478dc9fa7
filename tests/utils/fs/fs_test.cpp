#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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
  stdfs::path root_;
};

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

}  // namespace
}  // namespace tv::fs
