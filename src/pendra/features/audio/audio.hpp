// pendra's notification sounds: the table of built-in sounds, writing one out as a file,
// playback on SDL2_mixer with a shared stop flag, and the bodies of the nine sound commands.
//
//   AudioAssetManager  the table of sounds (`AudioAsset` records, in table order: the first
//                      built-in sound is always "100w"), filled from the sounds compiled into the
//                      program, else from the development folder assets/resources.
//   prepare_sound_file writes a built-in sound once into <config dir>/com.qelvaro.tervane/sounds/
//                      (temporary file + rename) and reuses it from then on.
//   AudioController    the one stop flag; every start of a playback clears it, the playback loop
//                      reads it every 10 ms, `stop_audio_sound` sets it.
//   play_sound         picks the sound for a custom sound text (empty, an address, an id, an id
//                      with an extension, else a path), downloads an address (30 s, 20 MiB, stops
//                      with the flag), checks the content is MP3/WAV/FLAC/Ogg and plays it on its
//                      own mixer channel; returns when it ended or was stopped.
//   AudioDeps + the command functions: what the command table calls, everything injected;
//   serve_audio_commands puts them on the table's rows, manage_audio registers the controller
//   with the application, init_audio fills the table at set-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::app {
class CommandRegistry;
}
namespace tv::shell {
class ManagedState;
}

namespace tv::pendra::audio {

namespace stdfs = std::filesystem;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view kAssetsTarget = "tervane::ui::audio_assets";
inline constexpr std::string_view kAudioTarget = "tervane::ui::audio";
inline constexpr std::string_view kAppIdentifier = "com.qelvaro.tervane";

// ---- texts ----
inline constexpr std::string_view kLockFailed = "获取管理器锁失败: {}";
inline constexpr std::string_view kLoadedEmbedded = "✅ 从内嵌资源加载了 {} 个音频资源";
inline constexpr std::string_view kEmbeddedFallback = "⚠️ 内嵌资源加载失败，尝试从开发环境文件系统加载...";
inline constexpr std::string_view kDevDirMissing = "开发环境音频目录不存在: {}";
inline constexpr std::string_view kDevDirReadFailed = "读取音频目录失败: {}";
inline constexpr std::string_view kDevEntryFailed = "读取目录项失败: {}";
inline constexpr std::string_view kDevScanned = "✅ 扫描音频目录，发现 {} 个音频文件";
inline constexpr std::string_view kMissingBracket = "音频文件名格式错误（缺少右方括号）: {}";
inline constexpr std::string_view kRefreshFailed = "刷新音频资源失败: {}";
inline constexpr std::string_view kAssetNotFound = "未找到音频资源: {}";
inline constexpr std::string_view kNoAppConfigDir = "无法获取应用配置目录: {}";
inline constexpr std::string_view kCreateSoundsDirFailed = "创建sounds目录失败: {}";
inline constexpr std::string_view kWriteEmbeddedFailed = "写入内嵌音频文件失败: {}";
inline constexpr std::string_view kCopyFailed = "复制音频文件失败: {}";
inline constexpr std::string_view kAssetMissing = "音频资源 '{}' 不存在。请将该音频文件内置到程序中，或放入开发环境音频目录: {}/";

inline constexpr std::string_view kConfigFailed = "获取配置失败: {}";
inline constexpr std::string_view kPrepareFailed = "准备音频文件失败: {}";
inline constexpr std::string_view kTestFailed = "音效测试失败: {}";
inline constexpr std::string_view kPlayFailedLog = "播放音频失败: {}";
inline constexpr std::string_view kNoAssets = "没有可用的音频资源";
inline constexpr std::string_view kFileMissing = "音频文件不存在: {}";
inline constexpr std::string_view kDownloadFailed = "下载音频文件失败: {}";
inline constexpr std::string_view kDownloadStatus = "下载音频文件失败，状态码: {}";
inline constexpr std::string_view kReadDataFailed = "读取音频数据失败: {}";
inline constexpr std::string_view kOutputFailed = "创建音频输出流失败: {}";
inline constexpr std::string_view kPlayerFailed = "创建音频播放器失败: {}";
inline constexpr std::string_view kOpenFileFailed = "打开音频文件失败: {}";
inline constexpr std::string_view kDecodeFileFailed = "解码音频文件失败: {}";
inline constexpr std::string_view kDecodeDataFailed = "解码音频数据失败: {}";
inline constexpr std::string_view kTaskFailed = "音频播放任务失败: {}";
inline constexpr std::string_view kUnknownFormat = "无法识别的音频格式（支持 MP3、WAV、FLAC、Ogg Vorbis）";
inline constexpr std::string_view kTooLarge = "音频数据超过 20 MiB 上限";

// ---- limits of a sound address ----
inline constexpr std::chrono::seconds kDownloadTimeout{30};
inline constexpr std::size_t kMaxDownloadBytes = 20u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds kStopPoll{10};

// ---- the table of sounds ----

struct AudioAsset {
  std::string id;
  std::string name;
  std::string filename;
  bool operator==(const AudioAsset&) const = default;
  static const json::RecordDesc<AudioAsset>& record();
};

// id and name from a file name ("ji[鸡].mp3" -> ji, 鸡; "My Sound.MP3" -> my_sound, My Sound).
AudioAsset parse_audio_file_name(std::string_view file_name);
// The text after the last "." in lower case is one of mp3 wav ogg m4a aac flac.
bool has_supported_extension(std::string_view file_name);

// A sound compiled into the program.
struct BuiltinSound {
  std::string_view filename;
  std::string_view bytes;
};
// The built-in sounds in table order; those whose bytes were not embedded are left out.
const std::vector<BuiltinSound>& builtin_sounds();
// The file names of the built-in table, in its order.
const std::vector<std::string_view>& builtin_sound_names();

class AudioAssetManager {
 public:
  struct Sources {
    // What the program carries; builtin_sounds() unless a test gives its own.
    std::vector<BuiltinSound> builtin = builtin_sounds();
    // The development folder; empty: "assets/resources" under the current working folder.
    std::optional<stdfs::path> dev_dir;
  };
  AudioAssetManager() = default;
  explicit AudioAssetManager(Sources sources) : sources_(std::move(sources)) {}

