#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <fmt/format.h>

#include "pendra/features/audio/audio.hpp"
#include "utils/fs/fs.hpp"

namespace tv::pendra::audio {

namespace {

constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
// 1024 frames: about 23 ms per buffer, so a sound reaches the speaker well within 100 ms.
constexpr int kBufferFrames = 1024;

// The mixer's channel table is shared by every playback and grows while others play; its calls
// are not all made under its own lock (a channel's volume is read and set without it), so every
// call that touches channels or chunks goes through this one.
std::mutex& mixer_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e && *e ? std::string(e) : std::string("unknown error");
}

// The mixer's output device, shared by every sound that plays at the same time. The first
// playback opens it, the last one hands the closing to a short-lived thread (closing waits for
// SDL's audio thread, tens of milliseconds that a stopped sound should not make its caller wait).
// A playback that starts before that thread runs keeps the device open.
class Output {
 public:
  // The channel reserved for one playback, with the device open.
  std::expected<int, std::string> acquire() {
    std::lock_guard lock(mutex_);
    if (!open_) {
      SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "pendra");
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(fmt::format(fmt::runtime(kOutputFailed), sdl_error()));
      if (!decoders_ready_) {
        Mix_Init(MIX_INIT_MP3 | MIX_INIT_FLAC | MIX_INIT_OGG);
        decoders_ready_ = true;
      }
      if (Mix_OpenAudio(kFrequency, MIX_DEFAULT_FORMAT, kChannels, kBufferFrames) != 0) {
        std::string why = sdl_error();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::unexpected(fmt::format(fmt::runtime(kOutputFailed), why));
      }
      open_ = true;
      busy_.assign(static_cast<std::size_t>(Mix_AllocateChannels(-1)), false);
    }
    ++users_;
    for (std::size_t i = 0; i < busy_.size(); ++i)
      if (!busy_[i]) {
        busy_[i] = true;
        return static_cast<int>(i);
      }
    const int want = static_cast<int>(busy_.size()) + 8;
    int got = 0;
    {
      std::lock_guard mixer(mixer_lock());
      got = Mix_AllocateChannels(want);
    }
    if (got < want) {
      std::string why = sdl_error();
      release_locked(-1);
      return std::unexpected(fmt::format(fmt::runtime(kPlayerFailed), why));
    }
    const int channel = static_cast<int>(busy_.size());
    busy_.resize(static_cast<std::size_t>(want), false);
    busy_[static_cast<std::size_t>(channel)] = true;
    return channel;
  }

  void release(int channel) {
    std::lock_guard lock(mutex_);
    release_locked(channel);
  }

  void wait_released() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return users_ == 0 && !open_ && !closer_pending_; });
  }

 private:
  void release_locked(int channel) {
    if (channel >= 0 && static_cast<std::size_t>(channel) < busy_.size()) busy_[static_cast<std::size_t>(channel)] = false;
    if (--users_ > 0 || closer_pending_) return;
    closer_pending_ = true;
    std::thread([this] {
      std::lock_guard lock(mutex_);
      closer_pending_ = false;
      if (users_ == 0 && open_) {
        std::lock_guard mixer(mixer_lock());
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        open_ = false;
        busy_.clear();
      }
      changed_.notify_all();
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool decoders_ready_ = false;
  bool closer_pending_ = false;
  int users_ = 0;
  std::vector<bool> busy_;
};

Output& output() {
  // Never destroyed: a closing thread may still run while the process ends.
  static Output* o = new Output();
  return *o;
}

struct ChannelHold {
  int channel;
  ~ChannelHold() { output().release(channel); }
};

// Decodes and plays `bytes` on the held channel; returns when the sound ended or was stopped.
Status play_on(int channel, const std::string& bytes, std::string_view decode_failed, AudioController* controller) {
  if (!sniff_audio_format(bytes)) return std::unexpected(fmt::format(fmt::runtime(decode_failed), kUnknownFormat));
  Mix_Chunk* chunk = nullptr;
  {
    std::lock_guard mixer(mixer_lock());
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!rw) return std::unexpected(fmt::format(fmt::runtime(decode_failed), sdl_error()));
    chunk = Mix_LoadWAV_RW(rw, 1);
    if (!chunk) return std::unexpected(fmt::format(fmt::runtime(decode_failed), sdl_error()));
    Mix_VolumeChunk(chunk, MIX_MAX_VOLUME);
    Mix_Volume(channel, MIX_MAX_VOLUME);
    if (Mix_PlayChannel(channel, chunk, 0) < 0) {
      std::string why = sdl_error();
      Mix_FreeChunk(chunk);
      return std::unexpected(fmt::format(fmt::runtime(kPlayerFailed), why));
    }
  }
  auto playing = [&] {
    std::lock_guard mixer(mixer_lock());
    return Mix_Playing(channel) != 0;
  };
  while (playing()) {
    if (controller && controller->stop_requested()) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  std::lock_guard mixer(mixer_lock());
  Mix_HaltChannel(channel);
  Mix_FreeChunk(chunk);
  return {};
}

std::expected<int, std::string> hold_channel() { return output().acquire(); }

}  // namespace

std::optional<std::string_view> sniff_audio_format(std::string_view head) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE") return "wav";
  if (head.size() >= 4 && head.substr(0, 4) == "fLaC") return "flac";
  if (head.size() >= 4 && head.substr(0, 4) == "OggS") return "ogg";
  if (head.size() >= 10 && head.substr(0, 3) == "ID3") return "mp3";
  // A bare MPEG audio frame header: sync bits, then a version, layer, bit rate and sample rate
  // that exist.
  if (head.size() >= 4 && at(0) == 0xFF && (at(1) & 0xE0) == 0xE0) {
    const unsigned version = (at(1) >> 3) & 3, layer = (at(1) >> 1) & 3;
    const unsigned bitrate = at(2) >> 4, rate = (at(2) >> 2) & 3;
    if (version != 1 && layer != 0 && bitrate != 15 && rate != 3) return "mp3";
  }
  return std::nullopt;
}

Status play_sound_file(const stdfs::path& path, AudioController* controller) {
  auto channel = hold_channel();
  if (!channel) return std::unexpected(channel.error());
  ChannelHold hold{*channel};
  auto bytes = fs::read_file(path);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kOpenFileFailed), bytes.error()));
  return play_on(*channel, *bytes, kDecodeFileFailed, controller);
}

Status play_sound_data(std::string bytes, AudioController* controller) {
  auto channel = hold_channel();
  if (!channel) return std::unexpected(channel.error());
  ChannelHold hold{*channel};
  return play_on(*channel, bytes, kDecodeDataFailed, controller);
}

void wait_output_released() { output().wait_released(); }

}  // namespace tv::pendra::audio
