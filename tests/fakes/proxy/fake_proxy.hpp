// Loopback stand-ins for local proxies and for the two outside hosts the network module asks.
//
// FakeProxy: an HTTP forward proxy (absolute-form requests and CONNECT) or a SOCKS5 responder
// (no authentication, or user name and password). A GET of any address ending in /generate_204
// is answered by the proxy itself with `probe_status` (unless that is unset), after `probe_delay`;
// everything else is relayed, and only to 127.0.0.1 (other hosts are refused: 403, or SOCKS5
// reply 2). With `username` set, the HTTP proxy wants a matching `Proxy-Authorization: Basic …`
// (else 407) and the SOCKS5 responder the user name and password method (else it refuses).
//
// ClosingPort accepts and closes at once; SilentPort accepts and never answers; FullPort
// listens with a full queue, so a connect hangs until the caller gives up.
//
// FakeConnectivity answers GET /generate_204 with a settable status; FakeGeo answers GET /json
// with one of a few shapes. All bind 127.0.0.1 (port 0: the system's choice) and stop with
// their owner.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::fakes {

// Mixed: one port that speaks both, told apart by the first byte (as local proxies often do).
enum class ProxyKind { Http, Socks5, Mixed };

struct FakeProxyOptions {
  ProxyKind kind = ProxyKind::Http;
  int port = 0;
  std::optional<int> probe_status = 204;
  // How long the proxy waits before it answers the connectivity check.
  std::chrono::milliseconds probe_delay{0};
  std::string username;
  std::string password;
};

// A proxy of `kind` on a fixed port, answering the connectivity check after `probe_delay`.
inline FakeProxyOptions proxy_on(int port, ProxyKind kind = ProxyKind::Http,
                                 std::chrono::milliseconds probe_delay = std::chrono::milliseconds(0)) {
  FakeProxyOptions o;
  o.kind = kind;
  o.port = port;
  o.probe_delay = probe_delay;
  return o;
}

class FakeProxy {
 public:
  explicit FakeProxy(FakeProxyOptions options = {});
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  // False when the port could not be bound (taken).
  bool listening() const;
  int port() const;
  // TCP connections accepted so far.
  int connections() const;
  // One line per request seen: "GET http://127.0.0.1:5/generate_204", "CONNECT 127.0.0.1:5",
  // "SOCKS5 127.0.0.1:5"; refused ones get " refused" appended.
  std::vector<std::string> requests() const;
  // Every Proxy-Authorization header value the HTTP proxy got, and every SOCKS5 user name and
  // password pair as "user:password".
  std::vector<std::string> credentials() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class PortBehaviour { Close, Silent, Full };

class FakePort {
 public:
  explicit FakePort(PortBehaviour behaviour, int port = 0);
  ~FakePort();
  FakePort(const FakePort&) = delete;
  FakePort& operator=(const FakePort&) = delete;
  bool listening() const;
  int port() const;
  int connections() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class FakeConnectivity {
 public:
  explicit FakeConnectivity(int status = 204);
  ~FakeConnectivity();
  FakeConnectivity(const FakeConnectivity&) = delete;
  FakeConnectivity& operator=(const FakeConnectivity&) = delete;
  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>/generate_204"
  void set_status(int status);
  int hits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class GeoAnswer { CN, LowerCn, NullCity, NoCountry, ServerError, NotJson, Slow };

class FakeGeo {
 public:
  explicit FakeGeo(GeoAnswer answer = GeoAnswer::CN);
  ~FakeGeo();
  FakeGeo(const FakeGeo&) = delete;
  FakeGeo& operator=(const FakeGeo&) = delete;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  void set_answer(GeoAnswer answer);
  int hits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_port();

}  // namespace tv::fakes
