/*
 * Serves canned documentation and search answers, chosen by library name or query text, and logs
 * each request to those two routes. The constructor registers the routes on the LoopbackServer and
 * starts it last; the handlers run on the server's threads and hold a plain pointer to Impl, which
 * stays valid because the server is stopped before the other members go. Handlers and the owning
 * test share the log, so it is touched only under the mutex. Another process can fetch it from
 * /_fake/requests, which is not logged itself.
 */
#include "fakes/context7/fake_context7.hpp"

#include <mutex>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {

std::string search_hits_json() {
  // 150 bytes of three-byte characters: a cut at byte 100 falls inside the 34th one.
  std::string long_cjk;
  for (int i = 0; i < 50; ++i) long_cjk += "文";
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  hits.push_back({{"id", "/vercel/next.js"}, {"title", "Next.js"}, {"description", "The React Framework"},
                  {"stars", 12345}, {"trustScore", 9.5}, {"benchmarkScore", 88.1}, {"extra", true}});
  // The later hits leave fields out and vary the id's leading slash (one, two or none), so a
  // reader cannot count on either.
  hits.push_back({{"id", "/acme/small"}, {"stars", 999}});
  hits.push_back({{"id", "//acme/cjk"}, {"description", long_cjk}});
  hits.push_back({{"id", "acme/trusted"}, {"trustScore", 7}});
  hits.push_back({{"id", "/acme/k"}, {"stars", 1234}, {"trustScore", 6.26}});
  hits.push_back({{"id", "/acme/sixth"}, {"stars", 1}});
  // A single pair inside the outer braces still becomes an object with one member, not a list.
  hits.push_back({{"id", "/acme/seventh"}});
  return nlohmann::ordered_json{{"results", hits}}.dump();
}

std::string long_doc_body() {
  std::string body;
  // Each line repeats its own letter, a to f, so a shortened text shows where it ended. The whole
  // is 6 * 72 = 432 bytes.
  for (int line = 0; line < 6; ++line) body += std::string(71, static_cast<char>('a' + line)) + "\n";
  return body;
}

std::string long_line_body() {
  // The single "a" shifts the rest by one byte: the 99th character ends at byte 1 + 99 * 3 = 298,
  // so the 100th covers bytes 299 to 301.
  std::string body = "a";
  for (int i = 0; i < 150; ++i) body += "文";
  return body;
}

std::string exact_doc_body() { return std::string(300, 'x'); }

struct FakeContext7::Impl {
  std::chrono::milliseconds stall;
  // Mutable so that the const requests_copy() can lock it.
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  LoopbackServer http;  // last: stopped before the rest goes

  void record(const httplib::Request& req) {
    SeenRequest s{req.method, req.target, req.path, {}, std::nullopt};
    for (const auto& [k, v] : req.params) s.params.emplace_back(k, v);
    // A missing header stays nullopt, which keeps it apart from one sent with an empty value.
    if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
    // The entry is built before locking, so the lock is held for the append alone.
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
  }
  // Hands out a copy, so the caller can walk it while handlers go on appending.
  std::vector<SeenRequest> requests_copy() const {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Sleeps for the stall, cut short when the fake stops.
  void wait_stall() { http.wait(stall); }
};

FakeContext7::FakeContext7(std::chrono::milliseconds stall) : impl_(std::make_unique<Impl>()) {
  impl_->stall = stall;
  auto* impl = impl_.get();
  // The group also takes slashes, so "acme/ok" arrives as one library name.
  impl->http.server.Get(R"(/api/v2/docs/code/(.*))", [impl](const httplib::Request& req, httplib::Response& res) {
    // Logged before the answer is chosen, so refused and stalled requests appear in the log too.
    impl->record(req);
    const std::string library = req.matches[1];
    if (library == "acme/ok") return res.set_content(kDocBody, "text/plain");
    if (library == "acme/blank") return res.set_content("  \n\t \r\n ", "text/plain");
    if (library == "acme/long") return res.set_content(long_doc_body(), "text/plain");
    if (library == "acme/longline") return res.set_content(long_line_body(), "text/plain");
    if (library == "acme/exact") return res.set_content(exact_doc_body(), "text/plain");
    if (library == "acme/empty") return res.set_content("", "text/plain");
    if (library == "acme/unauth") {
      res.status = 401;
      return res.set_content("unauthorized", "text/plain");
    }
    if (library == "acme/limited") {
      res.status = 429;
      return res.set_content("too many", "text/plain");
    }
    if (library == "acme/busy") {
      res.status = 503;
      return res.set_content("busy", "text/plain");
    }
    if (library == "acme/teapot") {
      res.status = 418;
      return res.set_content("short and stout", "text/plain");
    }
    if (library == "acme/stall") {
      // A stop only shortens the wait; the normal body is set either way.
      impl->wait_stall();
      return res.set_content(kDocBody, "text/plain");
    }
    res.status = 404;
    res.set_content("Library not found", "text/plain");
  });
  impl->http.server.Get("/api/v2/search", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    const std::string query = req.get_param_value("query");
    if (query == "nothing") return res.set_content(R"({"results": []})", "application/json");
    if (query == "broken") return res.set_content("<html>oops</html>", "text/html");
    if (query == "down") {
      res.status = 500;
      return res.set_content("down", "text/plain");
    }
    // Unlike the branches above, this one does not return: after the wait it gives the usual hits.
    if (query == "stall") impl->wait_stall();
    res.set_content(search_hits_json(), "application/json");
  });
  impl->http.server.Get("/_fake/requests", [impl](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& s : impl->requests_copy()) {
      nlohmann::ordered_json params = nlohmann::ordered_json::array();
      // Pairs are written as two-element arrays, so a name sent twice keeps both values, which an
      // object would not.
      for (const auto& [k, v] : s.params) params.push_back({k, v});
      all.push_back({{"method", s.method}, {"target", s.target}, {"path", s.path}, {"params", params},
                     {"authorization", s.authorization ? nlohmann::ordered_json(*s.authorization) : nullptr}});
    }
    res.set_content(all.dump(), "application/json");
  });
  // Comes last, since requests are accepted from here on and must find their routes.
  impl->http.start();
}

FakeContext7::~FakeContext7() { stop(); }

// Impl is kept, so requests() still gives the log after a stop, and the destructor's second stop
// finds nothing left to join.
void FakeContext7::stop() { impl_->http.stop(); }

int FakeContext7::port() const { return impl_->http.port(); }

std::string FakeContext7::base_url() const { return impl_->http.origin() + "/api/v2"; }

std::vector<SeenRequest> FakeContext7::requests() const { return impl_->requests_copy(); }

}  // namespace tv::fakes
