/*
 * Copies stdout and stderr to private descriptors, points fds 1 and 2 at /dev/null, then publishes
 * the copies in atomics that the write functions load on each call. Until then the atomics hold
 * fds 1 and 2, so writing works without a guard. One mutex serves both streams.
 */
#include "shell/stdio.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "utils/logger/logger.hpp"

namespace tv::shell {

namespace {

std::atomic<int> g_answer_fd{STDOUT_FILENO};
std::atomic<int> g_error_fd{STDERR_FILENO};
std::atomic<bool> g_installed{false};
std::mutex g_write_lock;

int move_private(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy < 0 ? fd : copy;
}

bool write_whole(int fd, std::string_view text) {
  std::lock_guard lock(g_write_lock);
  // write may accept only part: with 4 of 10 bytes taken, the next round sends the other 6.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void install_stdio_guard() {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true)) return;
  int out = move_private(STDOUT_FILENO);
  int err = move_private(STDERR_FILENO);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    // With stdin closed, open can return 0; closing that would empty a standard slot again.
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  g_answer_fd = out;
  g_error_fd = err;
  log::set_stderr_fd(err);
}

bool stdio_guard_installed() { return g_installed.load(); }
bool write_answer(std::string_view text) { return write_whole(g_answer_fd.load(), text); }
bool write_error_text(std::string_view text) { return write_whole(g_error_fd.load(), text); }
int answer_fd() { return g_answer_fd.load(); }
int error_fd() { return g_error_fd.load(); }

}  // namespace tv::shell
