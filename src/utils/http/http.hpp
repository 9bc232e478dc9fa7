// HTTP(S) client on libcurl.
//
// A `Client` holds what every request of one use shares (the time limits, the proxy); each
// `send` runs one request on a handle of its own, so one client may serve several threads.
// Failures come back as `Error` values with our own texts: never the URL, its query or a header,
// so a token inside an address or an API key in a header cannot reach a log line or the user.
//
//   http::ClientOptions options;
//   options.timeout = std::chrono::seconds(30);
//   http::Request request;
//   request.url = base + "/search";
//   request.query = {{"query", keyword}};
//   request.headers = {{"Authorization", "Bearer " + key}};
//   auto answer = http::Client(options).send(request);
//   if (!answer) ...answer.error().message...
//   else if (!answer->is_success()) ...answer->status_text()...   // "404 Not Found"
//
// Streaming: give the request an `on_chunk` callback; the body then goes to it piece by piece
// (and `Response::body` stays empty); returning false stops the transfer (ErrorKind::Aborted).
// `keep_going`, when given, is asked while the transfer runs, also while no byte arrives (about
// once a second then); false stops it the same way.
// `on_head`, when given, gets the status and headers of the answer once they are complete and
// before the first body byte (not for a 1xx answer, nor for a redirect that is followed), so a
// caller can tell a failure before the answer began from one while its body streamed, and can
// read an error answer's body whole instead of streaming it; false stops the transfer.
// A request may carry its own time limit (`Request::timeout`); `Response::head_time` tells how
// long the answer took to begin, apart from reading its body.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind {
  Setup,    // the request could not be formed (bad URL, a line break in a header, ...)
  Resolve,  // host name (or proxy name) did not resolve
  Connect,  // no connection to the host or proxy
  Timeout,  // a time limit passed
  Tls,      // TLS handshake or certificate
  Proxy,    // the proxy refused or failed the tunnel
  Aborted,  // the streaming callback stopped the transfer
  Transfer, // anything else while sending or receiving
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  std::string message;
};

enum class ProxyMode {
  System,  // libcurl's default: the http_proxy / https_proxy / no_proxy environment
  Direct,  // no proxy at all, whatever the environment says
  Url,     // every request, HTTP and HTTPS alike, through `proxy_url`
};

struct ClientOptions {
  // The whole request, connecting to the last byte of the answer; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Connecting alone; zero: only `timeout` applies.
  std::chrono::milliseconds connect_timeout{0};
  ProxyMode proxy_mode = ProxyMode::System;
  // "http://host:port", "socks5://host:port" or "socks5h://host:port" (ProxyMode::Url).
  std::string proxy_url;
  // Proxy authentication, given to libcurl apart from the address so that it never sits in a
  // URL (URLs reach logs). Used when `proxy_username` is not empty.
  std::string proxy_username;
  std::string proxy_password;
  // False: a 3xx answer comes back as the response, and no header or body follows it elsewhere.
  bool follow_redirects = true;
  std::string user_agent = "Tervane";
};

struct Request {
  std::string method = "GET";
  std::string url;  // without query: the pairs below are appended form-encoded, in order
  Pairs query;
  Pairs headers;
  std::optional<std::string> body;
  std::function<bool(std::string_view chunk)> on_chunk;
  std::function<bool()> keep_going;
  std::function<bool(const struct Response& head)> on_head;
  // This request's whole-request limit in place of the client's; zero: no limit.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  Pairs headers;     // names as sent by the server, in order
  std::string body;  // raw bytes; empty when the request streamed
  // From the start of the request (name lookup and connecting included) to the first byte of
  // the answer's head, as libcurl measured it.
  std::chrono::microseconds head_time{0};

  bool is_success() const { return status >= 200 && status <= 299; }
  std::string status_text() const;  // "404 Not Found"
  // First header of that name, compared without ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  std::expected<Response, Error> send(const Request& request) const;
  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The error's text behind a word naming its class, for callers that decide on retrying by
// words: "timeout: …" (a time limit), "connection error: …" (resolving, connecting, the proxy),
// "network error: …" (anything else while sending or receiving). TLS, set-up and aborted
// transfers keep their text alone.
std::string transport_message(const Error& error);

// The standard reason phrase of a status code ("Not Found"), empty for codes without one.
std::string_view reason_phrase(int status);
// "404 Not Found"; a code without a phrase is shown alone ("599").
std::string status_text(int status);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept, blank as "+",
// every other byte as %XX.
std::string form_encode(std::string_view text);
// One path segment: unreserved characters (letters, digits, "-._~") kept, every other byte %XX
// ("/" included), so the text cannot add segments or a query to the address.
std::string encode_path_segment(std::string_view text);
// `url` followed by "?k=v&..." (form-encoded), or `url` alone without pairs.
std::string with_query(std::string_view url, const Pairs& query);
// The address as a log may show it: no user information, no query, no fragment.
std::string loggable_url(std::string_view url);

}  // namespace tv::http
