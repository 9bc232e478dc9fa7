/*
 * Plays a code-index service on a local HTTP server whose answers bend to a script. Each POST
 * route first asks `scripted`, which counts the request and may answer it with a failure;
 * otherwise the route builds its own answer and logs it. Chat answers come from chat_script, which
 * turns a marker in the message into chunks that a content provider then writes one by one.
 * Script, counters and log are shared between server threads and the test under one mutex, so
 * handlers copy what they need and let go of it before they sleep or stream.
 */
#include "fakes/ostrel/fake_ostrel.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {

// Path and content are hashed in turn with nothing between them, so the digest equals that of the
// two strings joined. A separator or another order would change every name and break the match
// with names computed elsewhere.
std::string fake_blob_name(const std::string& path, const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, path.data(), path.size());
  EVP_DigestUpdate(ctx, content.data(), content.size());
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0x4f becomes "4f"; the 32 bytes of SHA-256 give 64 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

namespace {

// The default chat script spells both tags out inside its literals, so a change to either constant
// must be made there as well.
constexpr std::string_view kOpen = "<augment-enhanced-prompt>";
constexpr std::string_view kClose = "</augment-enhanced-prompt>";

// One line carrying a piece of the answer.
std::string piece_line(std::string_view text, bool data_prefix = false) {
  // dump() escapes the text, so a line feed inside it cannot end the line early. It throws on
  // invalid UTF-8, so a character cut in two cannot be built here; the default script writes those
  // bytes itself.
  return std::string(data_prefix ? "data: " : "") + nlohmann::json{{"text", text}}.dump() + "\n";
}

// What /chat-stream answers, chosen by a marker in the message (see the header).
struct ChatScript {
  int status = 200;
  std::vector<std::string> chunks;  // the body, one network write each (the error body for a status)
  // The gap after each chunk; 0 writes them without a break.
  std::chrono::milliseconds pause{2};
  bool stall_before_head = false;
  bool stall_after = false;  // after the chunks, silence until the stall time ends, then a cut
};

// Markers are looked for anywhere in the message and tested in the order below, so with two of
// them the earlier test wins.
ChatScript chat_script(const std::string& message) {
  ChatScript s;
  auto has = [&](std::string_view marker) { return message.find(marker) != std::string::npos; };
  if (auto at = message.find("[[pieces:"); at != std::string::npos) {
    // "[[pieces:N]]", "[[pieces:N:B]]" or "[[pieces:N:B:P]]": N pieces of B letters (4 by
    // default), the first opening the tag and the last closing it; written back to back, or one
    // write each P ms apart.
    const auto end = message.find("]]", at);
    std::vector<int> numbers;
    // The 9 skips "[[pieces:". std::atoi stops at the first character that is no digit, so it can
    // read straight from the message: "[[pieces:3:5:10]]" gives 3, 5 and 10.
    for (std::size_t i = at + 9; i < end && numbers.size() < 3;) {
      numbers.push_back(std::atoi(message.c_str() + i));
      auto colon = message.find(':', i);
      // A colon past the closing brackets belongs to the rest of the message, not to the marker.
      if (colon == std::string::npos || colon > end) break;
      i = colon + 1;
    }
    const int n = numbers.empty() ? 0 : numbers[0];
    const int bytes = numbers.size() > 1 ? numbers[1] : 4;
    // Without a third number this replaces the default of 2 ms by 0, which selects the single
    // write below.
    s.pause = std::chrono::milliseconds(numbers.size() > 2 ? numbers[2] : 0);
    std::string all;
    for (int i = 1; i <= n; ++i) {
      // "[[pieces:2:3]]" gives the opening tag with "bbb", then "ccc" with the closing tag. With N
      // = 1 the one piece carries both tags. Even pieces get the "data: " prefix, so both line
      // forms occur from N = 2 on.
      std::string text(static_cast<std::size_t>(bytes), static_cast<char>('a' + i % 26));
      if (i == 1) text = std::string(kOpen) + text;
      if (i == n) text += kClose;
      if (s.pause.count() > 0)
        s.chunks.push_back(piece_line(text, i % 2 == 0));
      else
        all += piece_line(text, i % 2 == 0);
    }
    // All lines go out as one chunk, so a reader may find many pieces in one read.
    if (s.pause.count() == 0) s.chunks = {all};
  } else if (has("[[empty-pieces]]")) {
    s.chunks = {piece_line(""), piece_line(""), "data: {\"text\":\"\"}"};
  } else if (has("[[http-401]]")) {
    s.status = 401;
    s.chunks = {"token expired: 请重新登录"};
  } else if (has("[[stall-head]]")) {
    // No chunks are needed: the handler answers 504 itself once the stall is over.
    s.stall_before_head = true;
  } else if (has("[[stall-mid]]")) {
    // The tag opened, then nothing more.
    s.chunks = {piece_line(std::string(kOpen) + "半截")};
    s.stall_after = true;
  } else if (has("[[stall-late]]")) {
    // The whole tagged answer, then a last line without its line feed, then nothing more.
    s.chunks = {piece_line(std::string(kOpen) + "已完整"), piece_line(kClose), "{\"text\":\" tail\"}"};
    s.stall_after = true;
  } else if (has("[[no-tag]]")) {
    s.chunks = {"data: {\"text\":\"I cannot help\"}\n", "{\"text\":\" with that.\"}"};
  } else {
    // Pieces as separate chunks: "data:" lines and bare ones, lines to skip, a character cut
    // between two chunks, and a last line without a line feed.
    s.chunks = {"data: {\"text\":\"### BEGIN RESPONSE ###\\n<augment-enhanced-prompt>\"}\n",
                "\n", "not json\n", "{\"nodes\":[]}\n", "{\"text\":\"\"}\n",
                "{\"text\":\"\xE6\x9B", "\xB4\xE6\xB8\x85\xE6\x99\xB0\xE7\x9A\x84\xE6\x8F\x90\xE7\xA4\xBA\xE8\xAF\x8D\"}\n",
                "data: {\"text\":\"</augment-enhanced-prompt>\\n### END RESPONSE ###\"}"};
  }
  return s;
}

}  // namespace

