/*
 * Saves the launch path and arguments in globals, then rebuilds an argv from them to exec the
 * program again. The order in `restart_process` matters: the real streams go back first, other
 * descriptors are marked close-on-exec, and only then is exec tried. If exec fails the process
 * carries on, with fds 1 and 2 pointed at /dev/null again.
 */
#include "shell/restart.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <sys/syscall.h>

#include "shell/stdio.hpp"

namespace tv::shell {

namespace {

std::string g_executable;
std::vector<std::string> g_arguments;

}  // namespace

void remember_launch(int argc, char** argv) {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the returned length bounds the copy.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0)
    g_executable.assign(buf, static_cast<std::size_t>(n));
  else if (argc > 0)
    g_executable = argv[0];
  g_arguments.assign(argv, argv + argc);
}

const std::string& launch_executable() { return g_executable; }
const std::vector<std::string>& launch_arguments() { return g_arguments; }

std::string restart_process() {
  if (g_executable.empty()) return "启动参数未记录";
  std::vector<char*> argv;
  for (auto& a : g_arguments) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(g_executable.data());
  argv.push_back(nullptr);
  if (stdio_guard_installed()) {
    ::dup2(answer_fd(), STDOUT_FILENO);
    ::dup2(error_fd(), STDERR_FILENO);
  }
  // Sockets and pipes of GTK, WebKit and libcurl must not leak into the new program.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(g_executable.c_str(), argv.data());
  // Taken first, because the calls below may overwrite errno.
  std::string error = std::strerror(errno);
  if (stdio_guard_installed()) {
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::close(null_fd);
    }
  }
  return error;
}

}  // namespace tv::shell
