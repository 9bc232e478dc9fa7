// Proxy clients, probes, the country lookup, the update proxy choice and the proxy commands,
// against loopback fakes on ports of the system's choosing.
#include <chrono>

#include "fakes/proxy/fake_proxy.hpp"
#include "pendra/features/fixture.hpp"
#include "pendra/features/network/commands.hpp"
#include "support.hpp"

namespace tv::network {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProxy;
using fakes::FakeProxyOptions;
using fakes::ProxyKind;
using testing::LogTail;

// Each test has its own connectivity fake, which answers in place of the public address that a
// probe would ask for. Tests that need a proxy start one themselves.
struct NetworkTest : ::testing::Test {
  fakes::FakeConnectivity connectivity;
  void SetUp() override {
    testing::loopback_only(connectivity.url(), testing::closed_url(""));
    testing::log_file();
  }
};

std::string port_text(int port) { return std::to_string(port); }

TEST(ProxyRecords, HostCheckAndProxyUrl) {
  struct Case {
    std::string kind, host;
    std::uint16_t port;
    std::string url;  // empty: refused
  };
  // The host is placed into the URL as text, so whatever would change the URL's meaning is
  // refused: a login, a path, a second port, a blank or a line break. IPv6 needs brackets around a
  // real address and may not carry a zone. An underscore is accepted.
  const std::vector<Case> cases = {
      {"socks5", "127.0.0.1", 1080, "socks5://127.0.0.1:1080"},
      {"http", "proxy.example.net", 8080, "http://proxy.example.net:8080"},
      {"http", "my_proxy-1", 3128, "http://my_proxy-1:3128"},
      {"http", "[::1]", 7890, "http://[::1]:7890"},
      {"http", "[fe80::1%25lo]", 7890, ""},
      {"http", "::1", 7890, ""},
      {"http", "[not-v6]", 7890, ""},
      {"http", "", 7890, ""},
      {"http", "user:pw@127.0.0.1", 7890, ""},
      {"http", "127.0.0.1/path", 7890, ""},
      {"http", "127.0.0.1:99", 7890, ""},
      {"http", "a..b", 7890, ""},
      {"http", " 127.0.0.1", 7890, ""},
      {"http", "host\r\nX: y", 7890, ""},
  };
  for (const auto& c : cases) {
    auto url = proxy_url(c.kind, c.host, c.port);
    if (c.url.empty()) {
      // Ends the test if a URL did come back, before error() is read from it.
      ASSERT_FALSE(url) << c.host;
      EXPECT_EQ(url.error(), "代理主机无效: " + c.host);
    } else {
      ASSERT_TRUE(url) << c.host << ": " << url.error();
      EXPECT_EQ(*url, c.url);
    }
  }
  EXPECT_EQ(proxy_type_from("socks5"), ProxyType::Socks5);
  // Only the exact text "socks5" selects SOCKS5. Upper case, "socks5h", "https" and an empty text
  // all fall back to HTTP.
  for (const char* t : {"SOCKS5", "https", "http", "", "socks5h"}) EXPECT_EQ(proxy_type_from(t), ProxyType::Http) << t;
}

TEST(ProxyRecords, JsonFormsKeepTheirOrder) {
  // Compared as text, because comparing JSON values would not notice a changed key order. The two
  // records differ here: one begins with the type, the other with the host.
  EXPECT_EQ(json::to_ordered(ProxyInfo{ProxyType::Socks5, "127.0.0.1", 1080}).dump(),
            R"({"proxy_type":"socks5","host":"127.0.0.1","port":1080})");
  EXPECT_EQ(json::to_ordered(ProxyInfo{}).dump(), R"({"proxy_type":"http","host":"127.0.0.1","port":7890})");
  // An unknown response time is written as null and the key is kept.
  EXPECT_EQ(json::to_ordered(DetectedProxy{"127.0.0.1", 7890, "http", std::nullopt}).dump(),
            R"({"host":"127.0.0.1","port":7890,"proxy_type":"http","response_time_ms":null})");
  EXPECT_EQ(json::to_ordered(DetectedProxy{"127.0.0.1", 1080, "socks5", 12}).dump(),
            R"({"host":"127.0.0.1","port":1080,"proxy_type":"socks5","response_time_ms":12})");
}

TEST_F(NetworkTest, ClientsSendHttpAndHttpsThroughEitherKind) {
  for (ProxyKind kind : {ProxyKind::Http, ProxyKind::Socks5}) {
    FakeProxyOptions o;
    o.kind = kind;
    o.probe_status.reset();  // relay everything
    FakeProxy proxy(o);
    const ProxyType type = kind == ProxyKind::Socks5 ? ProxyType::Socks5 : ProxyType::Http;
    // The cast is needed because braces refuse a narrowing conversion from int to the 16-bit port.
    auto client = create_http_client(ProxyInfo{type, "127.0.0.1", static_cast<std::uint16_t>(proxy.port())}, 5);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->options().timeout, 5s);

    http::Request plain;
    plain.url = connectivity.url();
    auto answer = client->send(plain);
    ASSERT_TRUE(answer) << answer.error().message;
    // 204 is the connectivity fake's answer, so the request went through the proxy and back.
    EXPECT_EQ(answer->status, 204);

    // No TLS server here: the handshake fails, but only after the proxy carried the connection.
    const int tls_port = connectivity.port();
    http::Request secure;
    secure.url = "https://127.0.0.1:" + port_text(tls_port) + "/generate_204";
    EXPECT_FALSE(client->send(secure));

    const std::string at = "127.0.0.1:" + port_text(connectivity.port());
    std::vector<std::string> want;
    // An HTTP proxy is given the full URL for a plain request and a CONNECT for HTTPS. A SOCKS5
    // proxy sees just the destination, so both requests look the same to it.
    if (kind == ProxyKind::Http) want = {"GET http://" + at + "/generate_204", "CONNECT " + at};
    else want = {"SOCKS5 " + at, "SOCKS5 " + at};
    EXPECT_EQ(proxy.requests(), want);
  }
  // One plain request for each kind of proxy. The two HTTPS attempts failed in the handshake and
  // never became a request.
  EXPECT_EQ(connectivity.hits(), 2);
}

