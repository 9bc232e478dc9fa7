/*
 * Tests the audio commands from settings to sound: they read and change the configuration, choose
 * a source from the custom text, and play it or stop it. All of them work through one AudioDeps,
 * which ties together the configuration cell, the asset manager, the controller and a way to start
 * background tasks. The fixture collects those tasks and does not run them, so a test decides when
 * a notification sounds. Playback takes real time on SDL's dummy driver, so elapsed time shows
 * whether a sound played, was waited for or was cut short.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio_fixture.hpp"
#include "fakes/release/fake_release.hpp"

namespace tv::pendra::audio {
namespace {

using testing::Clock;
using testing::seconds_since;

struct Commands : testing::AudioHome {
  config::ConfigCell cell;
  AudioAssetManager assets;
  AudioController controller;
  // Tasks handed over by a command wait here until a test calls them.
  std::vector<std::function<void()>> spawned;
  // Declared last because it refers to the members above. Saving uses the real function, so
  // settings are written to disk under the test's own configuration folder.
  AudioDeps deps{&cell, assets, &controller, change_and_save_config, app_config_dir,
                 [this](std::function<void()> task) { spawned.push_back(std::move(task)); }};

  void SetUp() override {
    // Must come first: it creates the test's folders and sets the environment variables that later
    // steps depend on.
    AudioHome::SetUp();
    ASSERT_TRUE(assets.init_audio_assets());
  }
  void set_url(const std::string& url) { ASSERT_TRUE(set_audio_url(deps, url)); }
  json::Json saved() {
    // Reads the file and not the cell, so a check on it proves that the change reached the disk.
    auto text = fs::read_file(root / "config" / "tervane" / "config.json");
    EXPECT_TRUE(text);
    return json::Json::parse(text ? *text : "{}");
  }
  // test_audio_sound's answer and how long it took.
  std::pair<Result, double> timed_test() {
    const auto start = Clock::now();
    auto r = test_audio_sound(deps);
    return {r, seconds_since(start)};
  }
};

TEST(SoundChoice, CustomTextPicksTheSource) {
  AudioAssetManager assets;
  ASSERT_TRUE(assets.init_audio_assets());
  using K = SoundSource::Kind;
  struct Case {
    std::string text;
    SoundSource want;
  };
  const Case cases[] = {
      {"", {K::Builtin, "100w"}},
      {"ji", {K::Builtin, "ji"}},
      {"ji.mp3", {K::Builtin, "ji"}},
      {"deng.wav.bak", {K::Builtin, "deng"}},
      {"JI", {K::LocalFile, "JI"}},
      {"http://127.0.0.1:1/ji.mp3", {K::Address, "http://127.0.0.1:1/ji.mp3"}},
      {"https://example.invalid/a", {K::Address, "https://example.invalid/a"}},
      {"HTTP://127.0.0.1/a.mp3", {K::LocalFile, "HTTP://127.0.0.1/a.mp3"}},
      {"/home/me/ding.wav", {K::LocalFile, "/home/me/ding.wav"}},
      {"ji/x.mp3", {K::LocalFile, "ji/x.mp3"}},
  };
  for (const auto& c : cases) {
    auto got = choose_sound_source(assets, c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Neither built-in sounds nor a folder to scan, so even the default choice has nothing to offer.
  AudioAssetManager empty({{}, std::nullopt});
  auto none = choose_sound_source(empty, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "没有可用的音频资源");
}

TEST_F(Commands, SettersStoreAndSaveAndTheSwitchPreparesTheFirstSound) {
  EXPECT_EQ(*get_audio_notification_enabled(deps), false);
  EXPECT_EQ(*get_audio_url(deps), "");

  ASSERT_TRUE(set_audio_notification_enabled(deps, false));
  EXPECT_FALSE(stdfs::exists(sounds_dir())) << "switching off writes no sound";

  ASSERT_TRUE(set_audio_notification_enabled(deps, true));
  EXPECT_TRUE(stdfs::exists(sounds_dir() / "100w[100万].mp3"));
  EXPECT_EQ(*get_audio_notification_enabled(deps), true);
  EXPECT_EQ(saved()["audio_config"]["notification_enabled"], true);

  set_url("  ji.mp3 ");  // kept as given, not trimmed
  EXPECT_EQ(*get_audio_url(deps), "  ji.mp3 ");
  EXPECT_EQ(saved()["audio_config"]["custom_url"], "  ji.mp3 ");

  // No sound to prepare: the switch stays off.
  ASSERT_TRUE(set_audio_notification_enabled(deps, false));
  AudioAssetManager empty({{}, std::nullopt});
  // Shares the configuration cell with `deps`, so a change made in spite of the refusal would be
  // visible there.
  AudioDeps bare{&cell, empty, &controller, change_and_save_config, app_config_dir, deps.spawn};
  auto refused = set_audio_notification_enabled(bare, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "准备音频文件失败: 没有可用的音频资源");
  EXPECT_EQ(*get_audio_notification_enabled(deps), false);

  // Settings folder unwritable: the change stays in memory, the command says why.
  stdfs::remove_all(root / "config" / "tervane");
  // A plain file now stands where the settings folder belongs, so saving cannot succeed.
  std::ofstream(root / "config" / "tervane") << "a file";
  auto unsaved = set_audio_url(deps, "deng");
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("保存配置失败: ")) << unsaved.error();
  EXPECT_EQ(*get_audio_url(deps), "deng");
}

TEST_F(Commands, AssetCommandsListTheSevenRecords) {
  // Both commands have the same signature and must give the same list, so one loop covers them.
  for (auto* command : {&get_available_audio_assets, &refresh_audio_assets}) {
    auto list = (*command)(deps);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 7u);
    EXPECT_EQ((*list)[0], (json::Json{{"id", "100w"}, {"name", "100万"}, {"filename", "100w[100万].mp3"}}));
    EXPECT_EQ((*list)[6]["id"], "ji");
  }
}

TEST_F(Commands, NotificationPlaysOnlyWhenSwitchedOnWithoutWaiting) {
  set_url(write("short.wav", testing::wav_bytes(0.3)).string());
  // The star unwraps the result; the value inside is a JSON null.
  ASSERT_EQ(*play_notification_sound(deps), nullptr);
  EXPECT_TRUE(spawned.empty()) << "switched off: nothing starts";

  ASSERT_TRUE(set_audio_notification_enabled(deps, true));
  const auto start = Clock::now();
  ASSERT_EQ(*play_notification_sound(deps), nullptr);
  EXPECT_LT(seconds_since(start), 0.1) << "answered without waiting for the sound";
  ASSERT_EQ(spawned.size(), 1u);
  // A stop while nothing plays does not silence the next sound.
  ASSERT_TRUE(stop_audio_sound(deps));
  const auto played = Clock::now();
  spawned[0]();
  // The file lasts 0.3 s; the bound is a little lower to allow for timing slack.
  EXPECT_GT(seconds_since(played), 0.27);
}

TEST_F(Commands, TestSoundFromEachKindOfSource) {
  const stdfs::path wav = write("ok.wav", testing::wav_bytes(0.3));
  // The first three texts all lead to a built-in sound, the last is the path of a file.
  for (const std::string& url : {std::string("ji"), std::string("ji.mp3"), std::string(""), wav.string()}) {
    set_url(url);
    auto [r, took] = timed_test();
    ASSERT_TRUE(r) << url << ": " << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_GT(took, 0.25) << url << " answered before the sound ended";
  }
  EXPECT_TRUE(stdfs::exists(sounds_dir() / "ji[鸡].mp3"));

  set_url((root / "gone.mp3").string());
  auto missing = test_audio_sound(deps);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "音效测试失败: 音频文件不存在: " + (root / "gone.mp3").string());

  // The name claims MP3 but the content decides, so this fails in decoding.
  set_url(write("text.mp3", "hello, I am text").string());
  auto text = test_audio_sound(deps);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "音效测试失败: 解码音频文件失败: 无法识别的音频格式（支持 MP3、WAV、FLAC、Ogg Vorbis）");

  // Output still open from the sounds above would keep the dummy driver, and the new driver name
  // would have no effect.
  wait_output_released();
  ::setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  set_url("ji");
  auto no_output = test_audio_sound(deps);
  ASSERT_FALSE(no_output);
  EXPECT_TRUE(no_output.error().starts_with("音效测试失败: 创建音频输出流失败: ")) << no_output.error();
}

TEST_F(Commands, SoundAddresses) {
  const auto& ji = builtin_sounds().back();
  fakes::FakeRelease fake{std::string(ji.bytes)};
  const std::string base = fake.base_url();

  set_url(base + "/sound.mp3");
  auto [ok, took] = timed_test();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_GT(took, 0.25);

  struct Case {
    std::string path;
    std::string error;
  };
  // One case for each stage that can fail: the HTTP status, the decoding, and the size limit while
  // reading.
  const Case cases[] = {
      {"/missing.mp3", "音效测试失败: 下载音频文件失败，状态码: 404 Not Found"},
      {"/text.mp3", "音效测试失败: 解码音频数据失败: 无法识别的音频格式（支持 MP3、WAV、FLAC、Ogg Vorbis）"},
      {"/huge.mp3", "音效测试失败: 读取音频数据失败: 音频数据超过 20 MiB 上限"},
  };
  for (const auto& c : cases) {
    set_url(base + c.path);
    auto r = test_audio_sound(deps);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }

  // Started only to obtain an address, then stopped, so that nothing listens there any more.
  fakes::FakeRelease closed{""};
  const std::string gone = closed.base_url() + "/sound.mp3";
  closed.stop();
  set_url(gone);
  auto refused = test_audio_sound(deps);
  ASSERT_FALSE(refused);
  // Only the start is compared, since the reason after it comes from the failed connection.
  EXPECT_TRUE(refused.error().starts_with("音效测试失败: 下载音频文件失败: ")) << refused.error();
}

TEST_F(Commands, StopEndsATestThatWaitsOnAStalledAddress) {
  fakes::FakeRelease fake{"", std::chrono::seconds(20)};
  set_url(fake.base_url() + "/stall.mp3");
  // The command blocks until it is done, so it needs a thread of its own while this one sends the
  // stop.
  auto testing = std::async(std::launch::async, [&] { return test_audio_sound(deps); });
  // Still busy after 300 ms, which shows that the stop below interrupts a running wait.
  ASSERT_EQ(testing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto stopped = Clock::now();
  ASSERT_TRUE(stop_audio_sound(deps));
  ASSERT_EQ(testing.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // The server would stall for 20 s, so an end within 50 ms can only come from the stop.
  EXPECT_LT(seconds_since(stopped), 0.05);
  auto r = testing.get();
  // Being stopped counts as success with a null result, not as an error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
}

TEST_F(Commands, StopEndsARunningTestSound) {
  // Five seconds of sound, far longer than the test waits, so it cannot end by itself before the
  // stop.
  set_url(write("long.wav", testing::wav_bytes(5)).string());
  auto testing = std::async(std::launch::async, [&] { return test_audio_sound(deps); });
  ASSERT_EQ(testing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto stopped = Clock::now();
  ASSERT_TRUE(stop_audio_sound(deps));
  ASSERT_EQ(testing.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // Measured from just before the stop, so it bounds the whole way from the command to the end of
  // playback.
  EXPECT_LT(seconds_since(stopped), 0.05);
  EXPECT_TRUE(testing.get());
}

}  // namespace
}  // namespace tv::pendra::audio
