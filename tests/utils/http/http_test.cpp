#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "utils/http/http.hpp"

namespace tv::http {
namespace {

using namespace std::chrono_literals;

// A loopback server for one test, on a port of the system's choosing.
class Loopback {
 public:
  Loopback() {
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "target=" + req.target + "\n";
      for (const auto& [k, v] : req.headers)
        if (k.rfind("X-", 0) == 0 || k == "Authorization") out += k + "=" + v + "\n";
      res.set_header("X-Answer", "yes");
      res.set_content(out, "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content("posted:" + req.body, "text/plain"); });
    server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(1 << 20, 'x'), "text/plain"); });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server.Get("/late-body", [](const httplib::Request&, httplib::Response& res) {
      // The head leaves at once, the body 400 ms later.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.os << "a";
          std::this_thread::sleep_for(400ms);
          sink.os << "b";
        }
        sink.done();
        return true;
      });
    });
    server.Get("/late-head", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.set_content("x", "text/plain");
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    // The head and a first piece at once, then silence (an event stream, which is never compressed
    // and so never held back).
    server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Stream", "drip");
      res.set_chunked_content_provider("text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        std::this_thread::sleep_for(1500ms);
        sink.done();
        return true;
      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop() before the accept loop runs would be lost and the join would hang.
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Loopback() {
    server.stop();
    thread.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }

  httplib::Server server;
  int port = 0;
  std::thread thread;
};

ClientOptions direct(std::chrono::milliseconds timeout = 5s) {
  ClientOptions o;
  o.timeout = timeout;
  o.proxy_mode = ProxyMode::Direct;
  return o;
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(HttpText, EncodingsAndReasonPhrases) {
  struct Case {
    std::string_view in, form, segment;
  } cases[] = {
      {"next.js", "next.js", "next.js"},
      {"a b+c", "a+b%2Bc", "a%20b%2Bc"},
      {"x/y?z#w", "x%2Fy%3Fz%23w", "x%2Fy%3Fz%23w"},
      {"~*", "%7E*", "~%2A"},
      {"中", "%E4%B8%AD", "%E4%B8%AD"},
      {"%2e", "%252e", "%252e"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode(c.in), c.form) << c.in;
    EXPECT_EQ(encode_path_segment(c.in), c.segment) << c.in;
  }
  EXPECT_EQ(with_query("http://h/p", {{"topic", "a&b"}, {"page", "2"}}), "http://h/p?topic=a%26b&page=2");
  EXPECT_EQ(with_query("http://h/p", {}), "http://h/p");
  EXPECT_EQ(with_query("http://h/p?x=1", {{"y", ""}}), "http://h/p?x=1&y=");

  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599");
}

TEST(HttpText, LoggableUrlDropsCredentialsAndQuery) {
  EXPECT_EQ(loggable_url("https://user:secret@api.example.com:8443/v2/x?key=abc#frag"), "https://api.example.com:8443/v2/x");
  EXPECT_EQ(loggable_url("http://127.0.0.1:5/api/v2/search?query=react"), "http://127.0.0.1:5/api/v2/search");
  EXPECT_EQ(loggable_url("http://host"), "http://host");
}

TEST(HttpClient, SendsQueryAndHeadersAndReadsTheAnswer) {
  Loopback srv;
  Request r = get(srv.url("/echo"));
  r.query = {{"topic", "a b"}, {"page", "2"}};
  r.headers = {{"Authorization", "Bearer k1"}, {"X-Trace", "t 1"}};
  auto answer = Client(direct()).send(r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->is_success());
  EXPECT_EQ(answer->status_text(), "200 OK");
  EXPECT_NE(answer->body.find("target=/echo?topic=a+b&page=2\n"), std::string::npos) << answer->body;
  EXPECT_NE(answer->body.find("Authorization=Bearer k1\n"), std::string::npos);
  EXPECT_NE(answer->body.find("X-Trace=t 1\n"), std::string::npos);
  EXPECT_EQ(answer->header("x-answer"), "yes");

  Request post = get(srv.url("/echo"));
  post.method = "POST";
  post.body = "{\"a\":1}";
  post.headers = {{"Content-Type", "application/json"}};
  auto posted = Client(direct()).send(post);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "posted:{\"a\":1}");
}

TEST(HttpClient, StatusesAreAnswersNotErrorsAndRedirectsAreFollowed) {
  Loopback srv;
  auto missing = Client(direct()).send(get(srv.url("/status/404")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->is_success());
  EXPECT_EQ(missing->body, "status body");
  auto moved = Client(direct()).send(get(srv.url("/redirect")));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  EXPECT_NE(moved->body.find("target=/echo"), std::string::npos);
}

TEST(HttpClient, StreamingDeliversChunksAndCanStop) {
  Loopback srv;
  std::size_t total = 0;
  Request r = get(srv.url("/big"));
  r.on_chunk = [&](std::string_view chunk) {
    total += chunk.size();
    return true;
  };
  auto whole = Client(direct()).send(r);
  ASSERT_TRUE(whole);
  EXPECT_EQ(total, std::size_t{1} << 20);
  EXPECT_TRUE(whole->body.empty());

  r.on_chunk = [](std::string_view) { return false; };
  auto stopped = Client(direct()).send(r);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);

  // keep_going also ends a transfer that waits for a silent server.
  const auto started = std::chrono::steady_clock::now();
  Request idle = get(srv.url("/slow"));
  idle.keep_going = [&] { return std::chrono::steady_clock::now() - started < 100ms; };
  auto given_up = Client(direct()).send(idle);
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().kind, ErrorKind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST(HttpClient, HeadArrivesOnceBeforeTheBodyAndTellsATimeOutBeforeItFromOneAfter) {
  Loopback srv;
  struct Seen {
    int heads = 0;
    int status = 0;
    std::optional<std::string> header;
    std::string body;
    bool body_before_head = false;
  };
  auto watch = [](Request& r, Seen& seen) {
    r.on_head = [&seen](const Response& head) {
      ++seen.heads;
      seen.status = head.status;
      seen.header = head.header("x-stream");
      return true;
    };
    r.on_chunk = [&seen](std::string_view chunk) {
      if (seen.heads == 0) seen.body_before_head = true;
      seen.body.append(chunk);
      return true;
    };
  };

  // A followed redirect shows only the final answer's head.
  Seen moved;
  Request r = get(srv.url("/redirect"));
  watch(r, moved);
  ASSERT_TRUE(Client(direct()).send(r));
  EXPECT_EQ(moved.heads, 1);
  EXPECT_EQ(moved.status, 200);
  EXPECT_FALSE(moved.body_before_head);
  EXPECT_NE(moved.body.find("target=/echo"), std::string::npos);

  // An error status is known before its body, which then arrives whole.
  Seen missing;
  r = get(srv.url("/status/404"));
  watch(r, missing);
  ASSERT_TRUE(Client(direct()).send(r));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "status body");

  // The time limit passing mid-body: the head and the first piece were seen.
  Seen drip;
  r = get(srv.url("/drip"));
  watch(r, drip);
  auto cut = Client(direct(400ms)).send(r);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(drip.heads, 1);
  EXPECT_EQ(drip.header, "drip");
  EXPECT_EQ(drip.body, "first");

  // ... and before any head: none was seen.
  Seen slow;
  r = get(srv.url("/slow"));
  watch(r, slow);
  auto late = Client(direct(300ms)).send(r);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(slow.heads, 0);

  // Refusing the head stops the transfer before any body.
  Seen refused;
  r = get(srv.url("/big"));
  watch(r, refused);
  r.on_head = [](const Response&) { return false; };
  auto stopped = Client(direct()).send(r);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
  EXPECT_TRUE(refused.body.empty());
}

TEST(HttpClient, FailuresAreOwnTextsWithoutTheAddress) {
  Loopback srv;
  const auto started = std::chrono::steady_clock::now();
  Request slow = get(srv.url("/slow?token=SECRET"));
  auto timed_out = Client(direct(300ms)).send(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(timed_out.error().message, "request timed out after 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);

  // A port nobody listens on: bind one, then close it.
  int closed_port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);
  }
  auto refused = Client(direct()).send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/x?token=SECRET"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);
  EXPECT_EQ(refused.error().message.find("SECRET"), std::string::npos);
  EXPECT_EQ(refused.error().message.find("127.0.0.1"), std::string::npos);

  Request split = get(srv.url("/echo"));
  split.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  auto refused_header = Client(direct()).send(split);
  ASSERT_FALSE(refused_header);
  EXPECT_EQ(refused_header.error().kind, ErrorKind::Setup);
  EXPECT_EQ(refused_header.error().message.find("Bearer"), std::string::npos);

  auto not_http = Client(direct()).send(get("file:///etc/passwd"));
  ASSERT_FALSE(not_http);
  EXPECT_EQ(not_http.error().kind, ErrorKind::Setup);
}

TEST(HttpClient, ARequestCarriesItsOwnLimitAndTheTimeToTheHead) {
  Loopback srv;
  // The request's limit wins over the client's, in both directions.
  Request slow = get(srv.url("/slow"));
  slow.timeout = 300ms;
  auto cut = Client(direct(10s)).send(slow);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "request timed out after 300 ms");
  slow.timeout = 5s;
  auto waited = Client(direct(300ms)).send(slow);
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(waited->body, "late");

  // The head time leaves out reading the body, and counts a late head.
  const auto started = std::chrono::steady_clock::now();
  auto body_late = Client(direct()).send(get(srv.url("/late-body")));
  const auto total = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(body_late) << body_late.error().message;
  EXPECT_EQ(body_late->body, "ab");
  EXPECT_GT(body_late->head_time.count(), 0);
  EXPECT_LT(body_late->head_time, 300ms);
  EXPECT_GE(total, 400ms);
  auto head_late = Client(direct()).send(get(srv.url("/late-head")));
  ASSERT_TRUE(head_late);
  EXPECT_GE(head_late->head_time, 300ms);
}

