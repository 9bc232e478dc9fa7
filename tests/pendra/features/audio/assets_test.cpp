/*
 * Tests how the audio asset manager finds sounds, derives an id and a name from each file name,
 * and puts a playable file into the sounds folder. The list comes from the built-in sounds or,
 * when there are none, from a scan of a development folder. init_audio_assets has to fill that
 * list before an id can be prepared. The tests that touch files run under AudioHome, which gives
 * each its own folders.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "audio_fixture.hpp"

namespace tv::pendra::audio {
namespace {

using testing::AudioHome;

// Each row is id, shown name, file name. The order matters, because the first row is the one
// first() hands out.
std::vector<AudioAsset> builtin_table() {
  return {{"100w", "100万", "100w[100万].mp3"},   {"deng", "噔", "deng[噔].mp3"},
          {"pendra", "pendra", "pendra[pendra].mp3"}, {"elegant", "销魂", "elegant[销魂].mp3"},
          {"ganma", "Zumo", "ganma[Zumo].mp3"},    {"gaowan", "睾丸了", "gaowan[睾丸了].mp3"},
          {"ji", "鸡", "ji[鸡].mp3"}};
}

TEST(AudioAssets, TheSevenBuiltInSoundsInTableOrderAlsoAfterRefreshes) {
  ASSERT_EQ(builtin_sounds().size(), 7u) << "every sound of the table must be embedded";
  // Looks at the embedded bytes, not at the file name's extension.
  for (const auto& s : builtin_sounds()) EXPECT_TRUE(sniff_audio_format(s.bytes) == "mp3") << s.filename;
  AudioAssetManager assets;
  ASSERT_TRUE(assets.init_audio_assets());
  EXPECT_EQ(assets.list_audio_assets(), builtin_table());
  // A refresh has to replace the list: one that appended would give 14 entries, then 21.
  for (int i = 0; i < 2; ++i) {
    auto again = assets.refresh_audio_assets();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, builtin_table());
  }
  EXPECT_EQ(assets.first()->id, "100w");
}

TEST(AudioAssets, FileNamesGiveIdAndName) {
  struct Case {
    const char* file;
    const char* id;
    const char* name;
  };
  // The text before the brackets gives the id, lower-cased and with spaces as underscores, and the
  // text inside gives the name: "Big Bell[大钟].FLAC" becomes big_bell and 大钟. If one part is empty
  // the other stands in, so "[x].wav" is x twice. Brackets that do not form a pair are dropped,
  // which turns "a]b[c.mp3" into abc. The stem ends at the first dot, so "two.dots.mp3" is two.
  const Case cases[] = {
      {"My Sound.MP3", "my_sound", "My Sound"},
      {"[x].wav", "x", "x"},
      {"a[b.ogg", "ab", "ab"},
      {"ji[鸡].mp3", "ji", "鸡"},
      {"Big Bell[大钟].FLAC", "big_bell", "大钟"},
      {"  Spaced  [ Name ].mp3", "spaced", "Name"},
      {"only[].mp3", "only", "only"},
      {"[].mp3", "", ""},
      {"ÄRGER.mp3", "ärger", "ÄRGER"},
      {"a]b[c.mp3", "abc", "abc"},
      {"two.dots.mp3", "two", "two"},
  };
  for (const auto& c : cases) {
    const AudioAsset a = parse_audio_file_name(c.file);
    EXPECT_EQ(a.id, c.id) << c.file;
    EXPECT_EQ(a.name, c.name) << c.file;
    EXPECT_EQ(a.filename, c.file);
  }
  // What follows the last dot decides, in any case: "x.y.Flac" passes, "a.mp3.bak" does not, and a
  // bare "mp3" has no extension.
  for (const char* yes : {"a.mp3", "a.WAV", "a.ogg", "a.m4a", "a.aac", "x.y.Flac"}) EXPECT_TRUE(has_supported_extension(yes)) << yes;
  for (const char* no : {"notes.txt", "mp3", "a.mp3.bak", "a.", "a.opus"}) EXPECT_FALSE(has_supported_extension(no)) << no;
}

TEST_F(AudioHome, WithNothingBuiltInTheDevelopmentFolderIsScanned) {
  const stdfs::path dev = root / "dev";
  // A folder whose name looks like a sound; the scan must leave it out.
  stdfs::create_directories(dev / "folder.mp3");
  for (const char* f : {"My Sound.MP3", "[x].wav", "a[b.ogg", "notes.txt"}) std::ofstream(dev / f) << "x";
  // The first value is an empty set of built-in sounds, the second the folder to scan instead.
  AudioAssetManager assets({{}, dev});
  ASSERT_TRUE(assets.init_audio_assets());
  auto list = assets.list_audio_assets();
  // Directory iteration has no fixed order, so the list is sorted by id before it is compared.
  std::sort(list.begin(), list.end(), [](const AudioAsset& a, const AudioAsset& b) { return a.id < b.id; });
  const std::vector<AudioAsset> want = {{"ab", "ab", "a[b.ogg"}, {"my_sound", "My Sound", "My Sound.MP3"}, {"x", "x", "[x].wav"}};
  EXPECT_EQ(list, want);

  AudioAssetManager none({{}, root / "nowhere"});
  auto st = none.init_audio_assets();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "开发环境音频目录不存在: " + (root / "nowhere").string());
  // The refresh fails for the same reason and puts its own prefix before the text.
  auto refreshed = none.refresh_audio_assets();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "刷新音频资源失败: 开发环境音频目录不存在: " + (root / "nowhere").string());
}

TEST_F(AudioHome, PrepareWritesABuiltInSoundOnceThenReusesIt) {
  AudioAssetManager assets;
  ASSERT_TRUE(assets.init_audio_assets());
  auto path = assets.prepare_sound_file(app_config_dir, "ji");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, sounds_dir() / "ji[鸡].mp3");
  auto bytes = fs::read_file(*path);
  ASSERT_TRUE(bytes);
  // `ji` is the last row of the table, hence back().
  const auto& ji = builtin_sounds().back();
  EXPECT_EQ(*bytes, std::string(ji.bytes));
  // Only the finished file is there: the temporary name was renamed, not left behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(sounds_dir()), stdfs::directory_iterator()), 1);

  // A second call hands back the file that is there, whatever it holds, without writing.
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << "kept";
  auto again = assets.prepare_sound_file(app_config_dir, "ji");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(*fs::read_file(*path), "kept");
}

TEST_F(AudioHome, PrepareFailures) {
  const stdfs::path dev = root / "dev";
  stdfs::create_directories(dev);
  std::ofstream(dev / "local[本地].wav", std::ios::binary) << testing::wav_bytes(0.05);
  AudioAssetManager assets({{}, dev});
  ASSERT_TRUE(assets.init_audio_assets());

  // An id that is not in the list fails with a text of its own.
  auto unknown = assets.prepare_sound_file(app_config_dir, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "未找到音频资源: nope");

  auto no_dir = assets.prepare_sound_file([] { return std::expected<stdfs::path, std::string>(std::unexpected("no home")); }, "local");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "无法获取应用配置目录: no home");

  // Not built in: copied from the development folder; gone from there: a clear error.
  auto copied = assets.prepare_sound_file(app_config_dir, "local");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*fs::read_file(*copied), testing::wav_bytes(0.05));
  // Both files have to go: a copy left in the sounds folder would be handed back as it is, and a
  // source left in the development folder would be copied again.
  stdfs::remove(*copied);
  stdfs::remove(dev / "local[本地].wav");
  // The id is still in the list from the earlier scan, so this fails for want of the file and not
  // as an unknown id.
  auto gone = assets.prepare_sound_file(app_config_dir, "local");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("音频资源 'local' 不存在。")) << gone.error();
  EXPECT_NE(gone.error().find(dev.string() + "/"), std::string::npos) << gone.error();

  // A file where the sounds folder should be.
  std::ofstream(root / "blocked") << "x";
  // The configuration folder is a plain file here, so no folder can be made beneath it. That error
  // comes first, although the source of `local` is gone too.
  auto blocked = assets.prepare_sound_file([&] { return std::expected<stdfs::path, std::string>(root / "blocked"); }, "local");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建sounds目录失败: ")) << blocked.error();
}

}  // namespace
}  // namespace tv::pendra::audio
