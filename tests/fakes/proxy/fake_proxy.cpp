/*
 * Plays the network peers a proxy client meets: an HTTP and SOCKS5 proxy, ports that hang up, stay
 * silent or stop answering, and two small HTTP services with switchable answers. The socket-level
 * ones share Listener, which runs a handler thread per accepted connection and, on stop, shuts the
 * sockets down so that blocked threads return and can be joined. The proxy parses a request,
 * checks credentials, refuses targets that are not loopback, and then either answers a
 * connectivity probe itself or relays bytes to the target. Logs are written by handler threads and
 * read by tests, hence the mutexes.
 */
#include "fakes/proxy/fake_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 that hands each connection to `handle` on a thread of its own.
// Stopping closes the listener, shuts every open connection down and joins every thread.
class Listener {
 public:
  using Handler = std::function<void(int fd)>;

  // A failed bind or listen doesn't throw: listening() is then false, port() is 0 and no thread
  // runs, so the creator has to ask. Port 0 lets the system choose, and getsockname reads the
  // choice back.
  Listener(int port, int backlog, Handler handle, bool accept_connections = true)
      : handle_(std::move(handle)), accept_(accept_connections) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because loop uses fd_ and wake_ at once. Without accept_, connections stay in
    // the kernel's queue.
    if (accept_) thread_ = std::thread([this] { loop(); });
  }
  ~Listener() { stop(); }

  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  int connections() const { return accepted_.load(); }

  // The order matters: shut the open sockets down, end the accept thread so that no worker can be
  // added, join the workers, and close the listening socket last, when no thread polls it any
  // more.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      // shutdown wakes a thread blocked in recv but leaves the descriptor to its owner. A close
      // here would free the number for reuse while the worker still uses it.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    // Wakes the accept thread, whose poll has no timeout.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      // The threads are taken out under the lock but joined without it: a finishing worker needs
      // the mutex for untrack, so joining while holding it would deadlock.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (int& w : wake_)
      if (w >= 0) ::close(w), w = -1;
  }

  // Connections from handlers to targets are tracked too, so a stop unblocks them.
  void track(int fd) {
    std::lock_guard lock(mutex_);
    // stop has already gone through open_ by then and would miss this descriptor, so it is shut
    // down here.
    if (stopped_) ::shutdown(fd, SHUT_RDWR);
    open_.insert(fd);
  }
  void untrack(int fd) {
    // Must come before the descriptor is closed; otherwise stop could shut down an unrelated
    // socket that was given the same number.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
  }

 private:
  void loop() {
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listening socket, so a connection waiting at the time of a stop is not
      // accepted.
      if (p[1].revents != 0) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A peer may vanish between poll and accept4; that ends this round, not the loop.
      if (c < 0) continue;
      ++accepted_;
      // Held from the stopped_ test to the new thread's entry in workers_. So either stop finds
      // the connection in open_ or this loop sees stopped_; none slips between.
      std::lock_guard lock(mutex_);
      if (stopped_) {
        ::close(c);
        return;
      }
      open_.insert(c);
      // The worker owns the client descriptor and closes it, so handlers must not. One that
      // finishes at once waits in untrack until this lock is released.
      workers_.emplace_back([this, c] {
        handle_(c);
        untrack(c);
        ::close(c);
      });
    }
  }

  Handler handle_;
  bool accept_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  // Atomic because connections() reads it from another thread without the lock.
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::set<int> open_;
  // Finished threads stay here until stop joins them.
  std::vector<std::thread> workers_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take just a part, so the loop goes on with the rest. Without MSG_NOSIGNAL, writing
    // to a closed peer would raise SIGPIPE and by default end the whole process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `buf` holds the end of a request head; false on close or when it grows too long.
bool read_head(int fd, std::string& buf) {
  char chunk[4096];
  while (buf.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so the buffer may pass the limit by up to one chunk. After success
    // it may also hold bytes beyond the head, which callers must keep.
    if (buf.size() > 65536) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    if (buf.front() == '\x05') return false;  // a SOCKS5 greeting: no HTTP will follow
  }
  return true;
}