TEST_F(NetworkTest, ClientBuildingRefusesAHostThatIsNoHost) {
  LogTail log;
  // The refusal comes while the client is built, before anything is sent. The message puts the
  // kind of proxy in front of the text that proxy_url gives.
  auto http_bad = create_http_client(ProxyInfo{ProxyType::Http, "u:p@127.0.0.1", 8080}, 30);
  ASSERT_FALSE(http_bad);
  EXPECT_EQ(http_bad.error(), "创建HTTP代理失败: 代理主机无效: u:p@127.0.0.1");
  auto socks_bad = create_http_client(ProxyInfo{ProxyType::Socks5, "127.0.0.1/x", 1080}, 30);
  ASSERT_FALSE(socks_bad);
  EXPECT_EQ(socks_bad.error(), "创建SOCKS5代理失败: 代理主机无效: 127.0.0.1/x");
  auto direct = create_http_client(std::nullopt, 60);
  ASSERT_TRUE(direct);
  // With no proxy given, the client is built in System mode, and the number passed in becomes its
  // timeout in seconds.
  EXPECT_EQ(direct->options().proxy_mode, http::ProxyMode::System);
  EXPECT_EQ(direct->options().timeout, 60s);
  EXPECT_TRUE(log.has("[INFO] [tervane::network::client] 🔧 配置HTTP客户端使用直连"));
  EXPECT_TRUE(log.has("[INFO] [tervane::network::client] 🔧 配置HTTP客户端使用代理: u:p@127.0.0.1:8080 (http)"));
}

