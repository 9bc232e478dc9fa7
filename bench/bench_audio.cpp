// Notification sound latency, measured where the samples come out: SDL's disk driver writes the
// mixed output to a file in real time, and a watcher reads it as it grows.
//
//   start  play_notification_sound (the popup's call) until the first non-silent sample reaches
//          the output; anchor: bare SDL_mixer (open, play an already decoded sound) in this run.
//   stop   stop_audio_sound until the mixer hands out its last buffer with sound (seen by a
//          post-mix hook; the file cannot show it, stdio holds back its tail until the output
//          closes), and until the waiting test_audio_sound answers; anchor: Mix_HaltChannel until
//          the last buffer with sound, in this run.
// Targets: start <= 100 ms, stop <= 50 ms. Medians of several runs.
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pendra/features/audio/audio.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tv::pendra::audio;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads the driver's file as it grows.
class OutputWatch {
 public:
  explicit OutputWatch(stdfs::path file) : file_(std::move(file)) {}
  // Milliseconds after `from` at which the first non-silent sample appears; -1 after `limit_ms`.
  double first_sound(Clock::time_point from, double limit_ms) {
    while (ms_since(from) < limit_ms) {
      if (read_new() > 0) return ms_since(from);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

 private:
  // Non-silent samples among the bytes written since the last call.
  std::size_t read_new() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return 0;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    if (size < offset_) offset_ = 0;  // a new output truncated the file
    if (size - offset_ < 2) return 0;
    std::vector<char> buf((size - offset_) & ~std::size_t(1));
    in.seekg(static_cast<std::streamoff>(offset_));
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    offset_ += buf.size();
    std::size_t loud = 0;
    for (std::size_t i = 0; i + 1 < buf.size(); i += 2) {
      const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(buf[i]) | (static_cast<std::uint8_t>(buf[i + 1]) << 8));
      if (std::abs(static_cast<int>(s)) > 64) ++loud;
    }
    return loud;
  }
  stdfs::path file_;
  std::size_t offset_ = 0;
};

// Post-mix hook: when the mixer last handed out a buffer with sound in it after `arm`. Every
// buffer then still takes one period to play out; that is the same for both measures.
struct SoundProbe {
  std::atomic<std::int64_t> armed_at{0};  // steady-clock ticks; 0: not armed
  std::atomic<std::int64_t> loud_at{0};
  void arm() {
    loud_at = 0;
    armed_at = Clock::now().time_since_epoch().count();
  }
  static void hook(void* self, Uint8* stream, int len) {
    auto* p = static_cast<SoundProbe*>(self);
    if (p->armed_at.load() == 0) return;
    const auto* s = reinterpret_cast<const std::int16_t*>(stream);
    for (int i = 0; i < len / 2; ++i)
      if (std::abs(static_cast<int>(s[i])) > 64) {
        p->loud_at = Clock::now().time_since_epoch().count();
        return;
      }
  }
  // Milliseconds from arming to the last buffer with sound; 0 when none came after arming.
  double result_ms() {
    const std::int64_t from = armed_at.exchange(0), at = loud_at.load();
    if (at <= from) return 0;
    return std::chrono::duration<double, std::milli>(Clock::duration(at - from)).count();
  }
};

