// Code-index proxy detection over the fixed local proxy ports, each case in a network namespace
// of its own process (entered before main).
#include <chrono>

#include "fakes/proxy/fake_proxy.hpp"
#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "pendra/features/index_proxy/index_proxy.hpp"
#include "pendra/features/fixture.hpp"
#include "pendra/features/network/private_netns.hpp"

namespace tv::mcp::tools::ostrel::commands {
namespace {

using namespace std::chrono_literals;
using json::Json;
using network::testing::LogTail;

// Starts fakes on the ports the detection probes and checks what it finds, in what order and how
// long it takes. Those port numbers are fixed, so each case first asks for the private network
// namespace, where nothing else can occupy them. Two cases go through the command; the timing case
// calls the detection function directly, because there it can pass short limits and the number of
// parallel probes.
fakes::FakeProxyOptions at(int port, fakes::ProxyKind kind = fakes::ProxyKind::Http) {
  fakes::FakeProxyOptions o;
  o.port = port;
  o.kind = kind;
  return o;
}

struct OstrelDetection : ui::testing::UiEnv {
  void SetUp() override {
    UiEnv::SetUp();
    // The base fixture does not register the proxy commands, so they join its table here, after
    // its own SetUp.
    index_proxy::serve_index_proxy_commands(reg);
    network::testing::loopback_only(network::testing::closed_url("/generate_204"), network::testing::closed_url(""));
    network::testing::log_file();
  }
};

TEST_F(OstrelDetection, NothingListeningAnswersAnEmptyListAtOnce) {
  NEED_NETNS();
  LogTail log;
  const auto started = std::chrono::steady_clock::now();
  Json extra = Json::array();
  for (int p = 20000; p < 20010; ++p) extra.push_back(p);
  EXPECT_EQ(ok("detect_ostrel_proxy", {{"extraPorts", extra}}), Json::array());
  // A closed loopback port refuses at once, so even many probes finish far below any time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  // Six default candidates plus ten extra ports, each tried as http and as socks5: 6 + 10 * 2 =
  // 26.
  EXPECT_EQ(log.count_containing(" TCP 端口不可达: "), 26u);
  EXPECT_TRUE(log.has("[INFO] [tervane::mcp::tools::ostrel::commands] 🔍 代理检测完成，找到 0 个可用代理"));
  // An explicit null and a missing argument both mean no extra ports.
  EXPECT_EQ(ok("detect_ostrel_proxy", {{"extraPorts", nullptr}}), Json::array());
  EXPECT_EQ(ok("detect_ostrel_proxy"), Json::array());
}

TEST_F(OstrelDetection, EveryWorkingProxyFastestFirstAMixedPortTwice) {
  NEED_NETNS();
  fakes::FakeProxy http(at(7890));
  fakes::FakeProxy socks(at(1080, fakes::ProxyKind::Socks5));
  fakes::FakeProxy mixed(at(9000, fakes::ProxyKind::Mixed));
  // 8080 is a default candidate and does listen, yet it is absent from the result: an open port
  // alone does not count as a proxy.
  fakes::FakePort closing(fakes::PortBehaviour::Close, 8080);
  ASSERT_TRUE(http.listening() && socks.listening() && mixed.listening() && closing.listening());
  LogTail log;
  const Json found = ok("detect_ostrel_proxy", {{"extraPorts", {9000}}});
  // 7890 and 1080 answer as their default kinds, and the extra port 9000 answers as both kinds,
  // which makes four.
  ASSERT_EQ(found.size(), 4u) << found.dump();
  std::vector<std::string> names;
  std::uint64_t last = 0;
  for (const auto& p : found) {
    EXPECT_EQ(p["host"], "127.0.0.1");
    ASSERT_TRUE(p["response_time_ms"].is_number()) << p.dump();
    // The list is sorted by response time; equal times are allowed because they are whole
    // milliseconds.
    EXPECT_GE(p["response_time_ms"].get<std::uint64_t>(), last);
    last = p["response_time_ms"].get<std::uint64_t>();
    names.push_back(std::to_string(p["port"].get<int>()) + "/" + p["proxy_type"].get<std::string>());
  }
  // Which proxy is fastest varies from run to run, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1080/socks5", "7890/http", "9000/http", "9000/socks5"}));
  EXPECT_EQ(log.count_containing("[INFO] [tervane::mcp::tools::ostrel::commands] ✅ 检测到可用代理: 127.0.0.1:"), 4u);
  EXPECT_TRUE(log.has("[INFO] [tervane::mcp::tools::ostrel::commands] 🔍 代理检测完成，找到 4 个可用代理"));
}

TEST_F(OstrelDetection, ProbesRunSideBySideWithinTheirBound) {
  NEED_NETNS();
  // Three ports that accept and never answer: side by side they cost one probe limit, not three.
  fakes::FakePort a(fakes::PortBehaviour::Silent, 7890), b(fakes::PortBehaviour::Silent, 7891), c(fakes::PortBehaviour::Silent, 8080);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(detect_ostrel_proxy(std::nullopt, network::ProbeLimits{300ms, 600ms}).empty());
  const auto took = std::chrono::steady_clock::now() - started;
  // The silent ports use up the 600 ms limit, and 550 leaves some slack for the clock. The upper
  // bound of 1500 stays below the 1800 that three probes in a row would need.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 1500ms);
  // One at a time, the same three take three limits.
  const auto serial_start = std::chrono::steady_clock::now();
  // The last argument allows one probe at a time: 3 * 600 = 1800 ms, checked with slack against
  // 1700.
  EXPECT_TRUE(detect_ostrel_proxy(std::nullopt, network::ProbeLimits{300ms, 600ms}, 1).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - serial_start, 1700ms);
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel::commands