bool read_exact(int fd, unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // recv may return fewer bytes than asked for, even for a short field. With n = 0 nothing is
    // read and the result is true.
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The caller owns the returned descriptor; -1 means that nothing accepted the connection.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buf[16384];
  while (true) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Thirty seconds without traffic on either side also end the relay.
    if (::poll(p, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // revents may be POLLHUP or POLLERR without POLLIN; the recv below then reports the end or
      // the error and the relay returns.
      if (p[i].revents == 0) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      // 1 - i is the other side. Neither descriptor is closed here; that stays with the callers.
      if (!write_all(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// An exact match of two spellings: other loopback forms, such as "::1" or "LOCALHOST", are
// refused.
bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes become four characters of 6 bits each: "Man" gives "TWFu". Writing the test as i +
  // 2 < size avoids an unsigned underflow for short input.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += t[v >> 6 & 63], out += t[v & 63];
  }
  // The rest is filled up with '=' to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += t[v >> 6 & 63], out += '=';
  }
  return out;
}

std::string status_answer(int status) {
  // The zero length together with Connection: close tells the client that the answer is complete
  // and that no further request can follow.
  return "HTTP/1.1 " + std::to_string(status) + " Fake\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// "host:port" -> parts; false when it does not parse.
bool split_host_port(std::string_view hp, std::string& host, int& port) {
  // The last colon separates the port. On failure `host` may already be set, so callers must go by
  // the result.
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(hp.substr(0, colon));
  try {
    port = std::stoi(std::string(hp.substr(colon + 1)));
  } catch (...) {
    return false;
  }
  return port > 0 && port < 65536;
}

bool is_probe(std::string_view request_line) {
  auto sp1 = request_line.find(' ');
  // If the first find fails, npos + 1 wraps to 0 and this search merely starts over; the test
  // below then rejects the line.
  auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  return request_line.starts_with("GET ") && target.ends_with("/generate_204");
}

}  // namespace

// ---------------------------------------------------------------- FakeProxy

struct FakeProxy::Impl {
  // Set before the listener is created and read-only afterwards, so handler threads use it without
  // the lock.
  FakeProxyOptions options;
  mutable std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> creds;
  // Declared last, so it is destroyed first: its destructor joins the handler threads while the
  // mutex and the logs they use still exist.
  std::unique_ptr<Listener> listener;

  void note(std::string line) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(line));
  }
  // The connectivity check answered by the proxy itself, after its delay (a slower proxy).
  void answer_probe(int fd) {
    if (options.probe_delay.count() > 0) std::this_thread::sleep_for(options.probe_delay);
    // Dereferences probe_status, so callers first check that it is set.
    write_all(fd, status_answer(*options.probe_status));
  }
  void note_credentials(std::string c) {
    std::lock_guard lock(mutex);
    creds.push_back(std::move(c));
  }

  // Sends `head` (already rewritten) and `rest` to the target and relays the answer back.
  void forward(int client, int port, const std::string& head, const std::string& rest) {
    int target = connect_loopback(port);
    if (target < 0) {
      write_all(client, status_answer(502));
      return;
    }
    // Without this, a stop during relay would wait for the target or for the poll timeout.
    listener->track(target);
    if (write_all(target, head) && write_all(target, rest)) relay(client, target);
    listener->untrack(target);
    ::close(target);
  }

  // Serves one request per connection. Credentials are checked first, then come CONNECT, the probe
  // and the absolute form; each path logs before it answers, so a client that has its answer finds
  // the entry.
  void http_connection(int fd) {
    std::string buf;
    if (!read_head(fd, buf)) return;
    const size_t head_end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, head_end);
    // Bytes read past the head are the start of a body or of tunnelled data and have to be sent
    // on, or the target would miss them.
    std::string rest = buf.substr(head_end + 4);
    const size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::vector<std::string> headers;
    std::optional<std::string> auth;
    // `at` stands on the line break before a header, so the text begins at at + 2. With no headers
    // line_end is npos and the loop is skipped.
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      at = next;
      auto colon = h.find(':');
      std::string name = lower(h.substr(0, colon));
      // Noted even when wrong or not asked for, so a test can see what the client sent. The header
      // is meant for the proxy and is not passed on.
      if (name == "proxy-authorization") {
        std::string v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        auth = v;
        note_credentials(v);
        continue;
      }
      // These concern the connection to the proxy; forwarded requests get their own "Connection:
      // close" instead.
      if (name == "proxy-connection" || name == "connection") continue;
      headers.push_back(h);
    }
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string method = request_line.substr(0, sp1);
    std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = request_line.substr(sp2 + 1);

    // An empty username switches the check off. Otherwise the whole value must match, including
    // the spelling of "Basic": user "a" with password "b" needs "Basic YTpi". A missing header
    // never matches.
    if (!options.username.empty() &&
        auth != "Basic " + base64(options.username + ":" + options.password)) {
      note(method + " " + target + " refused");
      write_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"fake\"\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (method == "CONNECT") {
      std::string host;
      int port = 0;
      if (!split_host_port(target, host, port) || !loopback_host(host)) {
        note("CONNECT " + target + " refused");
        write_all(fd, status_answer(403));
        return;
      }
      note("CONNECT " + target);
      // Connecting before the 200 is sent lets a dead target show as 502 instead of a tunnel that
      // breaks off.
      int up = connect_loopback(port);
      if (up < 0) {
        write_all(fd, status_answer(502));
        return;
      }
      listener->track(up);
      if (write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && write_all(up, rest)) relay(fd, up);
      listener->untrack(up);
      ::close(up);
      return;
    }
    // Comes after the credential check, so a probe needs them too, but before the loopback check,
    // so it may name any host and no connection is made to it.
    if (options.probe_status && is_probe(request_line)) {
      note(method + " " + target);
      answer_probe(fd);
      return;
    }
    // Absolute form: http://host:port/path
    if (!target.starts_with("http://")) {
      note(method + " " + target + " refused");
      write_all(fd, status_answer(400));
      return;
    }
    std::string after = target.substr(7);
    auto slash = after.find('/');
    std::string authority = after.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : after.substr(slash);
    std::string host;
    int port = 80;
    if (authority.find(':') != std::string::npos) {
      // An empty host fails the loopback check below, so a malformed port ends in 403.
      if (!split_host_port(authority, host, port)) host.clear();
    } else {
      host = authority;
    }
    if (!loopback_host(host)) {
      note(method + " " + target + " refused");
      write_all(fd, status_answer(403));
      return;
    }
    note(method + " " + target);
    // The target gets the path alone, as an origin server expects, not the absolute address sent
    // to a proxy.
    std::string out = method + " " + path + " " + version + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "Connection: close\r\n\r\n";
    forward(fd, port, out, rest);
  }

  // Follows the SOCKS5 exchange: greeting, choice of method, optional login, request, reply, data.
  // A message cut short or with the wrong version ends the connection without an answer.
  void socks_connection(int fd) {
    unsigned char hello[2];
    if (!read_exact(fd, hello, 2) || hello[0] != 5) return;
    std::vector<unsigned char> methods(hello[1]);
    if (!read_exact(fd, methods.data(), methods.size())) return;
    const bool wants_auth = !options.username.empty();
    // 0x02 is login by username and password, 0x00 is no authentication. The client must offer
    // exactly the one chosen here, or it gets 0xff, "no acceptable method".
    const unsigned char method = wants_auth ? 0x02 : 0x00;
    bool offered = false;
    for (auto m : methods) offered = offered || m == method;
    if (!offered) {
      write_all(fd, std::string("\x05\xff", 2));
      note("SOCKS5 refused");
      return;
    }
    write_all(fd, std::string{'\x05', static_cast<char>(method)});
    if (wants_auth) {
      // The login message is a version byte, then username and password, each after a length byte.
      // The reply's second byte is 0 for success.
      unsigned char ver_len[2];
      if (!read_exact(fd, ver_len, 2)) return;
      std::string user(ver_len[1], '\0');
      if (!read_exact(fd, reinterpret_cast<unsigned char*>(user.data()), user.size())) return;
      unsigned char plen;
      if (!read_exact(fd, &plen, 1)) return;
      std::string pass(plen, '\0');
      if (!read_exact(fd, reinterpret_cast<unsigned char*>(pass.data()), pass.size())) return;
      note_credentials(user + ":" + pass);
      const bool good = user == options.username && pass == options.password;
      write_all(fd, std::string{'\x01', good ? '\x00' : '\x01'});
      if (!good) {
        note("SOCKS5 refused");
        return;
      }
    }
    unsigned char req[4];
    // The four bytes are version, command, a reserved byte and the address type.
    if (!read_exact(fd, req, 4) || req[0] != 5) return;
    std::string host;
    // Type 1 is an IPv4 address of 4 bytes, 3 a name after its length byte, 4 an IPv6 address of
    // 16 bytes. Even an address that will be refused is read in full, since the port follows it
    // and the log shows both.
    if (req[3] == 1) {
      unsigned char a[4];
      if (!read_exact(fd, a, 4)) return;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, a, text, sizeof text);
      host = text;
    } else if (req[3] == 3) {
      unsigned char len;
      if (!read_exact(fd, &len, 1)) return;
      host.assign(len, '\0');
      if (!read_exact(fd, reinterpret_cast<unsigned char*>(host.data()), len)) return;
    } else if (req[3] == 4) {
      unsigned char a[16];
      if (!read_exact(fd, a, 16)) return;
      char text[INET6_ADDRSTRLEN];
      ::inet_ntop(AF_INET6, a, text, sizeof text);
      host = text;
    } else {
      return;
    }
    unsigned char pb[2];
    if (!read_exact(fd, pb, 2)) return;
    // The high byte comes first: 0x1F 0x90 is 8080.
    const int port = pb[0] << 8 | pb[1];
    const std::string dest = host + ":" + std::to_string(port);
    // The explicit length is needed because the reply contains zero bytes; taken as a C string it
    // would end after the first byte.
    const std::string_view ok_reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
    // Command 1 is CONNECT, the one command served.
    if (req[1] != 1 || !loopback_host(host)) {
      note("SOCKS5 " + dest + " refused");
      write_all(fd, std::string("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10));
      return;
    }
    note("SOCKS5 " + dest);
    // Success is reported before any target is tried, because a probe is answered without one. If
    // the target then can't be reached, forward sends its 502 through the tunnel.
    write_all(fd, ok_reply);
    // The first bytes through the tunnel: a probe is answered here, anything else relayed.
    std::string first;
    char peek[4] = {};
    // Peeking leaves the bytes in the socket, so other traffic, such as a TLS handshake, reaches
    // the relay untouched. MSG_WAITALL waits for four bytes, so with probe_status set the client
    // has to speak first.
    if (options.probe_status && ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_WAITALL) == 4 &&
        std::string_view(peek, 4) == "GET ") {
      // This read does consume the bytes; if the request is no probe, `first` hands them to
      // forward.
      if (!read_head(fd, first)) return;
      if (is_probe(first.substr(0, first.find("\r\n")))) {
        answer_probe(fd);
        return;
      }
    }
    forward(fd, port, first, "");
  }
};

