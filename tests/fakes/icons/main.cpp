// The icon-service fake as a program, for the end-to-end tests: prints "PORT <n>" and
// serves until its standard input closes (the test, or its runner, went away) or two minutes pass.
//   fake-icons [--stall-ms N]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/icons/fake_icons.hpp"

int main(int argc, char** argv) {
  long stall_ms = 3000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--stall-ms") == 0) stall_ms = std::atol(argv[i + 1]);
  tv::fakes::FakeIcons fake{std::chrono::milliseconds(stall_ms)};
  std::printf("PORT %d\n", fake.port());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 500) > 0) {
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  fake.stop();
  return 0;
}
