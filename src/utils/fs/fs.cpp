#include "utils/fs/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/time/time.hpp"

namespace tv::fs {

namespace {

constexpr std::string_view kNoHome = "无法获取用户主目录";

std::string errno_text(int err) { return std::strerror(err); }

std::optional<stdfs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  stdfs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Closes on scope exit; -1 means nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<stdfs::path, std::string> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return stdfs::path(found->pw_dir);
  return std::unexpected(std::string(kNoHome));
}

std::expected<stdfs::path, std::string> config_dir() {
  if (auto c = absolute_env("XDG_CONFIG_HOME")) return *c;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".config";
}

std::expected<stdfs::path, std::string> data_dir() {
  if (auto d = absolute_env("XDG_DATA_HOME")) return *d;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share";
}

stdfs::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return stdfs::path(t);
  return "/tmp";
}

std::expected<std::string, std::string> read_file(const stdfs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  std::string out;
  struct stat st{};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_atomic(const stdfs::path& path, std::string_view content, unsigned mode) {
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // A name of our own in the same folder, so the rename stays on one file system.
  // O_EXCL plus a per-process counter keeps concurrent writers (threads or processes) apart.
  static std::atomic<unsigned> counter{0};
  stdfs::path tmp;
  Fd f;
  for (int attempt = 0; f.fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (f.fd < 0 && (errno != EEXIST || attempt > 100)) return std::unexpected(errno_text(errno));
  }
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(f.release());
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  };
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(f.fd, mode) != 0) return fail(errno);
  if (auto w = write_all(f.fd, content); !w) {
    ::close(f.release());
    ::unlink(tmp.c_str());
    return w;
  }
  if (::fsync(f.fd) != 0) return fail(errno);
  if (::close(f.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  // Makes the rename itself durable; a folder that cannot be synced leaves the file in place.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

std::expected<stdfs::path, std::string> set_aside_corrupt(const stdfs::path& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  stdfs::path base = path;
  base += ".corrupt-" + time::utc_file_stamp(time::now());
  stdfs::path target = base;
  // Two set-asides within one second must not overwrite each other.
  for (int n = 1; ::access(target.c_str(), F_OK) == 0; ++n) {
    target = base;
    target += fmt::format("-{}", n);
  }
  if (auto w = write_atomic(target, *content, 0600); !w) return std::unexpected(w.error());
  return target;
}

std::expected<FileLock, std::string> FileLock::acquire(const stdfs::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return FileLock(fd);
}

std::expected<std::optional<FileLock>, std::string> FileLock::try_acquire(const stdfs::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return std::unexpected(errno_text(err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace tv::fs
