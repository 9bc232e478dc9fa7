// A small program for the restart test. The first run installs the stdout guard, opens a
// descriptor without close-on-exec, and restarts itself from a worker thread, as the restart
// command does; the second run reports its pid, its arguments and whether that descriptor came
// along, on plain fds 1 and 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/restart.hpp"
#include "shell/stdio.hpp"

int main(int argc, char** argv) {
  tv::shell::remember_launch(argc, argv);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
  if (const char* leaked = std::getenv("TV_PROBE_FD")) {
    const bool open = ::fcntl(std::atoi(leaked), F_GETFD) >= 0;
    std::printf("second pid=%d args=%s fd=%s\n", static_cast<int>(::getpid()), args.c_str(), open ? "open" : "closed");
    std::fprintf(stderr, "second stderr\n");
    return 0;
  }
  tv::shell::install_stdio_guard();
  (void)::write(1, "lost\n", 5);  // fd 1 is /dev/null under the guard
  tv::shell::write_answer("first pid=" + std::to_string(::getpid()) + "\n");
  const int fd = ::open("/dev/null", O_RDONLY);
  ::setenv("TV_PROBE_FD", std::to_string(fd).c_str(), 1);
  std::string error;
  std::thread([&error] { error = tv::shell::restart_process(); }).join();
  tv::shell::write_error_text("restart failed: " + error + "\n");
  return 3;
}