FakeProxy::FakeProxy(FakeProxyOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  Impl* impl = impl_.get();
  impl_->listener = std::make_unique<Listener>(impl_->options.port, 64, [impl](int fd) {
    ProxyKind kind = impl->options.kind;
    if (kind == ProxyKind::Mixed) {
      char first = 0;
      // A peek, so the chosen handler still reads the connection from its first byte. 0x05 opens a
      // SOCKS5 greeting and can't begin an HTTP method.
      if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
      kind = first == '\x05' ? ProxyKind::Socks5 : ProxyKind::Http;
    }
    if (kind == ProxyKind::Socks5) impl->socks_connection(fd);
    else impl->http_connection(fd);
  });
}

FakeProxy::~FakeProxy() { stop(); }
bool FakeProxy::listening() const { return impl_->listener->listening(); }
int FakeProxy::port() const { return impl_->listener->port(); }
int FakeProxy::connections() const { return impl_->listener->connections(); }
std::vector<std::string> FakeProxy::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}
std::vector<std::string> FakeProxy::credentials() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->creds;
}
void FakeProxy::stop() { impl_->listener->stop(); }

// ---------------------------------------------------------------- FakePort

struct FakePort::Impl {
  std::unique_ptr<Listener> listener;
  std::vector<int> queued;  // Full: connections made to fill the queue, never accepted
};

