// The proxy fake as a program, for the real-window tests: prints "PORT <n>" and serves until its
// standard input closes or five minutes pass.
//   fake-proxy [--socks5] [--port N] [--probe-status N]
#include <cstdio>

#include "fakes/common/program.hpp"
#include "fakes/proxy/fake_proxy.hpp"

int main(int argc, char** argv) {
  const tv::fakes::ProgramArgs args(argc, argv);
  tv::fakes::FakeProxyOptions o;
  if (args.flag("--socks5")) o.kind = tv::fakes::ProxyKind::Socks5;
  o.port = static_cast<int>(args.number("--port", o.port));
  if (args.flag("--probe-status")) o.probe_status = static_cast<int>(args.number("--probe-status", 0));
  tv::fakes::FakeProxy proxy{o};
  if (!proxy.listening()) {
    std::fprintf(stderr, "fake-proxy: port %d is taken\n", o.port);
    return 1;
  }
  tv::fakes::announce_and_serve(proxy.port(), std::chrono::minutes(5));
  proxy.stop();
  return 0;
}
