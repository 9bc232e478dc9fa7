/*
 * Keeps a table of sounds and turns a sound's id into a file on disk that a player can open.
 * `init_audio_assets` fills the table from the built-in sounds, or from a development folder when
 * that leaves it empty, deriving id and display name from each file name. `prepare_sound_file`
 * looks an id up and writes the sound into the `sounds` folder on first request; later requests
 * reuse that file. The table must be filled before ids can be found, and `mutex_` guards it, with
 * `put` relying on its callers to hold the lock.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "pendra/features/audio/audio.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::pendra::audio {

const json::RecordDesc<AudioAsset>& AudioAsset::record() {
  static const json::RecordDesc<AudioAsset> d{"struct AudioAsset", {
      json::required("id", &AudioAsset::id),
      json::required("name", &AudioAsset::name),
      json::required("filename", &AudioAsset::filename),
  }};
  return d;
}

namespace {

// The root locale keeps the result the same on every system: under Turkish rules "I" would become
// a dotless letter, and ids would change with the user's language.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// One character for another, the only replacing the names need (" " -> "_", "\\" -> "/").
std::string replace_char(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

std::string without(std::string s, std::string_view chars) {
  std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return s;
}

std::string id_of(std::string_view text) { return replace_char(lower(text), ' ', '_'); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes the bytes to a fresh temporary name beside `target` and renames it over; a crash or a
// full disk mid-write leaves no file under the real name to be reused later.
Status write_whole_new(const stdfs::path& target, std::string_view bytes) {
  // The temporary file shares the target's folder, so the rename stays within one file system and
  // swaps the name in one step.
  stdfs::path temp = target;
  temp += fmt::format(".tmp-{}", ::getpid());
  // O_TRUNC clears what an earlier process with the same process id may have left; O_NOFOLLOW
  // makes the open fail if the name is a symbolic link.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in; the code is saved before close and
      // unlink can overwrite it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is forced to disk before the rename, or a power cut could leave the real name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

}  // namespace

// Looks after the last dot, without regard to case: "a.b.MP3" passes, "mp3" with no dot does not.
bool has_supported_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = lower(file_name.substr(dot + 1));
  static constexpr std::string_view kSupported[] = {"mp3", "wav", "ogg", "m4a", "aac", "flac"};
  return std::find(std::begin(kSupported), std::end(kSupported), ext) != std::end(kSupported);
}

// The stem ends at the first dot, and brackets split it into id and display name: "deng[噔].mp3"
// gives id "deng" and name "噔".
AudioAsset parse_audio_file_name(std::string_view file_name) {
  const std::string stem(file_name.substr(0, file_name.find('.')));
  AudioAsset a;
  a.filename = std::string(file_name);
  const auto open = stem.find('['), close = stem.find(']');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const std::string id_part(text::trim_unicode_space(std::string_view(stem).substr(0, open)));
    const std::string name_part(text::trim_unicode_space(std::string_view(stem).substr(open + 1, close - open - 1)));
    // An empty half is filled from the other: "[Big Bell]" gives id "big_bell" and name "Big
    // Bell", and "Big Bell[]" gives the same pair.
    a.id = id_part.empty() ? without(id_of(stem), "[]") : id_of(id_part);
    if (!name_part.empty()) a.name = name_part;
    else if (!id_part.empty()) a.name = id_part;
    else a.name = without(stem, "[]");
  } else if (open != std::string::npos && close == std::string::npos) {
    TV_WARN(kAssetsTarget, fmt::runtime(kMissingBracket), file_name);
    a.id = without(id_of(stem), "[");
    a.name = without(stem, "[");
  } else if (open != std::string::npos) {
    // "a]b[c": a closing bracket before the opening one; read it as a plain name without brackets.
    a.id = without(id_of(stem), "[]");
    a.name = without(stem, "[]");
  } else {
    // Any stem without an opening bracket ends up here, so "a]b" keeps its bracket in both id and
    // name.
    a.id = id_of(stem);
    a.name = stem;
  }
  return a;
}

const std::vector<std::string_view>& builtin_sound_names() {
  static const std::vector<std::string_view> names = {
      "100w[100万].mp3", "deng[噔].mp3",     "pendra[pendra].mp3", "elegant[销魂].mp3",
      "ganma[Zumo].mp3", "gaowan[睾丸了].mp3", "ji[鸡].mp3",
  };
  return names;
}

// The id is the key: a second asset with the same id replaces the first at its old position, so
// loading the built-in sounds again adds no duplicates. "Ding.mp3" and "ding.wav" both have id
// "ding", and the later one wins.
void AudioAssetManager::put(AudioAsset asset) {
  auto it = std::find_if(table_.begin(), table_.end(), [&](const AudioAsset& a) { return a.id == asset.id; });
  if (it != table_.end()) *it = std::move(asset);
  else table_.push_back(std::move(asset));
}

stdfs::path AudioAssetManager::dev_dir() const {
  if (sources_.dev_dir) return *sources_.dev_dir;
  std::error_code ec;
  stdfs::path base = stdfs::current_path(ec);
  if (ec) base.clear();
  return base / "assets" / "resources";
}

Status AudioAssetManager::init_audio_assets() {
  std::lock_guard lock(mutex_);
  for (const auto& sound : sources_.builtin)
    if (has_supported_extension(sound.filename)) put(parse_audio_file_name(sound.filename));
  // Start-up lines go to the log: pendra's stderr is the failure text its caller shows.
  if (!table_.empty()) {
    TV_INFO(kAssetsTarget, fmt::runtime(kLoadedEmbedded), table_.size());
    return {};
  }
  TV_WARN(kAssetsTarget, "{}", kEmbeddedFallback);
  const stdfs::path dir = dev_dir();
  std::error_code ec;
  if (!stdfs::exists(dir, ec)) return std::unexpected(fmt::format(fmt::runtime(kDevDirMissing), dir.string()));
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kDevDirReadFailed), ec.message()));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kDevEntryFailed), ec.message()));
    // A separate error code, so an entry whose type cannot be read is merely skipped and does not
    // end the scan.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !has_supported_extension(name)) continue;
    put(parse_audio_file_name(name));
  }
  // An iterator that fails to advance becomes the end iterator, which stops the loop before its
  // own check runs; the error is picked up here.
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kDevEntryFailed), ec.message()));
  TV_INFO(kAssetsTarget, fmt::runtime(kDevScanned), table_.size());
  return {};
}

std::vector<AudioAsset> AudioAssetManager::list_audio_assets() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::expected<std::vector<AudioAsset>, std::string> AudioAssetManager::refresh_audio_assets() {
  if (auto st = init_audio_assets(); !st) return std::unexpected(fmt::format(fmt::runtime(kRefreshFailed), st.error()));
  return list_audio_assets();
}

std::optional<AudioAsset> AudioAssetManager::first() const {
  std::lock_guard lock(mutex_);
  if (table_.empty()) return std::nullopt;
  return table_.front();
}

bool AudioAssetManager::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(table_.begin(), table_.end(), [&](const AudioAsset& a) { return a.id == id; });
}

std::expected<stdfs::path, std::string> AudioAssetManager::prepare_sound_file(
    const std::function<std::expected<stdfs::path, std::string>()>& app_dir, std::string_view id) {
  // Held through the file work too: the temporary name differs only by process id, so two threads
  // preparing the same sound would otherwise write to one temporary file.
  std::lock_guard lock(mutex_);
  auto it = std::find_if(table_.begin(), table_.end(), [&](const AudioAsset& a) { return a.id == id; });
  if (it == table_.end()) return std::unexpected(fmt::format(fmt::runtime(kAssetNotFound), id));
  const AudioAsset asset = *it;
  auto base = app_dir();
  if (!base) return std::unexpected(fmt::format(fmt::runtime(kNoAppConfigDir), base.error()));
  const stdfs::path folder = *base / "sounds";
  const stdfs::path target = folder / asset.filename;
  std::error_code ec;
  // Existence alone counts as complete, which holds because `write_whole_new` gives a file its
  // real name only after all bytes are written.
  if (stdfs::exists(target, ec)) return target;
  stdfs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCreateSoundsDirFailed), ec.message()));

  // Built-in names are matched with forward slashes, so "a\b.mp3" looks for "a/b.mp3"; the target
  // keeps the asset's own spelling.
  const std::string key = replace_char(asset.filename, '\\', '/');
  for (const auto& sound : sources_.builtin) {
    if (sound.filename != key) continue;
    if (auto st = write_whole_new(target, sound.bytes); !st)
      return std::unexpected(fmt::format(fmt::runtime(kWriteEmbeddedFailed), st.error()));
    return target;
  }
  const stdfs::path dir = dev_dir();
  const stdfs::path source = dir / asset.filename;
  if (!stdfs::exists(source, ec))
    return std::unexpected(fmt::format(fmt::runtime(kAssetMissing), id, dir.string()));
  auto bytes = fs::read_file(source);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), bytes.error()));
  if (auto st = write_whole_new(target, *bytes); !st)
    return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), st.error()));
  return target;
}

AudioAssetManager& audio_assets() {
  // Never destroyed: playback threads may still reach it while the process ends.
  static AudioAssetManager* manager = new AudioAssetManager();
  return *manager;
}

std::expected<stdfs::path, std::string> app_config_dir() {
  auto base = fs::config_dir();
  if (!base) return std::unexpected(base.error());
  return *base / std::string(kAppIdentifier);
}

}  // namespace tv::pendra::audio