FakePort::FakePort(PortBehaviour behaviour, int port) : impl_(std::make_unique<Impl>()) {
  switch (behaviour) {
    case PortBehaviour::Close:
      // The handler returns at once and the worker closes the connection, so a client is accepted
      // and then cut off.
      impl_->listener = std::make_unique<Listener>(port, 64, [](int) {});
      break;
    case PortBehaviour::Silent:
      impl_->listener = std::make_unique<Listener>(port, 64, [](int fd) {
        char buf[1024];
        // Reads and drops everything without answering, until the client closes or stop shuts the
        // socket down.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
      });
      break;
    case PortBehaviour::Full:
      // Backlog 0 holds one connection; with it taken, further handshakes get no answer.
      impl_->listener = std::make_unique<Listener>(port, 0, [](int) {}, false);
      if (impl_->listener->listening())
        for (int i = 0; i < 2; ++i) {
          // Non-blocking, because a connect to a full queue would otherwise hang this constructor.
          // The descriptors stay open to keep their places in the queue.
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(static_cast<uint16_t>(impl_->listener->port()));
          (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
          impl_->queued.push_back(fd);
        }
      // Gives the handshakes started above time to settle before a test tries the port.
      std::this_thread::sleep_for(50ms);
      break;
  }
}

FakePort::~FakePort() { stop(); }
bool FakePort::listening() const { return impl_->listener->listening(); }
int FakePort::port() const { return impl_->listener->port(); }
int FakePort::connections() const { return impl_->listener->connections(); }
void FakePort::stop() {
  impl_->listener->stop();
  for (int fd : impl_->queued) ::close(fd);
  // Makes a second stop, such as the destructor's, close nothing: the old numbers may belong to
  // other files by then.
  impl_->queued.clear();
}

// ---------------------------------------------------------------- FakeConnectivity

struct FakeConnectivity::Impl {
  // Atomic, so a test can change the status while server threads are answering; the next request
  // sees it.
  std::atomic<int> status{204};
  std::atomic<int> hits{0};
  LoopbackServer http;  // last: stopped before the rest goes
};

FakeConnectivity::FakeConnectivity(int status) : impl_(std::make_unique<Impl>()) {
  impl_->status = status;
  Impl* impl = impl_.get();
  impl_->http.server.Get("/generate_204", [impl](const httplib::Request&, httplib::Response& res) {
    ++impl->hits;
    res.status = impl->status.load();
  });
  impl_->http.start();
}

FakeConnectivity::~FakeConnectivity() = default;
int FakeConnectivity::port() const { return impl_->http.port(); }
std::string FakeConnectivity::url() const { return impl_->http.origin() + "/generate_204"; }
void FakeConnectivity::set_status(int status) { impl_->status = status; }
int FakeConnectivity::hits() const { return impl_->hits.load(); }

// ---------------------------------------------------------------- FakeGeo

struct FakeGeo::Impl {
  std::mutex mutex;
  GeoAnswer answer = GeoAnswer::CN;
  std::atomic<int> hits{0};
  LoopbackServer http;  // last: stopped before the rest goes
};

FakeGeo::FakeGeo(GeoAnswer answer) : impl_(std::make_unique<Impl>()) {
  impl_->answer = answer;
  Impl* impl = impl_.get();
  impl_->http.server.Get("/json", [impl](const httplib::Request&, httplib::Response& res) {
    ++impl->hits;
    GeoAnswer a;
    {
      std::lock_guard lock(impl->mutex);
      // Copied out under the lock, so the Slow answer sleeps without blocking set_answer or other
      // requests.
      a = impl->answer;
    }
    switch (a) {
      case GeoAnswer::CN:
        res.set_content(R"({"ip":"203.0.113.7","city":"Shanghai","region":"Shanghai","country":"CN",)"
                        R"("loc":"31.2,121.4","org":"AS0 Example","postal":"200000","timezone":"Asia/Shanghai","anycast":true})",
                        "application/json");
        break;
      case GeoAnswer::LowerCn:
        res.set_content(R"({"ip":"203.0.113.7","country":"cn"})", "application/json");
        break;
      case GeoAnswer::NullCity:
        res.set_content(R"({"ip":"198.51.100.1","city":null,"country":"DE","timezone":null})", "application/json");
        break;
      case GeoAnswer::NoCountry:
        res.set_content(R"({"ip":"198.51.100.1","error":{"title":"Rate limit exceeded"}})", "application/json");
        break;
      case GeoAnswer::ServerError:
        res.status = 500;
        res.set_content("oops", "text/plain");
        break;
      case GeoAnswer::NotJson:
        res.set_content("<html>captive portal</html>", "text/html");
        break;
      case GeoAnswer::Slow:
        std::this_thread::sleep_for(1500ms);
        res.set_content(R"({"ip":"203.0.113.7","country":"CN"})", "application/json");
        break;
    }
  });
  impl_->http.start();
}

FakeGeo::~FakeGeo() = default;
std::string FakeGeo::base_url() const { return impl_->http.origin(); }
void FakeGeo::set_answer(GeoAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answer = answer;
}
int FakeGeo::hits() const { return impl_->hits.load(); }

// The system picks a free port, which is released again without ever listening, so a connection to
// it is refused as long as nothing else takes the number.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace tv::fakes
