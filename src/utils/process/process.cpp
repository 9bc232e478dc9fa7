/*
 * Runs a child process with its two output streams captured through pipes, and keeps a
 * process-wide registry so that a shutdown can stop every child still running. A run registers its
 * child in the same locked section that spawns it, polls the pipes and the exit together, then
 * reaps and unregisters the child under that lock. Shutdown sets a flag that refuses later spawns,
 * signals the registered process groups and waits on the condition variable that reaping notifies.
 * Temporary files share the registry, so they are deleted either by their owner or by the
 * shutdown, whichever comes first.
 */
#include "utils/process/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace tv::process {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The mutex guards every field below it. A pid stays in the set until it is reaped, so a listed
// pid cannot yet belong to an unrelated process.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> children;
  std::set<std::string> cleanup_files;
  bool shutting_down = false;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: children may outlive static teardown
  return *r;
}

std::string errno_text(int err) { return std::strerror(err); }

// Sole owner of one descriptor, with -1 meaning none. Writing through out() does not close what
// was held before, so it is used only on an empty object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

// Output is collected in chunks and joined once at the end: a single growing string would copy
// (and briefly hold twice) tens of megabytes at every doubling.
class Collector {
 public:
  void add(const char* data, std::size_t size) {
    // A chunk never grows past its reserved capacity, so stored bytes are not moved. With 64 KiB
    // reads, a 1 MiB chunk takes at least 16 full reads before the next one is started.
    if (chunks_.empty() || chunks_.back().size() + size > chunks_.back().capacity()) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max<std::size_t>(kChunk, size));
    }
    chunks_.back().append(data, size);
    total_ += size;
  }
  std::string take() {
    if (chunks_.size() == 1) return std::move(chunks_.front());
    std::string all;
    all.reserve(total_);
    // Each chunk is freed as soon as it is copied, which keeps the peak below two full copies of
    // the output.
    for (auto& c : chunks_) {
      all.append(c);
      std::string().swap(c);
    }
    chunks_.clear();
    return all;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::list<std::string> chunks_;
  std::size_t total_ = 0;
};

