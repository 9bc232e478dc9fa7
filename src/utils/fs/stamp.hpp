// What a file is and when it last changed, as stat(2) reports it: enough to tell whether a file
// read earlier can be trusted to hold the same bytes now, without reading it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tv::fs {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names (symbolic links followed); nothing when it cannot be stat'ed.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The same for `relative` below the open folder `dir_fd`: no walk of the whole path each time.
std::optional<FileStamp> file_stamp_at(int dir_fd, const char* relative);

// The wall clock in nanoseconds, the clock file times are taken from.
std::int64_t realtime_ns();

// File systems keep times only as finely as their clock ticks (a jiffy, a second on some), so a
// file changed just before it was read can change again without its stamp moving. A stamp is
// only trusted to stand for the content once it is this much older than the moment of reading.
inline constexpr std::int64_t kStampSettleNs = 2'000'000'000;

// True when content read at `read_ns` (taken after the stamp) may be reused while the stamp
// stays the same.
bool stamp_settled(const FileStamp& stamp, std::int64_t read_ns);

}  // namespace tv::fs
