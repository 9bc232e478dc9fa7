// The real settings page in a real pendra window: the sound section lists the seven built-in
// sounds, the switch writes the first one out, and a preset plays through SDL's disk driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <thread>

#include "shell/driver.hpp"

namespace tv::testing {
namespace {

// Samples in the driver's file that are not silence.
std::size_t loud_samples(const stdfs::path& raw) {
  // A file that cannot be opened yields an empty buffer and so a count of 0, which fails the final
  // check just as pure silence does.
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t loud = 0;
  // Stopping at i + 1 leaves out an odd trailing byte, which would be half a sample.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    // Low byte first. The unsigned casts keep a byte of 0x80 or more from sign-extending over its
    // partner: 0xBF 0xFF becomes -65 and counts, while 0x40 0x00 becomes 64 and does not.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8));
    if (s > 64 || s < -64) ++loud;
  }
  return loud;
}

TEST(SoundWindow, SevenPresetsAndOnePlays) {
  // Missing tools skip the test, but an unset TV_BINARY_DIR fails it.
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  static const stdfs::path base = stdfs::temp_directory_path();
  const stdfs::path dir = base / ("tv-sound-window-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "home/.config/tervane");
  const stdfs::path raw = dir / "speaker.raw";

  WindowOptions o;
  o.pendra = std::string(bin) + "/pendra";
  o.assets = "";  // the embedded page
  o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}};
  {
    // The inner scope destroys the driver before the sound file and the settings are read.
    WindowDriver win(dir, o);
    ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=settings-app]')", std::chrono::seconds(20)))
        << read_text(dir / "stderr");
    // Tabs are matched by their visible label, so renaming the tab breaks this step.
    win.sync("[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('设置')).click(); return true");
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=section-audio]')"));
    win.sync("document.querySelector('[data-testid=section-audio] .n-collapse-item__header-main').click(); return true");
    // Each wait confirms the element that the next click dereferences; without it querySelector
    // could still give null.
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=audio-enabled]')"));
    win.sync("document.querySelector('[data-testid=audio-enabled]').click(); return true");
    ASSERT_TRUE(win.wait_for("return document.querySelectorAll('[data-testid=audio-presets] button').length === 7"))
        << read_text(dir / "stderr");
    win.sync("document.querySelector('[data-testid=audio-preset-ji]').click(); return true");
    ASSERT_TRUE(win.wait_for("return [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes('音效测试播放成功'))",
                             std::chrono::seconds(10)))
        << read_text(dir / "stderr");
  }
  const stdfs::path sounds = dir / "home/.config/com.qelvaro.tervane/sounds";
  EXPECT_TRUE(stdfs::exists(sounds / "100w[100万].mp3")) << "the switch writes the first sound out";
  EXPECT_TRUE(stdfs::exists(sounds / "ji[鸡].mp3"));
  // The count is of 16-bit values beyond plus or minus 64, so a file of near-silence does not
  // pass.
  EXPECT_GT(loud_samples(raw), 8820u) << "no sound reached the output";
  auto saved = json::parse(read_text(dir / "home/.config/tervane/config.json"));
  EXPECT_EQ(saved["audio_config"]["notification_enabled"], true);
  EXPECT_EQ(saved["audio_config"]["custom_url"], "ji");
  // Reached only when no ASSERT returned early; after such a failure the folder stays, with
  // driver.log and stderr in it.
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::testing