TEST(HttpClient, ProxyUrlCarriesEveryRequest) {
  // The loopback server stands in for an HTTP proxy: a proxied GET arrives with the full
  // address as its target.
  httplib::Server proxy;
  std::string seen_target;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen_target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::sleep_for(1ms);
  ClientOptions o = direct();
  o.proxy_mode = ProxyMode::Url;
  o.proxy_url = "http://127.0.0.1:" + std::to_string(port);
  auto answer = Client(o).send(get("http://service.invalid/generate_204"));
  proxy.stop();
  t.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "via proxy");
  EXPECT_EQ(seen_target, "http://service.invalid/generate_204");
}

TEST(HttpClient, RedirectsCanBeRefused) {
  Loopback srv;
  ClientOptions o = direct();
  o.follow_redirects = false;
  auto answer = Client(o).send(get(srv.url("/redirect")));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 302);
  EXPECT_FALSE(answer->is_success());
  EXPECT_EQ(answer->header("Location"), "/echo");
}

TEST(HttpClient, ProxyCredentialsTravelAsProxyAuthorizationNotInTheAddress) {
  httplib::Server proxy;
  std::string seen_target, seen_auth;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen_target = req.target;
    seen_auth = req.get_header_value("Proxy-Authorization");
    res.set_content("ok", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::sleep_for(1ms);
  ClientOptions o = direct();
  o.proxy_mode = ProxyMode::Url;
  o.proxy_url = "http://127.0.0.1:" + std::to_string(port);
  o.proxy_username = "alice";
  o.proxy_password = "p@ss:word";
  auto answer = Client(o).send(get("http://service.invalid/x"));
  proxy.stop();
  t.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(seen_auth, "Basic YWxpY2U6cEBzczp3b3Jk");  // base64 of alice:p@ss:word
  EXPECT_EQ(seen_target, "http://service.invalid/x");
}

TEST(HttpText, TransportMessagesNameTheirClass) {
  struct Case {
    ErrorKind kind;
    const char* expected;
  } cases[] = {
      {ErrorKind::Timeout, "timeout: m"},           {ErrorKind::Resolve, "connection error: m"},
      {ErrorKind::Connect, "connection error: m"},  {ErrorKind::Proxy, "connection error: m"},
      {ErrorKind::Transfer, "network error: m"},    {ErrorKind::Tls, "m"},
      {ErrorKind::Setup, "m"},                      {ErrorKind::Aborted, "m"},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_message(Error{c.kind, "m"}), c.expected);

  // Real failures carry the class word their retry decision depends on.
  Loopback srv;
  auto late = Client(direct(300ms)).send(get(srv.url("/slow")));
  ASSERT_FALSE(late);
  EXPECT_TRUE(transport_message(late.error()).starts_with("timeout: ")) << transport_message(late.error());
  int closed_port = 0;
  {
    Loopback gone;
    closed_port = gone.port;
  }
  auto refused = Client(direct()).send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(transport_message(refused.error()).starts_with("connection error: ")) << transport_message(refused.error());
}

}  // namespace
}  // namespace tv::http
