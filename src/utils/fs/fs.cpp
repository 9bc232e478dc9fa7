/*
 * Wraps POSIX file calls so that their failures come back as strerror text. Both forms of
 * write_atomic share one sequence, since the path form opens the parent folder as a Dir: exclusive
 * temporary file, write, fsync, rename, folder fsync, then a sweep for leftovers of dead
 * processes. The read functions differ in what they check before and after opening, then hand the
 * descriptor to one loop, read_all. Descriptors belong to Fd, FileLock or Dir, which hold -1 for
 * nothing and close in their destructors. errno has to be saved or turned into text before a
 * cleanup call can overwrite it.
 */
#include "utils/fs/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/time/time.hpp"

namespace tv::fs {

namespace {

constexpr std::string_view kNoHome = "无法获取用户主目录";

std::string errno_text(int err) { return std::strerror(err); }

// Unset, empty and relative values all count as absent, so callers fall through to their next
// choice: XDG_CACHE_HOME=cache gives nothing here, and cache_dir goes on to the home folder.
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
  // Hands the descriptor over and leaves -1, so the destructor does not close the same number
  // again; by then another thread may have been given it.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// write may take fewer bytes than asked, so the loop advances by what was taken: 10 bytes with 4
// accepted leaves 6 for the next call. Empty content makes no call and succeeds.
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

// One entry of a folder: no separator, not "." or "..", no NUL (which would cut the name short).
bool valid_name(std::string_view name) {
  // A "/" would let the *at calls walk on into another folder, and ".." would leave the one held
  // open. Refusing both keeps a call on a direct entry of the descriptor's folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The size from fstat is only a hint for the reservation. The loop reads until read returns 0, so
// a file that grows meanwhile, or reports size 0 as those under /proc do, is still read whole. On
// an error the bytes read so far are dropped.
std::expected<std::string, std::string> read_all(int fd) {
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool all_digits(std::string_view s) {
  // Ten digits are enough for 4294967295, the largest 32-bit unsigned number.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writing process of a temporary file named ".NAME.tmp-PID-N" (see write_atomic), or 0 when
// the name is not of that form.
pid_t temp_file_writer(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  // Taken apart from the right, since NAME may hold dashes and dots of its own:
  // ".a-b.json.tmp-812-3" sheds "3", then "812", and the rest must end in ".tmp".
  auto dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return 0;
  name = name.substr(0, dash);
  dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return 0;
  const std::string_view pid_text = name.substr(dash + 1);
  name = name.substr(0, dash);
  // The leading dot, at least one character of NAME and the four of ".tmp": ".a.tmp" passes,
  // "..tmp" does not.
  if (!name.ends_with(".tmp") || name.size() < 1 + 1 + 4) return 0;
  unsigned long pid = std::strtoul(std::string(pid_text).c_str(), nullptr, 10);
  // kill reads 0 and negative numbers as process groups, so only values that stay positive as a
  // pid_t may get through.
  if (pid == 0 || pid > 0x7fffffffUL) return 0;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only tests for existence. EPERM means the process is there but
// belongs to another user, so ESRCH alone counts as gone. A pid that has been reused makes the old
// file stay for now.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the temporary files that writers killed mid-write left in the folder. Only regular
// files of our own naming whose process no longer runs; failures are of no consequence.
void remove_stale_temp_files(int dir_fd) {
  // A fresh open of "." and not a dup: readdir moves the file offset, which a duplicate would
  // share with the caller's descriptor.
  int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* d = ::fdopendir(scan_fd);
  // fdopendir takes the descriptor over only when it succeeds, and closedir then closes it. After
  // a failure it is still ours to close.
  if (d == nullptr) {
    ::close(scan_fd);
    return;
  }
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    const pid_t writer = temp_file_writer(e->d_name);
    // This process's own files are skipped because another thread may be between creating its
    // temporary file and renaming it.
    if (writer == 0 || writer == self || !process_gone(writer)) continue;
    struct stat st{};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dir_fd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::expected<stdfs::path, std::string> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit. pw_dir will point into this buffer, so the path
  // has to be built from it before the function returns.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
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

std::expected<stdfs::path, std::string> cache_dir() {
  if (auto d = absolute_env("XDG_CACHE_HOME")) return *d;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".cache";
}

// Unlike the folders above, a relative $TMPDIR is accepted as it stands.
stdfs::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return stdfs::path(t);
  return "/tmp";
}

// Makes no check of the file type; read_regular_file is the one for paths where something else may
// stand.
std::expected<std::string, std::string> read_file(const stdfs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  return read_all(f.fd);
}

std::expected<std::string, std::string> read_regular_file(const stdfs::path& path) {
  // Checked before the open too: opening some devices does something by itself.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // O_NONBLOCK: a FIFO put in the file's place meanwhile must not hang the open.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  // Asked again of the descriptor, because the path may have come to name something else since the
  // stat. What is checked here is the very object read below.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return read_all(f.fd);
}

std::expected<void, std::string> write_atomic(const stdfs::path& path, std::string_view content, unsigned mode) {
  stdfs::path dir = path.parent_path();
  // A bare name such as "a.json" has no parent path; "." stands for the working folder.
  if (dir.empty()) dir = ".";
  auto d = Dir::open(dir);
  if (!d) return std::unexpected(d.error());
  // A path ending in "/" has an empty filename, which Dir::write_atomic refuses with EINVAL.
  return d->write_atomic(path.filename().string(), content, mode);
}

std::expected<stdfs::path, std::string> set_aside_corrupt(const stdfs::path& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  stdfs::path base = path;
  // += extends the file name itself, where / would make a child: "a.json" becomes
  // "a.json.corrupt-" plus the stamp.
  base += ".corrupt-" + time::utc_file_stamp(time::now());
  stdfs::path target = base;
  // Two set-asides within one second must not overwrite each other.
  for (int n = 1; ::access(target.c_str(), F_OK) == 0; ++n) {
    // Starts from `base` again so that suffixes do not pile up: "-1", then "-2", not "-1-2".
    target = base;
    target += fmt::format("-{}", n);
  }
  // Going through a rename means that a crash partway leaves no half copy under the target name.
  // The copy gets 0600 whatever the original's mode was.
  if (auto w = write_atomic(target, *content, 0600); !w) return std::unexpected(w.error());
  return target;
}

namespace {

// Takes the result of open or openat directly: a negative `fd` means that call has just failed and
// errno still describes it. On success the caller owns the descriptor; when flock fails it is
// closed here.
std::expected<int, std::string> lock_fd(int fd) {
  if (fd < 0) return std::unexpected(errno_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return fd;
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const stdfs::path& lock_file) {
  // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the open
  // file and keep the lock held after this process let go of it.
  auto fd = lock_fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

std::expected<FileLock, std::string> FileLock::acquire_at(int dir_fd, std::string_view name) {
  if (!valid_name(name)) return std::unexpected(errno_text(EINVAL));
  auto fd = lock_fd(::openat(dir_fd, std::string(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

std::expected<std::optional<FileLock>, std::string> FileLock::try_acquire(const stdfs::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    // Being held elsewhere is an ordinary outcome, so it comes back as a value with an empty
    // optional; other failures become errors.
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return std::unexpected(errno_text(err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

// The source must give the number up, or its destructor would close the descriptor and release the
// lock the new object relies on.
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Assigning over a held lock releases it before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

// ---- Dir ----

std::expected<Dir, std::string> Dir::open(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // The path only serves to name results. Operations go through the descriptor, so they stay with
  // this folder even after it is renamed and the stored path no longer leads to it.
  return Dir(fd, path);
}

std::expected<Dir, std::string> Dir::child(std::string_view name, bool create) const {
  if (!valid_name(name)) return std::unexpected(errno_text(EINVAL));
  const std::string n(name);
  // EEXIST is no failure: the folder may have been there already or been made by another process
  // just now. Whether it really is a folder is decided by the openat below, which refuses a link
  // through O_NOFOLLOW and other types through O_DIRECTORY.
  if (create && ::mkdirat(fd_, n.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return Dir(fd, path_ / n);
}

EntryKind Dir::kind(std::string_view name) const {
  if (!valid_name(name)) return EntryKind::Missing;
  struct stat st{};
  // Failures other than a missing name give Other, so an entry that could not be examined is not
  // reported as absent.
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::expected<std::string, std::string> Dir::read_file(std::string_view name) const {
  if (!valid_name(name)) return std::unexpected(errno_text(EINVAL));
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  Fd f{::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  struct stat st{};
  // O_NOFOLLOW refuses links but not folders, FIFOs or devices, so the type is asked of the open
  // descriptor before reading.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return read_all(f.fd);
}

std::expected<void, std::string> Dir::write_atomic(std::string_view name, std::string_view content, unsigned mode) const {
  if (!valid_name(name)) return std::unexpected(errno_text(EINVAL));
  // A name of our own in the same folder, so the rename stays on one file system.
  // O_EXCL plus a per-process counter keeps concurrent writers (threads or processes) apart.
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  Fd f;
  // Each try draws a new counter value, so a leftover from an earlier process with the same pid is
  // stepped over. An error other than EEXIST ends the loop at once; EEXIST does so on the 102nd
  // try.
  for (int attempt = 0; f.fd < 0; ++attempt) {
    tmp = fmt::format(".{}.tmp-{}-{}", name, ::getpid(), counter.fetch_add(1));
    f.fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (f.fd < 0 && (errno != EEXIST || attempt > 100)) return std::unexpected(errno_text(errno));
  }
  // The exit for failures once the temporary file exists. The error arrives by value because close
  // and unlinkat may change errno. After a failed close the Fd already holds -1, so nothing is
  // closed twice.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (f.fd >= 0) ::close(f.release());
    ::unlinkat(fd_, tmp.c_str(), 0);
    return std::unexpected(errno_text(err));
  };
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(f.fd, mode) != 0) return fail(errno);
  // write_all has already turned its errno into text, so the cleanup is spelled out here and its
  // error passed on unchanged.
  if (auto w = write_all(f.fd, content); !w) {
    ::close(f.release());
    ::unlinkat(fd_, tmp.c_str(), 0);
    return w;
  }
  // The content must reach the disk before the rename does; otherwise a crash could leave the
  // final name on an empty or partial file.
  if (::fsync(f.fd) != 0) return fail(errno);
  // Some file systems, NFS among them, report a write error only at close, so its result counts
  // too.
  if (::close(f.release()) != 0) return fail(errno);
  // renameat replaces whatever stands at `name`, a link included, and never writes through it.
  if (::renameat(fd_, tmp.c_str(), fd_, std::string(name).c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; a folder that cannot be synced leaves the file in place.
  ::fsync(fd_);
  remove_stale_temp_files(fd_);
  return {};
}

std::expected<stdfs::path, std::string> Dir::set_aside_corrupt(std::string_view name) const {
  auto content = read_file(name);
  if (!content) return std::unexpected(content.error());
  const std::string base = fmt::format("{}.corrupt-{}", name, time::utc_file_stamp(time::now()));
  std::string target = base;
  // kind does not follow links, so even a dangling link counts as taken and the next suffix is
  // tried.
  for (int n = 1; kind(target) != EntryKind::Missing; ++n) target = fmt::format("{}-{}", base, n);
  if (auto w = write_atomic(target, *content, 0600); !w) return std::unexpected(w.error());
  return path_ / target;
}

std::expected<void, std::string> Dir::rename(std::string_view from, const Dir& to_dir, std::string_view to) const {
  if (!valid_name(from) || !valid_name(to)) return std::unexpected(errno_text(EINVAL));
  // A file already at `to` is replaced, and a move between file systems fails with EXDEV instead
  // of copying.
  if (::renameat(fd_, std::string(from).c_str(), to_dir.fd_, std::string(to).c_str()) != 0)
    return std::unexpected(errno_text(errno));
  return {};
}

// is_open and the destructor look at fd_ alone, so that is the field to reset by hand.
Dir::Dir(Dir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
  // Without this test, self-assignment would close the folder and then lose its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tv::fs
