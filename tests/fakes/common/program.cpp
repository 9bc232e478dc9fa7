/*
 * Looks up a fake's options by scanning the command line afresh each time, and keeps the process
 * alive once its port is printed.
 */
#include "fakes/common/program.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tv::fakes {

bool ProgramArgs::flag(std::string_view name) const {
  for (const auto& w : words_)
    if (w == name) return true;
  return false;
}

std::string ProgramArgs::text(std::string_view name, std::string fallback) const {
  for (std::size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) fallback = words_[i + 1];
  return fallback;
}

long long ProgramArgs::number(std::string_view name, long long fallback) const {
  for (std::size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) fallback = std::atoll(words_[i + 1].c_str());
  // atoll gives 0 for a word that is no number, not the fallback.
  return fallback;
}

void announce_and_serve(int port, std::chrono::minutes limit) {
  std::printf("PORT %d\n", port);
  // Output to a pipe is buffered, so without this the reader would wait for the port.
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{0, POLLIN, 0};
    // Waking every 500 ms lets the deadline be checked while input is silent.
    if (::poll(&p, 1, 500) > 0 && ::read(0, buf, sizeof buf) <= 0) break;
  }
}

}  // namespace tv::fakes
