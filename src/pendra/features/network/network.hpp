// pendra's network helpers: HTTP clients with an optional proxy, telling whether a local proxy
// works, finding the first working one among the usual local ports, the country of the public
// address, and the proxy the update check and download use.
//
//   auto client = network::create_http_client(proxy, 30);        // proxy: optional ProxyInfo
//   bool usable = network::probe_proxy({ProxyType::Socks5, "127.0.0.1", 1080});
//   auto found  = network::detect_local_proxy();                  // first usable table entry
//   auto proxy  = network::choose_update_proxy(state.config);     // nothing: go direct
//
// A proxy host must be a host name or an IP literal (IPv6 in brackets); anything else forms no
// proxy address. Proxy credentials go to libcurl apart from the address, never into a URL, a
// log line or a result. The outside hosts (connectivity check, geolocation) are constants with
// an environment override for tests: TERVANE_CONNECTIVITY_URL, TERVANE_GEO_BASE_URL.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "utils/http/http.hpp"
#include "utils/json/record.hpp"

namespace tv::network {

inline constexpr std::string_view kClientTarget = "tervane::network::client";
inline constexpr std::string_view kProxyTarget = "tervane::network::proxy";
inline constexpr std::string_view kGeoTarget = "tervane::network::geo";
inline constexpr std::string_view kUpdaterTarget = "tervane::ui::updater";

inline constexpr std::string_view kDefaultConnectivityUrl = "http://connectivitycheck.gstatic.com/generate_204";
inline constexpr std::string_view kConnectivityUrlEnv = "TERVANE_CONNECTIVITY_URL";
inline constexpr std::string_view kDefaultGeoBaseUrl = "https://ipinfo.io";
inline constexpr std::string_view kGeoBaseUrlEnv = "TERVANE_GEO_BASE_URL";
inline constexpr std::string_view kUnknownCountry = "UNKNOWN";

enum class ProxyType { Http, Socks5 };
// "http" / "socks5"
std::string_view proxy_type_text(ProxyType type);
// Exactly "socks5" is SOCKS5; every other text (also "SOCKS5", "https", "") is HTTP.
ProxyType proxy_type_from(std::string_view text);

struct ProxyInfo {
  ProxyType proxy_type = ProxyType::Http;
  std::string host = "127.0.0.1";
  std::uint16_t port = 7890;
  bool operator==(const ProxyInfo&) const = default;
  static const json::RecordDesc<ProxyInfo>& record();
};

// A proxy a detection found usable, as the page sees it.
struct DetectedProxy {
  std::string host;
  std::uint16_t port = 0;
  std::string proxy_type;
  std::optional<std::uint64_t> response_time_ms;
  bool operator==(const DetectedProxy&) const = default;
  static const json::RecordDesc<DetectedProxy>& record();
};

struct LocalProxyEntry {
  std::uint16_t port;
  ProxyType type;
};
// The usual local proxy ports, in the order they are tried.
inline constexpr std::array<LocalProxyEntry, 6> kLocalProxyTable{{
    {7890, ProxyType::Http},
    {7891, ProxyType::Http},
    {10808, ProxyType::Http},
    {10809, ProxyType::Socks5},
    {1080, ProxyType::Socks5},
    {8080, ProxyType::Http},
}};

// A host name (letters, digits, "-", "_", "." in labels), an IPv4 literal, or an IPv6 literal
// in brackets.
bool is_valid_proxy_host(std::string_view host);
// "kind://host:port"; "代理主机无效: {}" when the host is none of the above.
std::expected<std::string, std::string> proxy_url(std::string_view kind, std::string_view host, std::uint16_t port);
std::expected<std::string, std::string> proxy_url(const ProxyInfo& proxy);

// The connectivity check's address and the geolocation service's base, overrides first.
std::string connectivity_url();
std::string geo_base_url();

// A client whose every request has `timeout_secs` as its whole limit; through `proxy` when given
// (HTTP and HTTPS alike), else with the HTTP library's default proxy behaviour.
std::expected<http::Client, std::string> create_http_client(const std::optional<ProxyInfo>& proxy,
                                                            std::uint64_t timeout_secs);

struct ProbeLimits {
  std::chrono::milliseconds tcp{300};      // name lookup and TCP connect together
  std::chrono::milliseconds request{3000}; // the proxied GET
};

enum class TcpOutcome { Connected, TimedOut, Failed };
struct TcpCheck {
  TcpOutcome outcome = TcpOutcome::Failed;
  std::string error;  // Failed: why
};
// Resolves `host` (brackets of an IPv6 literal dropped) and connects to each address in turn,
// all within one deadline; closes the connection at once.
TcpCheck tcp_connect_check(std::string_view host, std::uint16_t port, std::chrono::milliseconds deadline);

// True when a TCP connection opens and a GET of the connectivity address through the proxy
// answers 2xx. Never fails; why not is a debug line.
bool probe_proxy(const ProxyInfo& proxy, const ProbeLimits& limits = {});
// The first usable entry of the table, probed one after another; nothing when none works.
std::optional<ProxyInfo> detect_local_proxy(const ProbeLimits& limits = {});

// ---- geolocation and the update proxy ----

// The geolocation service's answer; unknown keys skipped, null optional fields absent.
struct GeoLocation {
  std::string ip;
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::string country;
  std::optional<std::string> loc;
  std::optional<std::string> org;
  std::optional<std::string> postal;
  std::optional<std::string> timezone;
  static const json::RecordDesc<GeoLocation>& record();
};
std::expected<GeoLocation, std::string> read_geo_location(std::string_view body);

// The country code as the service gives it, "UNKNOWN" on any failure. 5 s in all.
std::string detect_country(std::chrono::milliseconds limit = std::chrono::seconds(5));

struct UpdateProxyDeps {
  std::function<std::string()> detect_country = [] { return network::detect_country(); };
  std::function<std::optional<ProxyInfo>()> detect_local_proxy = [] { return network::detect_local_proxy(); };
};
// The proxy for the update check and download, from the saved settings; nothing: go direct.
std::optional<ProxyInfo> choose_update_proxy(const config::ConfigCell& settings, const UpdateProxyDeps& deps = {});

}  // namespace tv::network

template <>
struct tv::json::EnumVariants<tv::network::ProxyType> {
  using P = tv::network::ProxyType;
  static constexpr std::array<std::pair<std::string_view, P>, 2> list{{{"http", P::Http}, {"socks5", P::Socks5}}};
};
