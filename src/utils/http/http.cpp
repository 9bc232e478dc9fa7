/*
 * Runs one HTTP request at a time through a dynamically loaded libcurl and turns the outcome into
 * either a response or a classified error. A request is checked first, then translated into
 * options on a fresh curl handle, and the blocking transfer calls back into the header, body and
 * progress functions. Those callbacks share one stack-held transfer record, which gathers the
 * answer and notes whether the caller asked to stop, so a deliberate stop can be told from a real
 * failure afterwards. The loaded function table must exist before anything else touches curl. The
 * rest is text work on its own: status phrases, percent-encoding, query building and shortening
 * addresses for logs.
 */
#include "utils/http/http.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

namespace tv::http {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

// libcurl is opened at the first request, not linked: loading it and the thirty-odd libraries
// it pulls in took most of Tervane's start-up time and a third of its idle memory, in a
// program that may never make a request.
struct CurlLib {
  // `decltype` does not evaluate its operand, so these lines take the exact signatures from the
  // curl header without creating a link-time reference to the library.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Looks up one symbol and stores it with the type of the field it is given. A missing symbol
// yields false, which ends the `&&` chain in `curl_lib` at that name.
template <class F>
bool resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

// nullptr when libcurl cannot be opened; then every request fails at set-up.
const CurlLib* curl_lib() {
  // The initialiser of a local static runs once, even when several threads make their first
  // request together. Its result is kept either way, so a failed load is not tried again while the
  // process lives.
  static const CurlLib* lib = []() -> const CurlLib* {
    // RTLD_NOW binds the library's undefined symbols here, so a broken installation fails at this
    // call and not in the middle of a request. The handle stays open because the pointers in `l`
    // lead into the library.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    // Static, because the address returned below must outlive this lambda.
    static CurlLib l;
    const bool ok = resolve(handle, "curl_global_init", l.global_init) &&
                    resolve(handle, "curl_easy_init", l.easy_init) &&
                    resolve(handle, "curl_easy_setopt", l.easy_setopt) &&
                    resolve(handle, "curl_easy_perform", l.easy_perform) &&
                    resolve(handle, "curl_easy_getinfo", l.easy_getinfo) &&
                    resolve(handle, "curl_easy_cleanup", l.easy_cleanup) &&
                    resolve(handle, "curl_easy_strerror", l.easy_strerror) &&
                    resolve(handle, "curl_slist_append", l.slist_append) &&
                    resolve(handle, "curl_slist_free_all", l.slist_free_all);
    // `ok` has to be tested first: when a lookup failed, `global_init` may still be null. Global
    // set-up must also succeed before any easy handle is made.
    if (!ok || l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &l;
  }();
  return lib;
}

// Plain ASCII ranges, independent of the locale; bytes from 0x80 up are not alphanumeric and
// therefore get escaped by the encoders.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because `std::equal` is given no end for `b` and would read past a
// shorter one.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Writes one byte as a percent sign and two upper-case hex digits: '/' is 0x2F, so the indexes are
// 2 and 15 and the result is "%2F". The parameter must be unsigned, since a negative `char` would
// index before the start of `kHex`.
void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Either character alone counts. In a header or method it could end the line early and let the
// remaining text pass as another header.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Whole seconds are shown as seconds and everything else stays in milliseconds: 30000 gives "30
// s", 1500 gives "1500 ms".
std::string seconds_text(long long ms) {
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

// Our texts per failure; the libcurl part is its generic code description, which never holds
// the address or a header.
Error to_error(CURLcode code, const ClientOptions& options, std::chrono::milliseconds timeout, bool aborted) {
  // Not null here: `send` returns before reaching this function when the library could not be
  // loaded.
  const char* what = curl_lib()->easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // A limit of zero was not set on the handle, so there is no figure to quote and the shorter
      // text is used.
      if (timeout.count() > 0)
        return {ErrorKind::Timeout, fmt::format("request timed out after {}", seconds_text(timeout.count()))};
      return {ErrorKind::Timeout, "request timed out"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {ErrorKind::Resolve, "could not resolve the host name"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ErrorKind::Resolve, "could not resolve the proxy name"};
    case CURLE_COULDNT_CONNECT:
      return {ErrorKind::Connect, options.proxy_mode == ProxyMode::Url ? "could not connect to the proxy or the host"
                                                                       : "could not connect to the host"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return {ErrorKind::Tls, fmt::format("TLS failure: {}", what)};
    case CURLE_PROXY:
      return {ErrorKind::Proxy, "the proxy refused the connection"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ErrorKind::Setup, "the request address is not a usable http or https address"};
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      // libcurl reports these codes whenever a callback cuts the transfer short, so the flag set
      // by our callbacks decides. Without it, the code is treated like any other transfer failure.
      if (aborted) return {ErrorKind::Aborted, "the transfer was stopped by the receiver"};
      [[fallthrough]];
    default:
      return {ErrorKind::Transfer, fmt::format("request failed: {}", what)};
  }
}

// State of one `send`, reached by the callbacks through a raw pointer. `request` and `handle` are
// borrowed and must stay alive until the transfer ends; `head_done` separates the answer's head
// from trailers that follow the body.
struct Transfer {
  const Request* request;
  Response response;
  bool aborted = false;
  CURL* handle = nullptr;
  bool head_done = false;
};

// A header block ended: unless libcurl goes on to another answer (1xx, a redirect it follows),
// this is the answer's head.
bool head_complete(Transfer& t, const ClientOptions& options) {
  long status = 0;
  curl_lib()->easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;
  // The same condition under which libcurl moves on to the next address. A 3xx without a Location
  // header, or with following turned off, is the final answer and goes on to `on_head`.
  if (status >= 300 && status < 400 && options.follow_redirects && t.response.header("Location")) return true;
  t.head_done = true;
  // Stored before the callback runs, because `on_head` receives this response and will look at its
  // status.
  t.response.status = static_cast<int>(status);
  if (t.request->on_head && !t.request->on_head(t.response)) {
    t.aborted = true;
    return false;
  }
  return true;
}

// Hands each piece of body either to the caller's `on_chunk` or to the response, never to both. A
// piece is only valid during the call, so a receiver that wants to keep it must copy it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->request->on_chunk) {
    if (!t->request->on_chunk(std::string_view(data, n))) {
      t->aborted = true;
      return 0;  // anything short of n stops libcurl
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

// Installed only when the request has a `keep_going`, so calling it here needs no test for an
// empty function. A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->keep_going()) return 0;
  t->aborted = true;
  return 1;
}

// libcurl passes a single user pointer to the header callback, while `head_complete` needs the
// client's redirect setting as well as the transfer.
struct HeaderContext {
  Transfer* transfer;
  const ClientOptions* options;
};

// Receives one header line per call, including the status line and the blank line that ends a
// block. Returning anything other than `n` stops the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<HeaderContext*>(user);
  auto* t = ctx->transfer;
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // Trailers after a chunked body end with a blank line too; the head came long before.
    if (t->head_done) return n;
    // For a non-empty block `n` is at least 1 here, as the line break itself was counted, so 0 is
    // a real stop signal.
    return head_complete(*t, *ctx->options) ? n : 0;
  }
  // A new status line (after a redirect or a 100 Continue): its headers replace the earlier ones.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // A line without a colon is no name and value pair; it is skipped without stopping the transfer.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated names are kept as separate entries in order of arrival. Trailer fields land in this
  // list too, after `on_head` has already seen it.
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// Cleanup goes through the loaded table like every other curl call. A handle can only exist once
// `curl_lib` has succeeded, so the pointer is not null here.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_lib()->easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_lib()->slist_free_all(l); }
};

}  // namespace

// The `http::` prefix is needed: inside the class, the member's own name hides the free function.
std::string Response::status_text() const { return http::status_text(status); }

// Returns a copy of the first match. For a name sent several times, such as Set-Cookie, read
// `headers` directly.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

// Checks the request, configures a new handle, blocks in `easy_perform` and collects the result.
// An HTTP status such as 404 is no error here: it comes back as a `Response`, and `Error` is kept
// for requests that could not be formed or carried out.
std::expected<Response, Error> Client::send(const Request& request) const {
  const CurlLib* lib = curl_lib();
  if (lib == nullptr) return std::unexpected(Error{ErrorKind::Setup, "could not set up the HTTP client"});
  const CurlLib& curl = *lib;
  // A colon inside a name would move the point where name and value are split, so it is refused
  // along with line breaks and empty names.
  for (const auto& [k, v] : request.headers)
    if (k.empty() || has_line_break(k) || has_line_break(v) || k.find(':') != std::string::npos)
      return std::unexpected(Error{ErrorKind::Setup, "a request header holds a line break or an invalid name"});
  if (has_line_break(request.method) || request.method.empty())
    return std::unexpected(Error{ErrorKind::Setup, "invalid request method"});

  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Setup, "could not set up the HTTP client"});
  CURL* h = easy.get();
  const std::string url = with_query(request.url, request.query);

  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Outside input never turns a request into file:// or another protocol, not by redirect either.
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  // A longer chain makes the transfer fail, and `to_error` reports that through its default case
  // as `Transfer`.
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.user_agent.empty()) curl.easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // A limit on the request wins even when it is zero: with 30 s on the client and 0 on the
  // request, the option is not set and the new handle runs without a whole-request limit.
  const std::chrono::milliseconds timeout = request.timeout.value_or(options_.timeout);
  if (timeout.count() > 0) curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options_.connect_timeout.count() > 0)
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  switch (options_.proxy_mode) {
    case ProxyMode::System:
      // Setting nothing is what leaves libcurl to read the proxy environment variables.
      break;
    case ProxyMode::Direct:
      curl.easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case ProxyMode::Url:
      if (options_.proxy_url.empty() || has_line_break(options_.proxy_url))
        return std::unexpected(Error{ErrorKind::Setup, "invalid proxy address"});
      curl.easy_setopt(h, CURLOPT_PROXY, options_.proxy_url.c_str());
      curl.easy_setopt(h, CURLOPT_NOPROXY, "");  // every host, loopback included
      if (!options_.proxy_username.empty()) {
        curl.easy_setopt(h, CURLOPT_PROXYUSERNAME, options_.proxy_username.c_str());
        curl.easy_setopt(h, CURLOPT_PROXYPASSWORD, options_.proxy_password.c_str());
      }
      break;
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [k, v] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    // On failure the old list is untouched and still owned by `headers`, so the early return frees
    // it.
    curl_slist* next = curl.slist_append(headers.get(), line.c_str());
    if (!next) return std::unexpected(Error{ErrorKind::Setup, "could not set up the request headers"});
    // Appending normally returns the same head pointer. Ownership has to be released first, or
    // `reset` would free the very list it is about to hold.
    headers.release();
    headers.reset(next);
  }
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is over.
  if (headers) curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // The comparison is case-sensitive. A GET that carries a body goes to the last branch, where the
  // body options would otherwise turn it into a POST and the custom method name puts GET back.
  if (request.method == "GET" && !request.body) {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl not to wait for a body, whatever Content-Length the answer announces. A body
    // set on a HEAD request is not sent.
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      // With the explicit size the body may contain zero bytes; otherwise libcurl would measure it
      // as a C string. The data is not copied, so the caller's request must stay unchanged during
      // the transfer.
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
  }

  // libcurl holds the addresses of this object and of `header_context`, so both must remain in
  // scope until `easy_perform` returns.
  Transfer transfer{&request, {}, false, h};
  HeaderContext header_context{&transfer, &options_};
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &header_context);
  // A proxy tunnel's own "200 Connection established" is no head of the answer.
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.keep_going) {
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default, and without this line `on_progress` would not be
    // called.
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl.easy_perform(h);
  // Whatever part of the answer had already arrived is dropped; the caller gets the error alone.
  if (code != CURLE_OK) return std::unexpected(to_error(code, options_, timeout, transfer.aborted));
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  curl_off_t head_us = 0;
  // The value is in microseconds. When it is unavailable or zero, `head_time` keeps its default of
  // zero.
  if (curl.easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &head_us) == CURLE_OK && head_us > 0)
    transfer.response.head_time = std::chrono::microseconds(head_us);
  // The explicit move is needed because a member of a local is not moved implicitly; without it
  // the whole body would be copied.
  return std::move(transfer.response);
}