TEST_F(NetworkTest, ProbeTellsUsableProxiesFromTheRest) {
  struct Case {
    const char* what;
    // What the fake really speaks is kept apart from probed_as, so a row can also pair a proxy
    // with the wrong protocol.
    ProxyKind kind;
    std::optional<int> probe_status;  // nothing: relayed to the connectivity fake
    int connectivity_status;
    ProxyType probed_as;
    std::string username;
    bool usable;
  };
  // 200 and 204 count as usable, 407 and 503 do not, and it makes no difference whether the proxy
  // answered itself or relayed the status. A proxy that wants a login is unusable, because the
  // probe has none to give.
  const std::vector<Case> cases = {
      {"http 204", ProxyKind::Http, 204, 204, ProxyType::Http, "", true},
      {"http 200", ProxyKind::Http, 200, 204, ProxyType::Http, "", true},
      {"http 407", ProxyKind::Http, 407, 204, ProxyType::Http, "", false},
      {"http 503", ProxyKind::Http, 503, 204, ProxyType::Http, "", false},
      {"relayed 204", ProxyKind::Http, std::nullopt, 204, ProxyType::Http, "", true},
      {"relayed 200", ProxyKind::Http, std::nullopt, 200, ProxyType::Http, "", true},
      {"relayed 407", ProxyKind::Http, std::nullopt, 407, ProxyType::Http, "", false},
      {"relayed 503", ProxyKind::Http, std::nullopt, 503, ProxyType::Http, "", false},
      {"socks5 204", ProxyKind::Socks5, 204, 204, ProxyType::Socks5, "", true},
      {"socks5 relayed", ProxyKind::Socks5, std::nullopt, 204, ProxyType::Socks5, "", true},
      {"socks5 probed as http", ProxyKind::Socks5, 204, 204, ProxyType::Http, "", false},
      {"http probed as socks5", ProxyKind::Http, 204, 204, ProxyType::Socks5, "", false},
      {"http wanting a login", ProxyKind::Http, 204, 204, ProxyType::Http, "user", false},
      {"socks5 wanting a login", ProxyKind::Socks5, 204, 204, ProxyType::Socks5, "user", false},
  };
  for (const auto& c : cases) {
    // The connectivity fake lives across all rows, so its status is set anew for each one, even
    // where the proxy answers itself.
    connectivity.set_status(c.connectivity_status);
    FakeProxyOptions o;
    o.kind = c.kind;
    o.probe_status = c.probe_status;
    o.username = c.username;
    // Set for all rows. The rows with an empty username still pass, so the password alone does not
    // make the fake ask for a login.
    o.password = "pw";
    FakeProxy proxy(o);
    EXPECT_EQ(probe_proxy(ProxyInfo{c.probed_as, "127.0.0.1", static_cast<std::uint16_t>(proxy.port())}), c.usable)
        << c.what;
  }
}

TEST_F(NetworkTest, ProbeFailuresAreQuietAndBounded) {
  using Clock = std::chrono::steady_clock;
  LogTail log;
  // The first limit bounds the TCP check and the second the request. They are short to keep the
  // test fast and different so that the measured times show which one ended a probe.
  const ProbeLimits quick{300ms, 500ms};

  fakes::FakePort full(fakes::PortBehaviour::Full);
  auto started = Clock::now();
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Http, "127.0.0.1", static_cast<std::uint16_t>(full.port())}, quick));
  auto took = Clock::now() - started;
  // The TCP limit of 300 ms ended it, with 20 ms allowed for timer rounding. The upper bound is
  // the sum of both limits, 300 + 500, so a probe that went on to wait for the request as well
  // would fail.
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 800ms);
  EXPECT_TRUE(log.has("[DEBUG] [tervane::network::proxy] ❌ 代理 127.0.0.1:" + port_text(full.port()) + " TCP 端口连接超时"));

  const int nobody = fakes::closed_port();
  started = Clock::now();
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Http, "127.0.0.1", static_cast<std::uint16_t>(nobody)}, quick));
  // A refused connection ends the probe at once and does not use up the 300 ms.
  EXPECT_LT(Clock::now() - started, 200ms);
  EXPECT_TRUE(log.has("[DEBUG] [tervane::network::proxy] ❌ 代理 127.0.0.1:" + port_text(nobody) +
                      " TCP 端口不可达: Connection refused"));

  // Accepting and closing: the TCP check passes, the proxied request does not.
  fakes::FakePort closing(fakes::PortBehaviour::Close);
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Http, "127.0.0.1", static_cast<std::uint16_t>(closing.port())}, quick));
  // Counted by prefix, because the rest of the line is the client's own error text.
  EXPECT_EQ(log.count_containing("❌ 代理 127.0.0.1:" + port_text(closing.port()) + " 连接失败: "), 1u);

  // Accepting and never answering: the request's own limit ends it.
  fakes::FakePort silent(fakes::PortBehaviour::Silent);
  started = Clock::now();
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Http, "127.0.0.1", static_cast<std::uint16_t>(silent.port())}, quick));
  took = Clock::now() - started;
  // The connection is accepted at once, so nearly all of this is the request's limit of 500 ms,
  // again with 20 ms of tolerance.
  EXPECT_GE(took, 480ms);
  EXPECT_LT(took, 1500ms);

  FakeProxy proxy;
  // The host already carries a port, so it is refused as invalid before a connection is made, as
  // the count below confirms.
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Socks5, "127.0.0.1:1", static_cast<std::uint16_t>(proxy.port())}, quick));
  EXPECT_EQ(proxy.connections(), 0);
  // A name (here from /etc/hosts) is looked up within the same deadline.
  EXPECT_TRUE(probe_proxy(ProxyInfo{ProxyType::Http, "localhost", static_cast<std::uint16_t>(proxy.port())}, quick));

  EXPECT_TRUE(log.has("[DEBUG] [tervane::network::proxy] ✅ 代理 localhost:" + port_text(proxy.port()) + " 可用"));
  // A probe may fail many times during a search, so it reports its result at debug level, for the
  // successful case as well as for the failures above.
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("[INFO]"), std::string::npos) << l;
}

