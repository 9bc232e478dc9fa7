// The proxy fake as a program, for the real-window tests: prints "PORT <n>" and serves until its
// standard input closes or five minutes pass.
//   fake-proxy [--socks5] [--port N] [--probe-status N]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/proxy/fake_proxy.hpp"

int main(int argc, char** argv) {
  tv::fakes::FakeProxyOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "0";
    if (std::strcmp(a, "--socks5") == 0) o.kind = tv::fakes::ProxyKind::Socks5;
    else if (std::strcmp(a, "--port") == 0) o.port = std::atoi(next), ++i;
    else if (std::strcmp(a, "--probe-status") == 0) o.probe_status = std::atoi(next), ++i;
  }
  tv::fakes::FakeProxy proxy{o};
  if (!proxy.listening()) {
    std::fprintf(stderr, "fake-proxy: port %d is taken\n", o.port);
    return 1;
  }
  std::printf("PORT %d\n", proxy.port());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 500) > 0) {
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  proxy.stop();
  return 0;
}
