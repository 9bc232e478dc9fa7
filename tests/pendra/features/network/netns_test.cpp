// Detection over the fixed local proxy ports. Each case runs in a network namespace of its own
// process (entered before main), so the ports are free and nothing leaves the machine.
#include <chrono>

#include "fakes/proxy/fake_proxy.hpp"
#include "pendra/features/fixture.hpp"
#include "pendra/features/network/commands.hpp"
#include "private_netns.hpp"

namespace tv::network {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProxy;
using fakes::FakeProxyOptions;
using fakes::ProxyKind;
using testing::LogTail;

FakeProxyOptions at(int port, ProxyKind kind = ProxyKind::Http) {
  FakeProxyOptions o;
  o.port = port;
  o.kind = kind;
  return o;
}

struct Detection : ui::testing::UiEnv {
  fakes::FakeConnectivity connectivity;
  void SetUp() override {
    UiEnv::SetUp();
    serve_network_commands(reg);
    // Done before any detection runs, so that a probe which gets through a proxy ends at the
    // connectivity fake, where its hits can be counted.
    testing::loopback_only(connectivity.url(), testing::closed_url(""));
    testing::log_file();
  }
};

TEST_F(Detection, NothingListeningEndsAfterSixPreChecksWithoutARequest) {
  // Stands ahead of everything else, since outside a namespace another program could be listening
  // on one of the fixed ports.
  NEED_NETNS();
  LogTail log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_local_proxy(), std::nullopt);
  // Six checks in less than 1800 ms leaves 300 ms for each. Closed loopback ports refuse at once,
  // so the real time is far shorter.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);
  EXPECT_EQ(log.count_containing("[INFO] [tervane::network::proxy] 🔍 检测代理端口: "), 6u);
  EXPECT_EQ(log.count_containing(" TCP 端口不可达: "), 6u);
  // This message belongs to a failed request through a proxy. None of them, and no hits on the
  // fake, means that each port was given up at the TCP check.
  EXPECT_EQ(log.count_containing(" 连接失败: "), 0u);
  EXPECT_TRUE(log.has("[WARN] [tervane::network::proxy] ⚠️ 未找到可用的本地代理"));
  EXPECT_EQ(connectivity.hits(), 0);
  // Finding no proxy is a successful null answer, not an error.
  EXPECT_EQ(ok("detect_available_proxy"), nullptr);
  EXPECT_TRUE(log.has("[INFO] [tervane::network::commands] ℹ️ 未检测到可用代理"));
}

TEST_F(Detection, FirstUsableEntryWinsAndLaterOnesAreNeverTried) {
  NEED_NETNS();
  FakeProxy first(at(7890));
  FakeProxy later(at(1080, ProxyKind::Socks5));
  ASSERT_TRUE(first.listening() && later.listening());
  EXPECT_EQ(detect_local_proxy(), (ProxyInfo{ProxyType::Http, "127.0.0.1", 7890}));
  // Not even a pre-check reached it, so the search stops at the first hit and does not compare
  // candidates.
  EXPECT_EQ(later.connections(), 0);
}

TEST_F(Detection, PortsThatAreNoWorkingProxyOfTheirKindAreSkipped) {
  NEED_NETNS();
  fakes::FakePort closing(fakes::PortBehaviour::Close, 7890);
  // It accepts the TCP connection, but an HTTP request is no SOCKS5 greeting, so the fake records
  // no request and the search moves on.
  FakeProxy socks_on_http_row(at(10808, ProxyKind::Socks5));  // tried as HTTP
  FakeProxy socks(at(10809, ProxyKind::Socks5));
  // A working proxy, but its turn comes after 10809, so it must stay untouched.
  FakeProxy never(at(8080));
  ASSERT_TRUE(closing.listening() && socks_on_http_row.listening() && socks.listening() && never.listening());
  LogTail log;
  EXPECT_EQ(ok("detect_available_proxy").dump(), R"({"host":"127.0.0.1","port":10809,"proxy_type":"socks5"})");
  EXPECT_EQ(closing.connections(), 2);  // the pre-check and the request
  EXPECT_EQ(socks_on_http_row.requests().size(), 0u);
  EXPECT_EQ(never.connections(), 0);
  EXPECT_TRUE(log.has("[INFO] [tervane::network::commands] ✅ 检测到可用代理: 127.0.0.1:10809 (socks5)"));
}

TEST_F(Detection, UpdateProxyComesFromTheLookupAndTheLocalPorts) {
  NEED_NETNS();
  FakeProxy local(at(7890));
  fakes::FakeGeo geo(fakes::GeoAnswer::CN);
  ::setenv("TERVANE_GEO_BASE_URL", geo.base_url().c_str(), 1);
  EXPECT_EQ(choose_update_proxy(state->config), (ProxyInfo{ProxyType::Http, "127.0.0.1", 7890}));
  // One connection for the TCP check and one for the request.
  EXPECT_EQ(local.connections(), 2);

  // The service out of reach: no local probe at all.
  ::setenv("TERVANE_GEO_BASE_URL", testing::closed_url("").c_str(), 1);
  // A failed lookup gives no country, so the rule for CN does not apply and the choice is a direct
  // connection.
  EXPECT_EQ(choose_update_proxy(state->config), std::nullopt);
  EXPECT_EQ(local.connections(), 2);

  // A manual SOCKS5 proxy is taken as it is, although nothing listens there.
  ok("set_proxy_config", {{"proxyConfig", {{"auto_detect", false}, {"enabled", true}, {"proxy_type", "socks5"}, {"port", 1080}}}});
  EXPECT_EQ(choose_update_proxy(state->config), (ProxyInfo{ProxyType::Socks5, "127.0.0.1", 1080}));
}

}  // namespace
}  // namespace tv::network