TEST_F(NetworkTest, ProbeReportsAnUnusableAnswer) {
  LogTail log;
  FakeProxyOptions o;
  o.probe_status = 407;
  FakeProxy proxy(o);
  // Runs with the default limits. The proxy answered properly, so this is logged as an unusable
  // answer with its status and not as a failed connection.
  EXPECT_FALSE(probe_proxy(ProxyInfo{ProxyType::Http, "127.0.0.1", static_cast<std::uint16_t>(proxy.port())}));
  EXPECT_TRUE(log.has("[DEBUG] [tervane::network::proxy] ❌ 代理 127.0.0.1:" + port_text(proxy.port()) +
                      " 响应异常: HTTP 407 Proxy Authentication Required"));
}

TEST_F(NetworkTest, CountryLookupReadsLenientlyAndFallsBackToUnknown) {
  fakes::FakeGeo geo;
  ::setenv("TERVANE_GEO_BASE_URL", geo.base_url().c_str(), 1);
  struct Case {
    fakes::GeoAnswer answer;
    std::string country;
    std::string line;
  };
  // The country is returned as received, so "cn" stays in lower case, and a missing or null city
  // is shown as empty brackets. Without a country, or on any failure, the result is "UNKNOWN". The
  // row with an empty line is checked by the start of the message only.
  const std::vector<Case> cases = {
      {fakes::GeoAnswer::CN, "CN", "[INFO] [tervane::network::geo] ✅ 检测到地理位置: CN (Shanghai)"},
      {fakes::GeoAnswer::LowerCn, "cn", "[INFO] [tervane::network::geo] ✅ 检测到地理位置: cn ()"},
      {fakes::GeoAnswer::NullCity, "DE", "[INFO] [tervane::network::geo] ✅ 检测到地理位置: DE ()"},
      {fakes::GeoAnswer::NoCountry, "UNKNOWN", "[WARN] [tervane::network::geo] ⚠️ 解析地理位置信息失败: missing field `country` at line 1 column 61"},
      {fakes::GeoAnswer::ServerError, "UNKNOWN", "[WARN] [tervane::network::geo] ⚠️ IP地理位置检测请求失败: HTTP 500 Internal Server Error"},
      {fakes::GeoAnswer::NotJson, "UNKNOWN", ""},
      {fakes::GeoAnswer::Slow, "UNKNOWN", "[WARN] [tervane::network::geo] ⚠️ IP地理位置检测网络请求失败: request timed out after 400 ms"},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so a line from an earlier row cannot satisfy a later check.
    LogTail log;
    geo.set_answer(c.answer);
    // The short limit is there for the slow answer, which has to run into it. The expected message
    // names the same 400 ms.
    EXPECT_EQ(detect_country(400ms), c.country) << static_cast<int>(c.answer);
    EXPECT_TRUE(log.has("[INFO] [tervane::network::geo] 🌍 开始检测IP地理位置"));
    if (!c.line.empty()) EXPECT_TRUE(log.has(c.line)) << log.all();
    else EXPECT_EQ(log.count_containing("⚠️ 解析地理位置信息失败: "), 1u) << log.all();
  }
  // Exactly one request for each row, so a failed lookup is not tried again.
  EXPECT_EQ(geo.hits(), static_cast<int>(cases.size()));

  ::setenv("TERVANE_GEO_BASE_URL", testing::closed_url("").c_str(), 1);
  // The changed variable takes effect in the same process, so the address is read at each lookup.
  // A refused connection also ends as "UNKNOWN".
  EXPECT_EQ(detect_country(), "UNKNOWN");
}

