/*
 * Unpacks small archives over a prepared app folder and checks which files were replaced, backed
 * up, skipped or put back. Each test builds an archive with the fixture, passes it to
 * install_from_archive together with a work folder and the app folder, then inspects the disk.
 * Unpacking goes to the work folder first, so an archive that fails there leaves the app folder as
 * it was, and a failure during the replacing is rolled back from the backups. The last test is
 * separate and covers the private folder that private_update_dir makes.
 */
#include <gtest/gtest.h>

#include "pendra/features/updater/updater.hpp"
#include "updater_fixture.hpp"

namespace tv::pendra::updater {
namespace {

using namespace testing;

// The app folder starts with three old files whose texts differ from the new ones, so reading a
// file tells which copy is in place.
struct ArchiveInstall : ::testing::Test {
  TempDir dir;
  stdfs::path app = dir.path / "app";
  stdfs::path work = dir.path / "work";
  void SetUp() override {
    stdfs::create_directories(app);
    write_file(app / "pendra", "old pendra", 0755);
    write_file(app / "Tervane", "old tervane", 0755);
    write_file(app / "README", "old readme", 0644);
  }
  // Writes an archive and returns its path. The ending of the name decides the format here and
  // also in the code under test, so name and content agree.
  stdfs::path archive(const std::vector<Member>& members, const char* name = "tervane-1.0-linux-x86_64.tar.gz") {
    const bool zip = std::string_view(name).ends_with(".zip");
    write_file(dir.path / name, make_archive(members, zip));
    return dir.path / name;
  }
};

TEST_F(ArchiveInstall, FilesReplaceTheirNamesakesFlattenedWithBackupsAndModes) {
  for (const char* name : {"tervane-1.0-linux-x86_64.tar.gz", "tervane-1.0-linux-x86_64.zip"}) {
    // Restores the three old files for the second format. The backups of the first round stay, so
    // that round also meets a .bak that already exists.
    SetUp();
    // Folders are dropped from the names: tervane/bin/pendra lands as pendra. The two README
    // members therefore meet at one target.
    auto r = install_from_archive(archive({{"tervane/", "", 0755, Member::Dir},
                                           {"tervane/bin/pendra", "new pendra", 0755},
                                           {"tervane/Tervane", "new tervane", 0755},
                                           {"docs/README", "first readme", 0644},
                                           {"README", "later readme", 0600}},
                                          name),
                                  work, app);
    ASSERT_TRUE(r) << name << ": " << r.error();
    // README is listed once although the archive holds it twice.
    EXPECT_EQ(r->replaced, (std::vector<std::string>{"pendra", "Tervane", "README"})) << name;
    EXPECT_EQ(read_file(app / "pendra"), "new pendra");
    EXPECT_EQ(read_file(app / "pendra.bak"), "old pendra");
    EXPECT_EQ(read_file(app / "Tervane"), "new tervane");
    EXPECT_EQ(read_file(app / "README"), "later readme") << "the later copy of a name wins";
    // 0111 masks the execute bits of owner, group and others, and all three have to be set.
    EXPECT_EQ(mode_of(app / "pendra") & 0111, 0111u) << name;
    EXPECT_EQ(mode_of(app / "pendra.bak") & 0111, 0111u);
    EXPECT_FALSE(stdfs::exists(app / "tervane")) << "no folder of the archive is made";
    EXPECT_FALSE(stdfs::exists(app / "bin"));
    EXPECT_FALSE(stdfs::exists(work)) << "the unpacking folder goes once the files are in place";
    for (const auto& e : stdfs::directory_iterator(app))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "no staging file left: " << e.path();
  }
}

TEST_F(ArchiveInstall, AnArchiveWithoutModesDoesNotTakeTheProgramsExecuteBitsAway) {
  // The member says 0644 while the installed program is 0755, so the execute bits have to come
  // from the file being replaced.
  auto r = install_from_archive(archive({{"pendra", "new pendra", 0644}}), work, app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(app / "pendra") & 0111, 0111u);
}

TEST_F(ArchiveInstall, UnsafeMembersAreSkippedAndTheRestInstalled) {
  // work and app both lie directly in dir, so ../x taken from either of them would land here.
  const stdfs::path outside = dir.path / "x";
  auto r = install_from_archive(archive({{"../x", "escape"},
                                         {"a/../../x", "escape"},
                                         {"/abs/x", "absolute"},
                                         {"link", "", 0777, Member::Symlink, "/etc/passwd"},
                                         {"pendra", "new pendra", 0755},
                                         {"hard", "", 0644, Member::Hardlink, "pendra"},
                                         {"null", "", 0644, Member::Device}}),
                                work, app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->replaced, (std::vector<std::string>{"pendra"}));
  // Two climbing paths, an absolute path, a symbolic link, a hard link and a device make six.
  // Skipping them is no error, and pendra is still installed.
  EXPECT_EQ(r->skipped.size(), 6u);
  EXPECT_FALSE(stdfs::exists(outside));
  for (const char* n : {"x", "link", "hard", "null", "abs"}) EXPECT_FALSE(stdfs::exists(app / n)) << n;
  EXPECT_EQ(read_file(app / "pendra"), "new pendra");
}

TEST_F(ArchiveInstall, AFailureMidwayPutsBackEverythingAlreadyReplaced) {
  // The second target cannot be replaced: a folder stands at its name.
  stdfs::create_directories(app / "lib" / "keep");
  // The order matters: pendra is already replaced when lib fails, so there is something to put
  // back, and Tervane comes after the failure.
  auto r = install_from_archive(archive({{"pendra", "new pendra", 0755}, {"lib", "a file", 0644}, {"Tervane", "new", 0755}}),
                                work, app);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("替换文件失败 lib: ")) << r.error();
  EXPECT_EQ(read_file(app / "pendra"), "old pendra");
  EXPECT_EQ(read_file(app / "Tervane"), "old tervane");
  EXPECT_EQ(mode_of(app / "pendra") & 0777, 0755u);
  // Putting the old file back uses up its backup, so no .bak is left.
  EXPECT_FALSE(stdfs::exists(app / "pendra.bak"));
  EXPECT_TRUE(stdfs::is_directory(app / "lib" / "keep"));
  for (const auto& e : stdfs::directory_iterator(app))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "staging file left: " << e.path();
}

TEST_F(ArchiveInstall, UnpackingStopsAtTheSizeLimitBeforeAnythingIsReplaced) {
  // A small archive that unpacks large: the limit counts unpacked bytes, not the archive's.
  const auto a = archive({{"pendra", std::string(64 * 1024, 'p'), 0755}, {"Tervane", std::string(64 * 1024, 't'), 0755}});
  // Shows that the archive itself is far below the limit used next, so the refusal can come only
  // from the unpacked size.
  ASSERT_LT(stdfs::file_size(a), 4096u);
  // The limit is 100 KiB. The first 64 KiB file fits, and the second would bring the total to 128
  // KiB.
  auto r = install_from_archive(a, work, app, 100 * 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "解压后的文件超过 1 GiB 上限");
  EXPECT_EQ(read_file(app / "pendra"), "old pendra");
  EXPECT_EQ(read_file(app / "Tervane"), "old tervane");
  EXPECT_TRUE(install_from_archive(a, work, app, 128 * 1024)) << "exactly at the limit is allowed";
}

TEST_F(ArchiveInstall, EmptyDamagedAndUnknownArchivesFailWithTheirTexts) {
  // Folders and skipped members do not count as extracted files, so this archive counts as empty.
  auto r = install_from_archive(archive({{"only/", "", 0755, Member::Dir}, {"../x", "skipped"}}), work, app);
  EXPECT_EQ(r.error(), "tar.gz 解压完成但没有提取到任何文件");
  r = install_from_archive(archive({{"d/", "", 0755, Member::Dir}}, "t-linux-x86_64.zip"), work, app);
  EXPECT_EQ(r.error(), "ZIP 解压完成但没有提取到任何文件");
  write_file(dir.path / "broken.tar.gz", "\x1f\x8b garbage that is no gzip stream");
  r = install_from_archive(dir.path / "broken.tar.gz", work, app);
  ASSERT_FALSE(r);
  // Either text will do, because it depends on whether the damage is noticed on opening or on
  // reading the first entry.
  EXPECT_TRUE(r.error().starts_with("读取压缩包条目失败: ") || r.error().starts_with("无法打开压缩包: ")) << r.error();
  // The ending alone decides here, so the content does not matter.
  write_file(dir.path / "t.tar.xz", "x");
  EXPECT_EQ(install_from_archive(dir.path / "t.tar.xz", work, app).error(), "不支持的压缩格式");
  EXPECT_EQ(read_file(app / "pendra"), "old pendra");
  // A leftover unpacking folder from an earlier run is cleared first.
  stdfs::create_directories(work / "stale");
  ASSERT_TRUE(install_from_archive(archive({{"pendra", "new", 0755}}), work, app));
  EXPECT_FALSE(stdfs::exists(work / "stale"));
}

}  // namespace
}  // namespace tv::pendra::updater

namespace tv::pendra::updater {
namespace {

TEST(PrivateUpdateDir, IsMadeForTheOwnerAloneAndNeverThroughALink) {
  testing::TempDir dir;
  ::setenv("XDG_CACHE_HOME", dir.path.c_str(), 1);
  auto made = private_update_dir();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir.path / "tervane" / "update");
  EXPECT_EQ(testing::mode_of(*made), 0700u);
  // Opened up by someone: closed again.
  ::chmod(made->c_str(), 0777);
  // The folder already exists on this call, so its mode has to be corrected and not just set at
  // creation.
  ASSERT_TRUE(private_update_dir());
  EXPECT_EQ(testing::mode_of(*made), 0700u);
  // A link in its place (to a folder others could fill) is refused, not followed.
  stdfs::remove_all(*made);
  stdfs::create_directories(dir.path / "elsewhere");
  // The real folder was removed first to free its name. Following the link would put downloads
  // into elsewhere.
  stdfs::create_directory_symlink(dir.path / "elsewhere", *made);
  auto refused = private_update_dir();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("不是文件夹"), std::string::npos) << refused.error();
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace tv::pendra::updater
