/*
 * Turns stat results into comparable stamps and judges whether a stamp was old enough, when the
 * file was read, to stand for its content.
 */
#include "utils/fs/stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace tv::fs {

namespace {
std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) { return file_stamp_at(AT_FDCWD, path.c_str()); }

std::optional<FileStamp> file_stamp_at(int dir_fd, const char* relative) {
  struct stat st{};
  if (::fstatat(dir_fd, relative, &st, 0) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::int64_t realtime_ns() {
  struct timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

bool stamp_settled(const FileStamp& stamp, std::int64_t read_ns) {
  // mtime can be set back by hand, but doing so moves ctime forward, so the later of the two
  // counts. With that at 5 s, a read at 7 s is settled and one at 6.9 s is not.
  return std::max(stamp.mtime_ns, stamp.ctime_ns) + kStampSettleNs <= read_ns;
}

}  // namespace tv::fs