  // Puts every built-in sound into the table (an id already present is replaced in place), or,
  // with none built in, every supported file of the development folder.
  Status init_audio_assets();
  // Copies of the records in table order.
  std::vector<AudioAsset> list_audio_assets() const;
  std::expected<std::vector<AudioAsset>, std::string> refresh_audio_assets();
  std::optional<AudioAsset> first() const;
  bool contains(std::string_view id) const;

  // The playable file of sound `id` inside `app_dir`/sounds: an existing file is reused as it
  // is; a new one is written to a temporary name and renamed, so a torn write is never reused.
  // Serialised with all other table use.
  std::expected<stdfs::path, std::string> prepare_sound_file(
      const std::function<std::expected<stdfs::path, std::string>()>& app_dir, std::string_view id);

  stdfs::path dev_dir() const;

 private:
  void put(AudioAsset asset);  // caller holds mutex_
  Sources sources_;
  mutable std::mutex mutex_;
  std::vector<AudioAsset> table_;
};

// The process-wide table.
AudioAssetManager& audio_assets();
// The application's own folder: <config dir>/com.qelvaro.tervane.
std::expected<stdfs::path, std::string> app_config_dir();

// ---- playback ----

class AudioController {
 public:
  void stop() { stop_.store(true); }
  void clear() { stop_.store(false); }
  bool stop_requested() const { return stop_.load(); }

 private:
  std::atomic<bool> stop_{false};
};

// Blocking: opens the output (shared by sounds playing at the same time), decodes, plays on a
// channel of its own, and waits until the end, or, with a controller, until its flag is set.
Status play_sound_file(const stdfs::path& path, AudioController* controller);
Status play_sound_data(std::string bytes, AudioController* controller);
// The container a sound's first bytes announce, or nothing for anything else (text, HTML...).
std::optional<std::string_view> sniff_audio_format(std::string_view head);
// Blocks until no sound plays and the output has been released (tests, shutdown).
void wait_output_released();

// Where a custom sound text points.
struct SoundSource {
  enum class Kind { Builtin, LocalFile, Address };
  Kind kind;
  std::string value;  // the id, the path or the address
  bool operator==(const SoundSource&) const = default;
};
std::expected<SoundSource, std::string> choose_sound_source(const AudioAssetManager& assets, const std::string& custom);

struct PlayContext {
  AudioAssetManager& assets;
  AudioController* controller;  // nullptr: not registered, sounds play to their end
  std::function<std::expected<stdfs::path, std::string>()> app_dir = app_config_dir;
};
// Chooses, prepares or downloads, and plays; success once the sound ended or was stopped.
Status play_sound(const PlayContext& ctx, const std::string& custom);

// ---- the commands ----

using ConfigChange = std::function<void(config::AppConfig&)>;
// A setter's save: a process-wide lock across change and save, so saves land in order.
Status change_and_save_config(config::ConfigCell& cell, const ConfigChange& change);

struct AudioDeps {
  // The settings; only the commands that read or write them use it.
  config::ConfigCell* config = nullptr;
  AudioAssetManager& assets;
  AudioController* controller = nullptr;
  // Changes the settings under their lock, then writes the file ("保存配置失败: {}" on error).
  std::function<Status(config::ConfigCell&, const ConfigChange&)> change_and_save = change_and_save_config;
  std::function<std::expected<stdfs::path, std::string>()> app_dir = app_config_dir;
  // Starts a task nobody waits for (the command runtime); empty: a thread of its own.
  std::function<void(std::function<void()>)> spawn;
};

using Result = std::expected<json::Json, std::string>;
Result get_audio_notification_enabled(AudioDeps& deps);
Result set_audio_notification_enabled(AudioDeps& deps, bool enabled);
Result get_audio_url(AudioDeps& deps);
Result set_audio_url(AudioDeps& deps, const std::string& url);
Result play_notification_sound(AudioDeps& deps);
Result test_audio_sound(AudioDeps& deps);
Result stop_audio_sound(AudioDeps& deps);
Result get_available_audio_assets(AudioDeps& deps);
Result refresh_audio_assets(AudioDeps& deps);

// ---- in the program ----

// The nine commands, each with the application's settings, controller and runtime.
void serve_audio_commands(app::CommandRegistry& registry);
// The one AudioController of the application.
void manage_audio(shell::ManagedState& state);
// The set-up's fill of the process-wide table.
Status init_audio();

}  // namespace tv::pendra::audio
