#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio_fixture.hpp"

namespace tv::pendra::audio {
namespace {

using testing::AudioHome;
using testing::Clock;
using testing::seconds_since;

TEST(SoundFormat, ContentDecidesNotTheName) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::optional<std::string_view> format;
  };
  const Case cases[] = {
      {testing::wav_bytes(0.01), "wav"},
      {"fLaC\0\0\0\""s, "flac"},
      {"OggS\0\2\0\0"s, "ogg"},
      {"ID3\4\0\0\0\0\0\0"s, "mp3"},
      {"\xFF\xFB\x90\x64", "mp3"},          // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
      {"\xFF\xFB\xF0\x64", std::nullopt},   // bit rate index 15 does not exist
      {"\xFF\xFB\x9C\x64", std::nullopt},   // sample rate index 3 does not exist
      {"\xFF\xF9\x90\x64", std::nullopt},   // layer 0 is reserved
      {"<!doctype html><html>", std::nullopt},
      {"RIFF\0\0\0\0AVI ", std::nullopt},
      {"ID3", std::nullopt},
      {"", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sniff_audio_format(cases[i].head), cases[i].format) << "case " << i;
}

TEST_F(AudioHome, DiskDriverWritesAudibleSamplesForEveryBuiltInSound) {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as it can write
  AudioAssetManager assets;
  ASSERT_TRUE(assets.init_audio_assets());
  for (const auto& asset : assets.list_audio_assets()) {
    const stdfs::path raw = root / (asset.id + ".raw");
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    auto path = assets.prepare_sound_file(app_config_dir, asset.id);
    ASSERT_TRUE(path) << path.error();
    auto st = play_sound_file(*path, nullptr);
    ASSERT_TRUE(st) << asset.id << ": " << st.error();
    wait_output_released();  // the driver's file is complete once the output is closed
    const auto l = testing::loudness_of(raw);
    EXPECT_GT(l.peak, 8000) << asset.id;
    // At least a tenth of a second of stereo samples that are not silence (the driver, running
    // flat out, also writes silence before and after).
    EXPECT_GT(l.loud_samples, 8820u) << asset.id << " in " << l.samples << " samples";
  }
}

TEST_F(AudioHome, DummyDriverPlaysInRealTimeAndStopEndsPlaybackAtOnce) {
  AudioController controller;
  const auto short_sound = write("short.wav", testing::wav_bytes(0.3));
  auto start = Clock::now();
  ASSERT_TRUE(play_sound_file(short_sound, &controller));
  const double took = seconds_since(start);
  EXPECT_GT(took, 0.27);
  EXPECT_LT(took, 0.8);

  const auto long_sound = write("long.wav", testing::wav_bytes(5));
  auto playing = std::async(std::launch::async, [&] { return play_sound_file(long_sound, &controller); });
  ASSERT_EQ(playing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "ended before the stop";
  const auto stopped_at = Clock::now();
  controller.stop();
  ASSERT_EQ(playing.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const double after_stop = seconds_since(stopped_at);
  EXPECT_TRUE(playing.get());
  EXPECT_LT(after_stop, 0.05);

  // The flag stays set until the next start clears it; without a clear a sound ends at once.
  start = Clock::now();
  ASSERT_TRUE(play_sound_file(short_sound, &controller));
  EXPECT_LT(seconds_since(start), 0.1);
  controller.clear();
  start = Clock::now();
  ASSERT_TRUE(play_sound_file(short_sound, &controller));
  EXPECT_GT(seconds_since(start), 0.27);
}

TEST_F(AudioHome, SoundsPlayingTogetherEachHaveTheirOwnChannel) {
  AudioController controller;
  const auto a = write("a.wav", testing::wav_bytes(0.6, 440));
  const auto b = write("b.wav", testing::wav_bytes(0.3, 660));
  std::vector<std::future<Status>> playing;
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i)  // more than the mixer's first eight channels
    playing.push_back(std::async(std::launch::async, [&, i] { return play_sound_file(i % 2 ? b : a, &controller); }));
  for (auto& p : playing) {
    const Status st = p.get();
    EXPECT_TRUE(st) << st.error();
  }
  const double took = seconds_since(start);
  EXPECT_GT(took, 0.55);
  EXPECT_LT(took, 1.2) << "sounds were played one after another";

  // One stop ends all of them.
  playing.clear();
  const auto longer = write("c.wav", testing::wav_bytes(4));
  for (int i = 0; i < 3; ++i) playing.push_back(std::async(std::launch::async, [&] { return play_sound_file(longer, &controller); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  controller.stop();
  for (auto& p : playing) ASSERT_EQ(p.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
}

TEST_F(AudioHome, PlaybackFailures) {
  const auto text = write("notes.mp3", "just some text, not a sound\n");
  auto st = play_sound_file(text, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "解码音频文件失败: 无法识别的音频格式（支持 MP3、WAV、FLAC、Ogg Vorbis）");

  auto data = play_sound_data("<html></html>", nullptr);
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().starts_with("解码音频数据失败: ")) << data.error();

  // Looks like a WAV file, holds no audio.
  auto broken = play_sound_data(testing::wav_bytes(0.1).substr(0, 30), nullptr);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解码音频数据失败: ")) << broken.error();

  auto missing = play_sound_file(root / "none.wav", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("打开音频文件失败: ")) << missing.error();

  wait_output_released();  // the driver is chosen when the output opens
  ::setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  auto no_output = play_sound_file(write("ok.wav", testing::wav_bytes(0.1)), nullptr);
  ASSERT_FALSE(no_output);
  EXPECT_TRUE(no_output.error().starts_with("创建音频输出流失败: ")) << no_output.error();
  EXPECT_GT(no_output.error().size(), std::string("创建音频输出流失败: ").size());
}

}  // namespace
}  // namespace tv::pendra::audio
