// The Telegram Bot API fake as a program, for the end-to-end tests and the benchmark: prints
// "PORT <n>" and serves until its standard input closes or ten minutes pass.
//   fake-telegram [--token T]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes/telegram/fake_telegram.hpp"

int main(int argc, char** argv) {
  std::string token = tv::fakes::kFakeBotToken;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--token") == 0) token = argv[i + 1];
  tv::fakes::FakeTelegram fake{token};
  std::printf("PORT %d\n", fake.port());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 500) > 0 && ::read(0, buf, sizeof buf) <= 0) break;
  }
  fake.stop();
  return 0;
}