TEST(UpdateProxyChoice, FollowsTheDecisionTable) {
  testing::log_file();
  struct Case {
    const char* what;
    bool auto_detect, enabled, only_for_cn;
    std::string proxy_type;
    std::string country;
    bool local_found;
    // Whether the country lookup and the local search were called at all, which the result alone
    // cannot show.
    bool looked_up, detected;
    std::optional<ProxyInfo> result;
  };
  // The local and the manual proxies have different hosts, so the result tells which source it
  // came from.
  const ProxyInfo local{ProxyType::Http, "127.0.0.1", 7890};
  const ProxyInfo manual_socks{ProxyType::Socks5, "10.0.0.2", 1080};
  const ProxyInfo manual_http{ProxyType::Http, "10.0.0.2", 1080};
  // Automatic detection takes precedence: when it finds nothing or the country does not match, the
  // result is a direct connection even if a manual proxy is enabled. The country is looked up even
  // when it does not restrict the choice. A manual proxy is used without a lookup, whatever
  // only_for_cn says, and only the exact text "socks5" makes it SOCKS5.
  const std::vector<Case> cases = {
      {"auto, CN", true, false, true, "http", "CN", true, true, true, local},
      {"auto, CN, nothing local", true, false, true, "http", "CN", false, true, true, std::nullopt},
      {"auto, lower-case cn", true, false, true, "http", "cn", true, true, false, std::nullopt},
      {"auto, lookup failed", true, false, true, "http", "UNKNOWN", true, true, false, std::nullopt},
      {"auto, anywhere", true, false, false, "http", "US", true, true, true, local},
      {"auto wins over manual", true, true, true, "socks5", "US", true, true, false, std::nullopt},
      {"auto and manual, CN", true, true, true, "socks5", "CN", true, true, true, local},
      {"manual socks5", false, true, true, "socks5", "CN", false, false, false, manual_socks},
      {"manual https", false, true, false, "https", "CN", true, false, false, manual_http},
      {"manual SOCKS5", false, true, false, "SOCKS5", "CN", true, false, false, manual_http},
      {"nothing", false, false, true, "socks5", "CN", true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    config::AppConfig settings = config::default_app_config();
    settings.proxy_config = {c.auto_detect, c.enabled, c.proxy_type, "10.0.0.2", 1080, c.only_for_cn};
    config::ConfigCell cell(settings);
    bool looked_up = false, detected = false;
    UpdateProxyDeps deps;
    deps.detect_country = [&] {
      looked_up = true;
      return c.country;
    };
    deps.detect_local_proxy = [&]() -> std::optional<ProxyInfo> {
      detected = true;
      if (c.local_found) return local;
      return std::nullopt;
    };
    EXPECT_EQ(choose_update_proxy(cell, deps), c.result) << c.what;
    EXPECT_EQ(looked_up, c.looked_up) << c.what;
    EXPECT_EQ(detected, c.detected) << c.what;
  }
}

TEST(UpdateProxyChoice, LogsTheWayItWent) {
  LogTail log;
  // The defaults already give the wanted path: automatic detection on, manual proxy off, limited
  // to CN. JP then fails the country condition.
  config::AppConfig settings = config::default_app_config();
  config::ConfigCell cell(settings);
  UpdateProxyDeps deps;
  deps.detect_country = [] { return std::string("JP"); };
  deps.detect_local_proxy = [] { return std::optional<ProxyInfo>{}; };
  EXPECT_EQ(choose_update_proxy(cell, deps), std::nullopt);
  const std::vector<std::string> want = {
      "[INFO] [tervane::ui::updater] 📋 代理配置: auto_detect=true, enabled=false, only_for_cn=true",
      "[INFO] [tervane::ui::updater] 🔍 启用自动代理检测",
      "[INFO] [tervane::ui::updater] 🌍 检测到国家代码: JP",
      "[INFO] [tervane::ui::updater] ℹ️ 不满足代理使用条件（非CN地区），使用直连",
  };
  // The full list is compared, so an extra line or a changed order fails too. A local search would
  // be noticed if it logged anything.
  EXPECT_EQ(log.lines(), want);
}

// ---------------------------------------------------------------- the commands

struct ProxyCommands : ui::testing::UiEnv {
  fakes::FakeConnectivity connectivity;
  void SetUp() override {
    UiEnv::SetUp();
    // Added after the base set-up, so that the commands are in the table before a test calls them
    // by name.
    serve_network_commands(reg);
    testing::loopback_only(connectivity.url(), testing::closed_url(""));
    testing::log_file();
  }
};

TEST_F(ProxyCommands, SettingsPairTakesDefaultsForMissingKeysAndKeepsAFailedSave) {
  EXPECT_EQ(ok("get_proxy_config").dump(),
            R"({"auto_detect":true,"enabled":false,"host":"127.0.0.1","only_for_cn":true,"port":7890,"proxy_type":"http"})");
  // Only one key is sent. The checks below expect the other five at their defaults, both in memory
  // and in the saved file.
  EXPECT_EQ(ok("set_proxy_config", {{"proxyConfig", {{"enabled", true}}}}), nullptr);
  const auto want = config::ProxyConfig{true, true, "http", "127.0.0.1", 7890, true};
  EXPECT_EQ(held().proxy_config, want);
  EXPECT_EQ(saved()["proxy_config"].dump(),
            R"({"auto_detect":true,"enabled":true,"host":"127.0.0.1","only_for_cn":true,"port":7890,"proxy_type":"http"})");
  // No value is checked: an empty host and port 0 are stored as given.
  EXPECT_EQ(ok("set_proxy_config", {{"proxyConfig", {{"auto_detect", false}, {"host", ""}, {"port", 0}}}}), nullptr);
  EXPECT_EQ(held().proxy_config.host, "");

  std::filesystem::remove(config_file());
  break_saving();
  // The error reports only the saving. The new values are already in memory by then and are not
  // taken back, so the next read answers socks5 and 1080.
  const std::string failed = rejected("set_proxy_config", {{"proxyConfig", {{"proxy_type", "socks5"}, {"port", 1080}}}});
  EXPECT_TRUE(failed.starts_with("保存配置失败: ")) << failed;
  auto now = ok("get_proxy_config");
  EXPECT_EQ(now["proxy_type"], "socks5");
  EXPECT_EQ(now["port"], 1080);

  // A port has 16 bits and ends at 65535, so 70000 fails while the arguments are read. Port 0
  // above fits the type and was therefore accepted.
  EXPECT_EQ(rejected("set_proxy_config", {{"proxyConfig", {{"port", 70000}}}}),
            "invalid args `proxyConfig` for command `set_proxy_config`: invalid value: integer `70000`, expected u16");
}

TEST_F(ProxyCommands, ConnectionTestProbesOnlyExactlySocks5AsSocks5) {
  FakeProxyOptions o;
  o.kind = ProxyKind::Socks5;
  FakeProxy socks(o);
  LogTail log;
  const int port = socks.port();
  EXPECT_EQ(ok("test_proxy_connection", {{"proxyType", "socks5"}, {"host", "127.0.0.1"}, {"port", port}}), true);
  // In upper case the type falls back to HTTP, and the SOCKS5 fake cannot answer that. A failed
  // test is a normal false, not an error.
  EXPECT_EQ(ok("test_proxy_connection", {{"proxyType", "SOCKS5"}, {"host", "127.0.0.1"}, {"port", port}}), false);
  EXPECT_EQ(ok("test_proxy_connection", {{"proxyType", "http"}, {"host", "127.0.0.1"}, {"port", fakes::closed_port()}}), false);
  EXPECT_TRUE(log.has("[INFO] [tervane::network::commands] 🔍 测试代理连接: socks5://127.0.0.1:" + port_text(port)));
  // The log shows the type as it was sent, although the probe itself was made as HTTP.
  EXPECT_TRUE(log.has("[INFO] [tervane::network::commands] 🔍 测试代理连接: SOCKS5://127.0.0.1:" + port_text(port)));
  EXPECT_EQ(log.count_containing("[INFO] [tervane::network::commands] ✅ 代理连接测试成功"), 1u);
  EXPECT_EQ(log.count_containing("[WARN] [tervane::network::commands] ❌ 代理连接测试失败"), 2u);
  // Only the first call got as far as a request. The HTTP attempt on the same port left none.
  EXPECT_EQ(socks.requests().size(), 1u);
}

}  // namespace
}  // namespace tv::network
