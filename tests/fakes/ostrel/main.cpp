// The code-index fake as a program, for the end-to-end tests: prints "PORT <n>" and serves
// until its standard input closes or five minutes pass.
//   fake-ostrel [--unavailable-first N] [--unauthorized] [--names-missing-batch N]
//               [--names-empty-batch N] [--not-json] [--redirect] [--stall-first N] [--stall-ms N]
//               [--delay-ms N]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/ostrel/fake_ostrel.hpp"

int main(int argc, char** argv) {
  tv::fakes::FakeOstrelScript s;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "0";
    if (std::strcmp(a, "--unavailable-first") == 0) s.unavailable_first = std::atoi(next), ++i;
    else if (std::strcmp(a, "--names-missing-batch") == 0) s.names_missing_batch = std::atoi(next), ++i;
    else if (std::strcmp(a, "--names-empty-batch") == 0) s.names_empty_batch = std::atoi(next), ++i;
    else if (std::strcmp(a, "--stall-first") == 0) s.stall_first = std::atoi(next), ++i;
    else if (std::strcmp(a, "--delay-ms") == 0) s.delay = std::chrono::milliseconds(std::atol(next)), ++i;
    else if (std::strcmp(a, "--stall-ms") == 0) s.stall = std::chrono::milliseconds(std::atol(next)), ++i;
    else if (std::strcmp(a, "--unauthorized") == 0) s.unauthorized = true;
    else if (std::strcmp(a, "--not-json") == 0) s.not_json = true;
    else if (std::strcmp(a, "--redirect") == 0) s.redirect = true;
    else if (std::strcmp(a, "--empty-retrieval") == 0) s.empty_retrieval = true;
  }
  tv::fakes::FakeOstrel fake{s};
  std::printf("PORT %d\n", fake.port());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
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