// A result of -1, with or without kernel support, makes run() look for the exit on a timer
// instead.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available; false once the pipe is at its end (or broken).
bool read_available(int fd, Collector& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.add(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

}  // namespace

std::string Output::status_text() const {
  // A signal takes precedence over the exit code: signal 9 gives "signal: 9 (SIGKILL)", while a
  // plain exit with 3 gives "exit status: 3".
  if (term_signal != 0) {
    const char* name = sigabbrev_np(term_signal);
    return name ? fmt::format("signal: {} (SIG{})", term_signal, name) : fmt::format("signal: {}", term_signal);
  }
  return fmt::format("exit status: {}", exit_code);
}

std::expected<Output, std::string> run(const Command& command, const RunOptions& options) {
  Fd out_r, out_w, err_r, err_w;
  {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    *out_r.out() = p[0];
    *out_w.out() = p[1];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    *err_r.out() = p[0];
    *err_w.out() = p[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but the duplicates at 1 and 2 are not, so just these survive
  // into the new program.
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  // Nothing else of ours (client pipes, sockets, other children's pipes) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  // The server ignores SIGPIPE; the child starts with ordinary dispositions.
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child leader of a new group whose id equals its pid. terminate_all relies on
  // this when it signals -pid to reach the child's own descendants too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The caller's environment with the overrides in place of any variable of the same name.
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!options.env.empty()) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // For "PATH=/bin" the name is "PATH"; the inherited entry is dropped if an override has that
      // key, so the child never sees both.
      std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [k, v] : options.env) replaced = replaced || name == k;
      if (!replaced) envp.push_back(*e);
    }
    for (const auto& [k, v] : options.env) env_storage.push_back(k + "=" + v);
    // Pointers are taken only once env_storage is complete, because growing the vector could move
    // the strings and leave earlier pointers dangling.
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  pid_t pid = -1;
  int rc;
  {
    // Registering under the same lock as the spawn: a concurrent terminate_all either sees the
    // child or has already refused it.
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.shutting_down) {
      // posix_spawn reports failures as positive error numbers, so -1 is free to mean that the
      // spawn was refused.
      rc = -1;
    } else {
      bool search = command.program.find('/') == std::string::npos;
      rc = search ? ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), child_env)
                  : ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), child_env);
      if (rc == 0) reg.children.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == -1) return std::unexpected(std::string("process is shutting down"));
  if (rc != 0) return std::unexpected(errno_text(rc));

  // The parent must drop its write ends, or the pipes would never reach end of file after the
  // child exits.
  out_w.reset();
  err_w.reset();
  if (options.on_started) options.on_started(pid);

  // read_available loops until the pipe is empty; on a blocking pipe that last read would stall
  // while the child might be filling the other one.
  set_nonblocking(out_r.get());
  set_nonblocking(err_r.get());
  Fd pidfd(pidfd_open(pid));

  Collector out, err;
  bool exited = false;
  int status = 0;
  bool status_known = false;
  SteadyClock::time_point drain_deadline{};

  auto reap = [&](int flags) {
    auto& reg = registry();
    if (!(flags & WNOHANG)) {
      // Wait for the exit without reaping and without the registry lock held.
      siginfo_t info{};
      // WNOWAIT leaves the child a zombie, so its pid stays reserved until the locked waitpid
      // below, and terminate_all can take the lock meanwhile.
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      flags |= WNOHANG;
    }
    {
      // Leave the registry before the pid can be reused by the system.
      std::lock_guard lock(reg.mutex);
      int st = 0;
      pid_t r;
      do r = ::waitpid(pid, &st, flags);
      while (r < 0 && errno == EINTR);
      // Zero means still running, so nothing changes. An error such as ECHILD still unregisters
      // the pid and ends the wait, but leaves the status unknown.
      if (r == 0) return;
      if (r == pid) status = st, status_known = true;
      reg.children.erase(pid);
    }
    reg.changed.notify_all();
    exited = true;
    drain_deadline = SteadyClock::now() + options.drain_grace;
  };

  for (;;) {
    bool out_open = out_r.get() >= 0, err_open = err_r.get() >= 0;
    if (exited && !out_open && !err_open) break;
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, pid_i = -1;
    // An index that stays -1 marks a descriptor that is not polled in this round.
    if (out_open) fds[out_i = n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[err_i = n++] = {err_r.get(), POLLIN, 0};
    if (!exited && pidfd.get() >= 0) fds[pid_i = n++] = {pidfd.get(), POLLIN, 0};

    int timeout = -1;
    if (exited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline - SteadyClock::now()).count();
      // A descendant may hold the pipes open after the child has exited, so reading stops at the
      // deadline and whatever was collected is returned.
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    } else if (pidfd.get() < 0) {
      timeout = 20;  // no pidfd: look for the exit now and then
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      // Any event counts, including a hangup, since bytes may still be waiting in a pipe whose
      // writers are gone.
      if (out_i >= 0 && fds[out_i].revents && !read_available(out_r.get(), out)) out_r.reset();
      if (err_i >= 0 && fds[err_i].revents && !read_available(err_r.get(), err)) err_r.reset();
    }
    if (!exited) {
      if (pid_i >= 0) {
        if (ready > 0 && fds[pid_i].revents) reap(0);
      } else {
        reap(WNOHANG);
      }
      // Both pipes closed: the child is about to exit, wait for it plainly.
      if (!exited && out_r.get() < 0 && err_r.get() < 0) reap(0);
    }
  }

  Output result;
  result.out = out.take();
  result.err = err.take();
  if (!status_known) {
    result.exit_code = -1;  // reaped elsewhere: not a success
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

std::size_t terminate_all(std::chrono::milliseconds grace) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.shutting_down = true;
  std::size_t signalled = reg.children.size();
  for (pid_t pid : reg.children) ::kill(-pid, SIGTERM);
  // Waiting releases the mutex, which lets run() reap its child, erase the pid and wake this
  // thread. Pids left after the grace period get SIGKILL with the lock held again.
  reg.changed.wait_for(lock, grace, [&] { return reg.children.empty(); });
  for (pid_t pid : reg.children) ::kill(-pid, SIGKILL);
  for (const auto& f : reg.cleanup_files) ::unlink(f.c_str());
  reg.cleanup_files.clear();
  // Counts the children registered when SIGTERM was sent, including those that exited within the
  // grace period.
  return signalled;
}

std::size_t live_children() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.children.size();
}

CleanupFile::CleanupFile(std::filesystem::path path) : path_(std::move(path)) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.cleanup_files.insert(path_.string());
}

// The registry entry is keyed by path and stays as it is; clearing the source keeps its destructor
// from deleting the file.
CleanupFile::CleanupFile(CleanupFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

CleanupFile& CleanupFile::operator=(CleanupFile&& other) noexcept {
  if (this != &other) {
    // The file owned so far is deleted before the new path is taken over.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

CleanupFile::~CleanupFile() { remove(); }

void CleanupFile::remove() {
  if (path_.empty()) return;
  auto& reg = registry();
  {
    // The lock covers both the erase and the unlink, so terminate_all cannot run between them. Two
    // owners of one path share a single entry, and the first removal deletes the file.
    std::lock_guard lock(reg.mutex);
    // After a shutdown the registry already deleted it; the name may not be ours any more.
    if (reg.cleanup_files.erase(path_.string()) == 1) ::unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace tv::process
