// File-system helpers: known folders, whole-file atomic writes, setting unreadable files aside,
// and an advisory lock between processes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::fs {

namespace stdfs = std::filesystem;

// $HOME, else the passwd entry; an error when neither gives an absolute folder.
std::expected<stdfs::path, std::string> home_dir();
// $XDG_CONFIG_HOME (when absolute), else ~/.config. Stands in for the roaming app-data folder.
std::expected<stdfs::path, std::string> config_dir();
// $XDG_DATA_HOME (when absolute), else ~/.local/share.
std::expected<stdfs::path, std::string> data_dir();
// $TMPDIR (when set and non-empty), else /tmp.
stdfs::path temp_dir();

// Reads the whole file. Errors carry the system's message text (strerror).
std::expected<std::string, std::string> read_file(const stdfs::path& path);

// Writes `content` as the file's new whole content: a temporary file in the same folder, fsync,
// rename over the target, fsync of the folder. `mode` applies to the new file.
std::expected<void, std::string> write_atomic(const stdfs::path& path, std::string_view content, unsigned mode = 0600);

// Copies an unreadable file to "<name>.corrupt-<UTC stamp YYYYMMDDTHHMMSSZ>" beside it and
// returns the new path; the original is left in place for the caller to overwrite.
std::expected<stdfs::path, std::string> set_aside_corrupt(const stdfs::path& path);

// Exclusive advisory lock (flock) on a lock file, created 0600 when missing; released on
// destruction. Also serialises threads of one process when each takes its own FileLock.
class FileLock {
 public:
  static std::expected<FileLock, std::string> acquire(const stdfs::path& lock_file);
  // Without waiting: nothing when another holder has the lock.
  static std::expected<std::optional<FileLock>, std::string> try_acquire(const stdfs::path& lock_file);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tv::fs