std::string wav(double seconds) {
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
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * i / rate))));
  return out;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tv-bench-audio-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const stdfs::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  const stdfs::path raw = root / "out.raw";
  ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  const stdfs::path long_sound = root / "long.wav";
  std::ofstream(long_sound, std::ios::binary) << wav(5);

  tv::config::ConfigCell cell;
  cell.with([&](tv::config::AppConfig& c) { c.audio_config.notification_enabled = true; });
  AudioAssetManager assets;
  if (!assets.init_audio_assets()) return 1;
  AudioController controller;
  std::vector<std::thread> tasks;
  AudioDeps deps{&cell, assets, &controller, change_and_save_config, app_config_dir,
                 [&](std::function<void()> t) { tasks.emplace_back(std::move(t)); }};
  const int runs = 9;
  int failures = 0;

  // ---- start: the command ----
  std::vector<double> start_ours;
  for (int i = 0; i < runs; ++i) {
    stdfs::remove(raw);
    OutputWatch watch(raw);
    const auto t0 = Clock::now();
    if (!play_notification_sound(deps)) ++failures;
    const double first = watch.first_sound(t0, 2000);
    if (first < 0) ++failures;
    else start_ours.push_back(first);
    if (std::getenv("TV_BENCH_VERBOSE")) std::printf("start run %d: %.1f\n", i, first);
    (void)stop_audio_sound(deps);
    for (auto& t : tasks) t.join();
    tasks.clear();
    wait_output_released();
  }

  // ---- start: bare SDL_mixer on the same driver, the sound decoded beforehand ----
  const auto& first_sound = builtin_sounds().front();
  std::vector<double> start_anchor, stop_anchor;
  SoundProbe probe;
  for (int i = 0; i < runs; ++i) {
    stdfs::remove(raw);
    OutputWatch watch(raw);
    const auto t0 = Clock::now();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) return 1;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(first_sound.bytes.data(), static_cast<int>(first_sound.bytes.size())), 1);
    if (!chunk) return 1;
    Mix_PlayChannel(0, chunk, 0);
    const double first = watch.first_sound(t0, 2000);
    if (first < 0) ++failures;
    else start_anchor.push_back(first);
    Mix_SetPostMix(SoundProbe::hook, &probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe.arm();
    Mix_HaltChannel(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double silent = probe.result_ms();
    stop_anchor.push_back(silent);
    if (std::getenv("TV_BENCH_VERBOSE")) std::printf("anchor run %d: start %.1f stop %.1f\n", i, first, silent);
    Mix_SetPostMix(nullptr, nullptr);
    Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // ---- stop: a 5-s test sound stopped after 300 ms ----
  std::vector<double> stop_silent, stop_answer;
  (void)set_audio_url(deps, long_sound.string());
  for (int i = 0; i < runs; ++i) {
    stdfs::remove(raw);
    OutputWatch watch(raw);
    auto testing = std::async(std::launch::async, [&] { return test_audio_sound(deps); });
    if (watch.first_sound(Clock::now(), 2000) < 0) ++failures;
    Mix_SetPostMix(SoundProbe::hook, &probe);  // the output is open now
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    probe.arm();
    const auto t0 = Clock::now();
    (void)stop_audio_sound(deps);
    testing.wait();
    stop_answer.push_back(ms_since(t0));
    wait_output_released();
    const double silent = probe.result_ms();
    stop_silent.push_back(silent);
    if (std::getenv("TV_BENCH_VERBOSE")) std::printf("stop run %d: silent %.1f answer %.1f\n", i, silent, stop_answer.back());
    if (!testing.get()) ++failures;
    wait_output_released();
  }
  stdfs::remove_all(root);

  if (start_ours.empty() || start_anchor.empty()) return 1;
  const double s_ours = median(start_ours), s_anchor = median(start_anchor);
  const double st_silent = median(stop_silent), st_answer = median(stop_answer), st_anchor = median(stop_anchor);
  std::printf("audio (disk driver, %d runs, medians)\n", runs);
  std::printf("  start: play_notification_sound -> first sample %6.1f ms   anchor bare SDL_mixer %6.1f ms   (%.2fx)  target <= 100 ms: %s\n",
              s_ours, s_anchor, s_ours / s_anchor, s_ours <= 100 ? "met" : "MISSED");
  std::printf("  stop:  stop_audio_sound -> last sound mixed %6.1f ms   anchor Mix_HaltChannel %6.1f ms   target <= 50 ms: %s\n",
              st_silent, st_anchor, st_silent <= 50 ? "met" : "MISSED");
  std::printf("         stop_audio_sound -> test_audio_sound answers %6.1f ms                           target <= 50 ms: %s\n",
              st_answer, st_answer <= 50 ? "met" : "MISSED");
  if (failures) std::printf("  %d runs failed\n", failures);
  return failures ? 1 : 0;
}
