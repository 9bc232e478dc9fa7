/*
 * Finds a usable proxy and builds HTTP clients that go direct or through one. Detection walks a
 * table of loopback candidates in order. Each is tested with a bare TCP connect first, and only
 * one that accepts is asked to carry a real HTTP request to the connectivity URL. The TCP test
 * resolves the name and tries its addresses under a single deadline, using a detached thread for
 * names that need a real lookup. A proxy host must pass the host check before it becomes part of a
 * proxy URL.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "pendra/features/network/network.hpp"
#include "utils/logger/logger.hpp"

namespace tv::network {
namespace {

using Clock = std::chrono::steady_clock;
namespace j = json;

// Explicit ASCII ranges keep the answer independent of the locale. The underscore is accepted
// although strict host names exclude it.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A variable that is set but empty counts as unset. The name is copied into a string because
// getenv needs a terminating zero, which a string_view does not promise.
std::string env_or(std::string_view name, std::string_view fallback) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v != nullptr && *v != '\0') return v;
  return std::string(fallback);
}

// A name lookup that may outlive its waiter: the thread frees the answer when nobody waits.
struct Lookup {
  // Guards every plain field below; both the waiter and the lookup thread take it before touching
  // them.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  // Set by the waiter when it gives up. It tells the thread that the answer is now its own to
  // free.
  bool abandoned = false;
  int rc = 0;
  // Lookup has no destructor that frees this, so exactly one side must: the waiter through its
  // AddrList, or the thread after abandonment.
  addrinfo* result = nullptr;
};

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// Holds one of three outcomes: a non-null list, a timeout, or a null list with an error text.
struct Resolved {
  AddrList list{nullptr, &::freeaddrinfo};
  bool timed_out = false;
  std::string error;
};

// Tries the name as a numeric address first, then falls back to a lookup thread and waits for it
// until the deadline. getaddrinfo has no timeout of its own, which is why the slow path cannot run
// on the caller's thread.
Resolved resolve(const std::string& name, const std::string& service, Clock::time_point until) {
  Resolved out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (rc == 0) {
    out.list.reset(res);
    return out;
  }
  // Not a literal: look the name up on a thread of its own, so the deadline holds.
  auto lookup = std::make_shared<Lookup>();
  // Everything is captured by value: the thread may still run after resolve has returned, so it
  // must not refer to the caller's stack. The shared pointer keeps the Lookup alive for whichever
  // side finishes last.
  std::thread([lookup, name, service] {
    addrinfo h{};
    h.ai_family = AF_UNSPEC;
    h.ai_socktype = SOCK_STREAM;
    h.ai_flags = AI_NUMERICSERV;
    addrinfo* r = nullptr;
    // Runs without the mutex; holding it here would keep the waiter from waking at its deadline.
    int code = ::getaddrinfo(name.c_str(), service.c_str(), &h, &r);
    std::lock_guard lock(lookup->mutex);
    if (lookup->abandoned) {
      if (r != nullptr) ::freeaddrinfo(r);
      return;
    }
    lookup->rc = code;
    lookup->result = r;
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate covers an answer that arrived before the wait began as well as spurious
  // wake-ups. The mutex is held again on return, so setting abandoned cannot race with the thread
  // storing its result.
  if (!lookup->done_cv.wait_until(lock, until, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    out.timed_out = true;
    return out;
  }
  if (lookup->rc != 0) {
    out.error = ::gai_strerror(lookup->rc);
    return out;
  }
  // Ownership moves to the list here; the pointer left in Lookup must not be freed again.
  out.list.reset(lookup->result);
  return out;
}

// Rounds down to whole milliseconds, so 0.9 ms left gives 0, which callers treat as expired. The
// floor at 0 matters because poll waits forever on a negative timeout.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

http::ClientOptions proxied_options(const std::string& url, std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.timeout = timeout;
  options.proxy_mode = http::ProxyMode::Url;
  options.proxy_url = url;
  return options;
}

// Returns a format string with one placeholder for the reason. It is picked at run time, so
// callers must wrap it in fmt::runtime.
std::string_view rule_failure(ProxyType type) {
  return type == ProxyType::Socks5 ? "创建SOCKS5代理失败: {}" : "创建HTTP代理失败: {}";
}

}  // namespace

// The text also serves as the scheme in proxy_url, so changing it changes the URLs handed to the
// HTTP client.
std::string_view proxy_type_text(ProxyType type) { return type == ProxyType::Socks5 ? "socks5" : "http"; }

// The match is exact: "SOCKS5", an empty text or an unknown word all become Http.
ProxyType proxy_type_from(std::string_view text) { return text == "socks5" ? ProxyType::Socks5 : ProxyType::Http; }

const j::RecordDesc<ProxyInfo>& ProxyInfo::record() {
  static const j::RecordDesc<ProxyInfo> d{"struct ProxyInfo", {
      j::required("proxy_type", &ProxyInfo::proxy_type),
      j::required("host", &ProxyInfo::host),
      j::required("port", &ProxyInfo::port),
  }};
  return d;
}

// The response time is the one key declared with a default, an empty optional; the other three are
// required.
const j::RecordDesc<DetectedProxy>& DetectedProxy::record() {
  static const j::RecordDesc<DetectedProxy> d{"struct DetectedProxy", {
      j::required("host", &DetectedProxy::host),
      j::required("port", &DetectedProxy::port),
      j::required("proxy_type", &DetectedProxy::proxy_type),
      j::field("response_time_ms", &DetectedProxy::response_time_ms, std::optional<std::uint64_t>{}),
  }};
  return d;
}

// Accepts a bracketed IPv6 literal or a dotted name. The host is pasted into a URL, where
// characters such as '/', '@' or a stray ':' would change its meaning, so an IPv6 address without
// brackets is refused.
bool is_valid_proxy_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    return ::inet_pton(AF_INET6, inner.c_str(), &addr) == 1;
  }
  // 253 characters in total and 63 per label are the DNS limits.
  if (host.size() > 253) return false;
  // Labels of host characters between single dots; an IPv4 literal is such a name too.
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      // An empty label means a leading dot or two dots in a row, as in "a..b".
      if (label == 0) return false;
      label = 0;
    } else if (host_char(c)) {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  // The label is empty here only after a final dot, so "example.com." passes. A lone "." was
  // already refused inside the loop.
  return label > 0 || host.back() == '.';
}

std::expected<std::string, std::string> proxy_url(std::string_view kind, std::string_view host, std::uint16_t port) {
  if (!is_valid_proxy_host(host)) return std::unexpected(fmt::format("代理主机无效: {}", host));
  return fmt::format("{}://{}:{}", kind, host, port);
}

std::expected<std::string, std::string> proxy_url(const ProxyInfo& proxy) {
  return proxy_url(proxy_type_text(proxy.proxy_type), proxy.host, proxy.port);
}

std::string connectivity_url() { return env_or(kConnectivityUrlEnv, kDefaultConnectivityUrl); }

std::string geo_base_url() { return env_or(kGeoBaseUrlEnv, kDefaultGeoBaseUrl); }

// The one error returned here is a refused proxy host. The proxy is not probed, so an unreachable
// one shows up only when the client is used.
std::expected<http::Client, std::string> create_http_client(const std::optional<ProxyInfo>& proxy,
                                                            std::uint64_t timeout_secs) {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(timeout_secs);
  if (!proxy) {
    TV_INFO(kClientTarget, "🔧 配置HTTP客户端使用直连");
    return http::Client(options);
  }
  TV_INFO(kClientTarget, "🔧 配置HTTP客户端使用代理: {}:{} ({})", proxy->host, proxy->port, proxy_type_text(proxy->proxy_type));
  auto url = proxy_url(*proxy);
  if (!url) return std::unexpected(fmt::format(fmt::runtime(rule_failure(proxy->proxy_type)), url.error()));
  options.proxy_mode = http::ProxyMode::Url;
  options.proxy_url = *url;
  return http::Client(options);
}

// The lookup and all address attempts share one deadline: with 500 ms, a lookup that takes 200 ms
// leaves 300 ms for every address together.
TcpCheck tcp_connect_check(std::string_view host, std::uint16_t port, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::string name(host);
  // Brackets belong to the URL form; getaddrinfo expects "::1" rather than "[::1]".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  Resolved resolved = resolve(name, std::to_string(port), until);
  if (resolved.timed_out) return {TcpOutcome::TimedOut, {}};
  if (!resolved.list) return {TcpOutcome::Failed, resolved.error.empty() ? "no address" : resolved.error};

  std::string last_error = "no address";
  for (addrinfo* a = resolved.list.get(); a != nullptr; a = a->ai_next) {
    // Earlier addresses may have used up the time. That is reported as a timeout, even if one of
    // them failed with an error of its own.
    if (remaining_ms(until) == 0) return {TcpOutcome::TimedOut, {}};
    // Non-blocking mode makes connect return at once, leaving the wait to poll, which can honour
    // the deadline. SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    if (rc != 0) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        // The timeout is computed afresh on each pass, so repeated signals cannot stretch the wait
        // past the deadline.
        ready = ::poll(&p, 1, remaining_ms(until));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        ::close(fd);
        return {TcpOutcome::TimedOut, {}};
      }
      int err = 0;
      socklen_t len = sizeof err;
      // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded or,
      // for example, was refused.
      if (ready < 0) err = errno;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        last_error = std::strerror(err);
        ::close(fd);
        continue;
      }
    }
    ::close(fd);
    return {TcpOutcome::Connected, {}};
  }
  return {TcpOutcome::Failed, last_error};
}

// An open port does not prove that a proxy is listening, so a TCP success is followed by a request
// sent through it. The two steps have separate limits, and a dead port costs only the first.
bool probe_proxy(const ProxyInfo& proxy, const ProbeLimits& limits) {
  TcpCheck tcp = tcp_connect_check(proxy.host, proxy.port, limits.tcp);
  if (tcp.outcome == TcpOutcome::TimedOut) {
    TV_DEBUG(kProxyTarget, "❌ 代理 {}:{} TCP 端口连接超时", proxy.host, proxy.port);
    return false;
  }
  if (tcp.outcome == TcpOutcome::Failed) {
    TV_DEBUG(kProxyTarget, "❌ 代理 {}:{} TCP 端口不可达: {}", proxy.host, proxy.port, tcp.error);
    return false;
  }
  auto url = proxy_url(proxy);
  if (!url) {
    TV_DEBUG(kProxyTarget, "❌ {}", fmt::format(fmt::runtime(rule_failure(proxy.proxy_type)), url.error()));
    return false;
  }
  http::Client client(proxied_options(*url, limits.request));
  http::Request request;
  request.url = connectivity_url();
  auto answer = client.send(request);
  if (!answer) {
    TV_DEBUG(kProxyTarget, "❌ 代理 {}:{} 连接失败: {}", proxy.host, proxy.port, answer.error().message);
    return false;
  }
  // An HTTP answer alone is not enough: a 407 from a proxy that wants credentials counts as
  // unusable.
  if (answer->is_success()) {
    TV_DEBUG(kProxyTarget, "✅ 代理 {}:{} 可用", proxy.host, proxy.port);
    return true;
  }
  TV_DEBUG(kProxyTarget, "❌ 代理 {}:{} 响应异常: HTTP {}", proxy.host, proxy.port, answer->status_text());
  return false;
}

// Table order is the priority: candidates are tried one after another and the first that works
// wins, so the time limits add up over the failures. The numeric loopback address avoids the
// lookup thread.
std::optional<ProxyInfo> detect_local_proxy(const ProbeLimits& limits) {
  TV_INFO(kProxyTarget, "🔍 开始检测本地代理");
  for (const auto& entry : kLocalProxyTable) {
    TV_INFO(kProxyTarget, "🔍 检测代理端口: {} ({})", entry.port, proxy_type_text(entry.type));
    ProxyInfo candidate{entry.type, "127.0.0.1", entry.port};
    if (probe_proxy(candidate, limits)) {
      TV_INFO(kProxyTarget, "✅ 找到可用代理: {}:{} ({})", candidate.host, candidate.port, proxy_type_text(candidate.proxy_type));
      return candidate;
    }
  }
  TV_WARN(kProxyTarget, "⚠️ 未找到可用的本地代理");
  return std::nullopt;
}

}  // namespace tv::network