// Kinds that only `break` reach the last line and return their text unchanged, as would a kind
// added later without a case of its own.
std::string transport_message(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Timeout: return "timeout: " + error.message;
    case ErrorKind::Resolve:
    case ErrorKind::Connect:
    case ErrorKind::Proxy: return "connection error: " + error.message;
    case ErrorKind::Transfer: return "network error: " + error.message;
    case ErrorKind::Tls:
    case ErrorKind::Setup:
    case ErrorKind::Aborted: break;
  }
  return error.message;
}

// The returned views point to string literals, so they stay valid for the whole run. An empty view
// means an unlisted code, which `status_text` relies on to show the number alone.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(int status) {
  auto phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, phrase);
}

// Works byte by byte, so UTF-8 text is escaped per byte: "a b&é" becomes "a+b%26%C3%A9". The
// reserved size is only a lower bound, as each escaped byte takes three characters.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else append_escaped(out, c);
  }
  return out;
}

// Differs from `form_encode` in three characters: a blank becomes "%20" and not "+", '~' is kept,
// and '*' is escaped. "a/b c" gives "a%2Fb%20c".
std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else append_escaped(out, c);
  }
  return out;
}

std::string with_query(std::string_view url, const Pairs& query) {
  std::string out(url);
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Only the first pair has to look for an existing '?'; after it one is certain to be there.
    // "host/s?x=1" with the pair q, "a b" becomes "host/s?x=1&q=a+b".
    out += i == 0 ? (out.find('?') == std::string::npos ? '?' : '&') : '&';
    out += form_encode(query[i].first);
    out += '=';
    out += form_encode(query[i].second);
  }
  return out;
}

std::string loggable_url(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    out = std::string(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
  }
  // Query and fragment go first, so that a '/' inside them is not taken for the start of the path
  // when an address has no path.
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  auto path_at = rest.find('/');
  std::string_view authority = rest.substr(0, path_at);
  // Only the part before the first '/' is searched, and from its end: "u:p@host/a@b?k=1" becomes
  // "host/a@b", with the '@' in the path kept.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  out += authority;
  if (path_at != std::string_view::npos) out += rest.substr(path_at);
  return out;
}

}  // namespace tv::http
