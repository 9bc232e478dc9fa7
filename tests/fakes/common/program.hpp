// A loopback fake as a program, for the tests that run in other processes (e2e, real window,
// benchmarks): its command line, and the loop that prints "PORT <n>" and serves until standard
// input closes (the test, or its runner, went away) or a time limit passes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tv::fakes {

class ProgramArgs {
 public:
  ProgramArgs(int argc, char** argv) : words_(argv + 1, argv + argc) {}
  // The option stands anywhere on the line.
  bool flag(std::string_view name) const;
  // The word after the option's last place, when there is one; `fallback` otherwise.
  std::string text(std::string_view name, std::string fallback) const;
  long long number(std::string_view name, long long fallback) const;

 private:
  std::vector<std::string> words_;
};

// Prints "PORT <port>" and returns when standard input closes or `limit` has passed.
void announce_and_serve(int port, std::chrono::minutes limit);

}  // namespace tv::fakes
