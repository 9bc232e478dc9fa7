// A private home per test (HOME, XDG_CONFIG_HOME, TMPDIR), small generated sounds, and the
// output file of SDL's disk driver read back as samples.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pendra/features/audio/audio.hpp"
#include "utils/fs/fs.hpp"

namespace tv::pendra::audio::testing {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A mono 16-bit 44.1 kHz WAV file holding a sine of `seconds` at half scale.
inline std::string wav_bytes(double seconds, double hz = 440) {
  const std::uint32_t rate = 44100, frames = static_cast<std::uint32_t>(seconds * rate);
  std::string out;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](std::uint16_t v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
  out += "RIFF";
  u32(36 + frames * 2);
  out += "WAVEfmt ";
  u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
  out += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * hz * i / rate))));
  return out;
}

// Largest absolute sample and the count of samples that are not silent in a raw S16 file.
struct Loudness {
  int peak = 0;
  std::size_t loud_samples = 0;
  std::size_t samples = 0;
};
inline Loudness loudness_of(const stdfs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Loudness l;
  l.samples = bytes.size() / 2;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    const int a = std::abs(static_cast<int>(s));
    l.peak = std::max(l.peak, a);
    if (a > 64) ++l.loud_samples;
  }
  return l;
}

struct AudioHome : ::testing::Test {
  stdfs::path root;

  void SetUp() override {
    static const stdfs::path base = stdfs::temp_directory_path();  // before TMPDIR points into a test
    root = base /
           ("tv-audio-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    for (const char* d : {"home", "config", "tmp"}) stdfs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
  }
  void TearDown() override {
    wait_output_released();
    stdfs::remove_all(root);
  }

  stdfs::path write(const std::string& name, const std::string& bytes) {
    const stdfs::path p = root / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  stdfs::path sounds_dir() const { return root / "config" / std::string(kAppIdentifier) / "sounds"; }
};

}  // namespace tv::pendra::audio::testing