struct FakeOstrel::Impl {
  mutable std::mutex mutex;
  FakeOstrelScript script;
  // Counts POSTs of all three routes together, so "the first N" in a script may span uploads,
  // retrievals and chats.
  int posts = 0;
  // Counts well-formed uploads that `scripted` let through; this is the batch number that
  // names_missing_batch and names_empty_batch refer to.
  int uploads = 0;
  int healths = 0;
  // Like `seen`, this keeps growing over a change of script, while the three counters restart.
  std::size_t uploaded = 0;
  std::vector<OstrelSeen> seen;
  LoopbackServer http;  // last: stopped before the rest goes

  // Waits out a stall; ends early when the fake stops.
  void wait(std::chrono::milliseconds stall) { http.wait(stall); }

  // The entry's index in `seen`.
  std::size_t record(const httplib::Request& req, int status, std::size_t blobs) {
    OstrelSeen s{req.method, req.path, std::nullopt, req.body, status, blobs};
    // Keeps a missing header (nullopt) apart from one sent with an empty value.
    if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
    // The mutex is not recursive, so callers must have released it before they call record.
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
    // An index stays valid when the vector reallocates, which a pointer would not, and entries are
    // never removed.
    return seen.size() - 1;
  }

  // The scripted answer shared by both POST routes; true when it answered.
  bool scripted(const httplib::Request& req, httplib::Response& res) {
    FakeOstrelScript s;
    int n = 0;
    {
      std::lock_guard lock(mutex);
      s = script;
      // Taking the number and the script under one lock gives concurrent POSTs different numbers,
      // each with the script in force at that moment.
      n = ++posts;
    }
    // Both "first N" settings use the same n and the stall is tested first: with stall_first = 1
    // and unavailable_first = 3, POST 1 stalls, 2 and 3 get 503, and POST 4 goes on to the
    // settings below.
    if (n <= s.stall_first) {
      // Logged on arrival: the client has usually given up before the answer.
      record(req, 0, 0);
      wait(s.stall);
      res.status = 504;
      res.set_content("stalled", "text/plain");
      return true;
    }
    if (n <= s.unavailable_first) {
      res.status = 503;
      res.set_content("upstream connection reset", "text/plain");
    } else if (s.unauthorized) {
      res.status = 401;
      res.set_content("invalid token", "text/plain");
    } else if (s.not_json) {
      res.status = 200;
      res.set_content("<html>maintenance</html>", "text/html");
    } else if (s.post_status != 0) {
      res.status = s.post_status;
      res.set_content(s.post_body, "text/plain; charset=utf-8");
    } else if (s.redirect) {
      res.status = 301;
      res.set_header("Location", http.origin() + "/moved");
      res.set_content("moved", "text/plain");
    } else {
      return false;
    }
    record(req, res.status, 0);
    return true;
  }
};

