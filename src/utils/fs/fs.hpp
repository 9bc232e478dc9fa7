// File-system helpers: known folders, whole-file atomic writes, setting unreadable files aside,
// an advisory lock between processes, and folders held open by descriptor for stores that must
// never be reached through a link.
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
// $XDG_CACHE_HOME (when absolute), else ~/.cache.
std::expected<stdfs::path, std::string> cache_dir();
// $TMPDIR (when set and non-empty), else /tmp.
stdfs::path temp_dir();

// Reads the whole file. Errors carry the system's message text (strerror).
std::expected<std::string, std::string> read_file(const stdfs::path& path);
// The same for a file that must be a regular one (links followed): a FIFO, device or folder is
// refused (EINVAL, EISDIR) before anything waits on it or reads it without end.
std::expected<std::string, std::string> read_regular_file(const stdfs::path& path);

// Writes `content` as the file's new whole content: a temporary file ".NAME.tmp-PID-N" in the same
// folder, fsync, rename over the target, fsync of the folder. `mode` applies to the new file.
// After the rename, temporary files of this naming left in that folder by processes that no
// longer run (killed mid-write) are removed; those of live processes stay.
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
  // The lock file `name` inside the folder open as `dir_fd`; a link there is refused.
  static std::expected<FileLock, std::string> acquire_at(int dir_fd, std::string_view name);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What stands at a name, the name itself not followed when it is a link.
enum class EntryKind { Missing, Regular, Directory, Symlink, Other };

// A folder held open by descriptor. Every operation takes one entry name of the folder ("a.json",
// never "x/a.json") and never follows a link at that name: a link put in place of a store's file
// or sub-folder is refused instead of being read through, written through or replaced, and the
// folder cannot be swapped for another between two steps.
class Dir {
 public:
  Dir() = default;
  // The folder at `path`; links within `path` itself are followed (it is the caller's choice).
  static std::expected<Dir, std::string> open(const stdfs::path& path);
  // The sub-folder `name`, created (0777 less the umask) when `create` and missing. A link or
  // anything but a folder at `name` is an error.
  std::expected<Dir, std::string> child(std::string_view name, bool create) const;

  EntryKind kind(std::string_view name) const;
  // Whole content of the regular file `name`; a link, a folder or a device there is an error.
  std::expected<std::string, std::string> read_file(std::string_view name) const;
  // As fs::write_atomic, inside this folder.
  std::expected<void, std::string> write_atomic(std::string_view name, std::string_view content, unsigned mode = 0600) const;
  // As fs::set_aside_corrupt for the regular file `name`; returns the copy's path.
  std::expected<stdfs::path, std::string> set_aside_corrupt(std::string_view name) const;
  // Renames `from` to `to` within this folder or into the sub-folder `to_dir`.
  std::expected<void, std::string> rename(std::string_view from, const Dir& to_dir, std::string_view to) const;
  std::expected<FileLock, std::string> lock(std::string_view name) const { return FileLock::acquire_at(fd_, name); }

  const stdfs::path& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

 private:
  Dir(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  stdfs::path path_;
};

}  // namespace tv::fs