FakeOstrel::FakeOstrel(FakeOstrelScript script) : impl_(std::make_unique<Impl>()) {
  impl_->script = script;
  auto* impl = impl_.get();
  impl->http.server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response&) {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(impl->mutex);
      // Copied out so that the sleep below doesn't hold the mutex and block the other handlers.
      delay = impl->script.delay;
    }
    if (delay.count() > 0 && req.path != "/_log") std::this_thread::sleep_for(delay);
    // Unhandled tells the server to go on to the normal routes.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  impl->http.server.Get("/health", [impl](const httplib::Request& req, httplib::Response& res) {
    int status = 200;
    {
      std::lock_guard lock(impl->mutex);
      const int n = ++impl->healths;
      // n starts at 1, so the default health_fail_nth of 0 never matches.
      status = n == impl->script.health_fail_nth ? 500 : impl->script.health_status;
    }
    impl->record(req, status, 0);
    res.status = status;
    res.set_content(status == 200 ? R"({"status":"ok"})" : "health check failed", status == 200 ? "application/json" : "text/plain");
  });
  // Reading the log adds no entry to it, so a test can poll it without changing what it sees.
  impl->http.server.Get("/_log", [impl](const httplib::Request&, httplib::Response& res) {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lock(impl->mutex);
    for (const auto& s : impl->seen)
      out.push_back({{"method", s.method}, {"path", s.path}, {"status", s.status}, {"blobs", s.blobs},
                     {"finished_ms", s.finished_ms},
                     {"authorization", s.authorization ? nlohmann::json(*s.authorization) : nlohmann::json(nullptr)}});
    res.set_content(out.dump(), "application/json");
  });
  impl->http.server.Post("/batch-upload", [impl](const httplib::Request& req, httplib::Response& res) {
    // `scripted` has already logged the request when it returns true; logging it here would count
    // it twice.
    if (impl->scripted(req, res)) return;
    auto body = object_body(req);
    if (!body.contains("blobs") || !body["blobs"].is_array()) {
      res.status = 400;
      res.set_content("bad upload body", "text/plain");
      // A malformed body returns before ++uploads, so it doesn't use up a batch number.
      impl->record(req, 400, 0);
      return;
    }
    int batch = 0;
    FakeOstrelScript s;
    {
      std::lock_guard lock(impl->mutex);
      batch = ++impl->uploads;
      s = impl->script;
    }
    const std::size_t count = body["blobs"].size();
    nlohmann::json answer;
    // Batches count from 1, so 0 switches this off. Here and in the next branch `uploaded` stays
    // as it was, though the log entry still carries the number of blobs sent.
    if (batch == s.names_missing_batch) {
      answer = {{"ok", true}};
    } else if (batch == s.names_empty_batch) {
      answer = {{"blob_names", nlohmann::json::array()}};
    } else {
      nlohmann::json names = nlohmann::json::array();
      for (const auto& b : body["blobs"])
        names.push_back(fake_blob_name(b.value("path", ""), b.value("content", "")));
      answer = {{"blob_names", names}};
      // This lock ends with the else branch, before record takes the same mutex below.
      std::lock_guard lock(impl->mutex);
      impl->uploaded += count;
    }
    res.set_content(answer.dump(), "application/json");
    impl->record(req, 200, count);
  });
  impl->http.server.Post("/agents/codebase-retrieval", [impl](const httplib::Request& req, httplib::Response& res) {
    if (impl->scripted(req, res)) return;
    auto body = object_body(req);
    std::size_t names = 0;
    std::string query;
    if (body.contains("blobs") && body["blobs"].is_object() && body["blobs"].contains("added_blobs"))
      names = body["blobs"]["added_blobs"].size();
    if (body.contains("information_request") && body["information_request"].is_string())
      query = body["information_request"].get<std::string>();
    bool empty = false;
    {
      std::lock_guard lock(impl->mutex);
      empty = impl->script.empty_retrieval;
    }
    nlohmann::json answer = {
        {"formatted_retrieval", empty ? std::string() : "fake-ostrel: " + std::to_string(names) + " blobs searched for: " + query},
        {"extra", 1}};
    res.set_content(answer.dump(), "application/json");
    impl->record(req, 200, names);
  });
  impl->http.server.Post("/chat-stream", [impl](const httplib::Request& req, httplib::Response& res) {
    if (impl->scripted(req, res)) return;
    auto body = object_body(req);
    std::string message;
    if (body.contains("message") && body["message"].is_string()) message = body["message"].get<std::string>();
    const ChatScript script = chat_script(message);
    std::chrono::milliseconds stall{0};
    {
      std::lock_guard lock(impl->mutex);
      stall = impl->script.stall;
    }
    if (script.stall_before_head) {
      // Logged with status 0 on arrival, so a test can see the request while it is still waiting.
      impl->record(req, 0, 0);
      impl->wait(stall);
      res.status = 504;
      res.set_content("stalled", "text/plain");
      return;
    }
    if (script.status != 200) {
      impl->record(req, script.status, 0);
      res.status = script.status;
      res.set_content(script.chunks.empty() ? std::string() : script.chunks.front(), "text/plain");
      return;
    }
    const std::size_t seen_at = impl->record(req, 200, 0);
    // The provider runs after this handler has returned, so it captures script, stall and index by
    // value.
    res.set_chunked_content_provider(
        // An event stream is never compressed, so every write leaves at once.
        "text/event-stream", [impl, script, stall, seen_at](std::size_t offset, httplib::DataSink& sink) {
          // The first call, at offset 0, writes everything; a call at a later offset has nothing
          // left to send, and false cancels the answer.
          if (offset != 0) return false;
          for (const auto& c : script.chunks) {
            // A failed write means the client is gone, so finished_ms stays 0.
            if (!sink.write(c.data(), c.size())) return false;
            if (script.pause.count() > 0) std::this_thread::sleep_for(script.pause);
          }
          if (script.stall_after) {
            impl->wait(stall);
            return false;  // the answer breaks off: no last chunk
          }
          // Noted before the closing chunk goes out, so a reader that has seen the end finds it.
          const double now_ms =
              std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
          {
            std::lock_guard lock(impl->mutex);
            impl->seen[seen_at].finished_ms = now_ms;
          }
          sink.done();
          return true;
        });
  });
  impl->http.start();
}

FakeOstrel::~FakeOstrel() { stop(); }

void FakeOstrel::stop() { impl_->http.stop(); }

int FakeOstrel::port() const { return impl_->http.port(); }
std::string FakeOstrel::base_url() const { return impl_->http.origin(); }

void FakeOstrel::set_script(FakeOstrelScript script) {
  // Counters and script change in one step, so no POST is counted against the wrong one. A request
  // that has already copied the old script finishes with it.
  std::lock_guard lock(impl_->mutex);
  impl_->script = script;
  impl_->posts = 0;
  impl_->uploads = 0;
  impl_->healths = 0;
}

std::vector<OstrelSeen> FakeOstrel::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t FakeOstrel::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // The comparison adds 1 or 0. Paths must match exactly.
  for (const auto& s : impl_->seen) n += s.path == path;
  return n;
}

std::size_t FakeOstrel::uploaded_blobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploaded;
}

}  // namespace tv::fakes
