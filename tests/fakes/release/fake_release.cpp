/*
 * Serves sound files, a latest-release feed, a location lookup and downloads from one loopback
 * HTTP server, each with a chosen kind of good or bad answer. The constructor installs the routes
 * and starts the server; from then on, server threads run the handlers while the test thread
 * changes answers and reads what was asked. One mutex guards what both sides touch. Each handler
 * first records its request, so a request that matches no route leaves no trace in paths() or
 * requests().
 */
#include "fakes/release/fake_release.hpp"

#include <map>
#include <mutex>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {

// The mutex guards the two request lists, the feed and geo answers and the file table. `sound` and
// `stall` are read without it, because they are set before the server starts and not changed
// afterwards.
struct FakeRelease::Impl {
  std::string sound;
  std::chrono::milliseconds stall;
  mutable std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<Seen> seen_full;
  // Until set_feed() is called, the feed answers as if no release existed.
  int feed_status = 404;
  std::string feed_body = R"({"message":"Not Found"})";
  int geo_status = 200;
  std::string geo_body = R"({"ip":"203.0.113.7","city":"Hangzhou","country":"CN"})";
  std::map<std::string, std::pair<std::string, Serve>> files;
  LoopbackServer http;  // last: stopped before the rest goes

  // Takes the mutex itself, and std::mutex is not recursive, so a handler must call this before it
  // locks. Both lists grow under one lock and so keep the same order. An absent header is stored
  // as an empty string.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.path);
    seen_full.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept")});
  }
  // Sleeps for the stall, cut short when the fake stops.
  void wait_stall() { http.wait(stall); }
};

FakeRelease::FakeRelease(std::string sound_bytes, std::chrono::milliseconds stall) : impl_(std::make_unique<Impl>()) {
  impl_->sound = std::move(sound_bytes);
  impl_->stall = stall;
  // The handlers keep this raw pointer. They belong to `http`, itself a member of Impl, so they do
  // not outlive what it points to.
  auto* impl = impl_.get();
  impl->http.server.Get("/sound.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(impl->sound, "audio/mpeg");
  });
  impl->http.server.Get("/missing.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  impl->http.server.Get("/text.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content("<!doctype html><html><body>This is not a sound.</body></html>", "text/html");
  });
  // The headers go out at once, then no body byte until the stall ends; the body then finishes
  // empty.
  impl->http.server.Get("/stall.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_chunked_content_provider("audio/mpeg", [impl](std::size_t, httplib::DataSink& sink) {
      impl->wait_stall();
      sink.done();
      return true;
    });
  });
  impl->http.server.Get("/huge.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    // 21 MiB, made up as it is sent: in full 64 KiB blocks that takes 336 calls. Only the block at
    // offset 0 gets the four leading bytes; the rest are zeros.
    constexpr std::size_t kTotal = 21u * 1024u * 1024u;
    res.set_content_provider(kTotal, "audio/mpeg", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::string block(std::min<std::size_t>(length, 64 * 1024), '\0');
      if (offset == 0) block.replace(0, 4, "\xFF\xFB\x90\x64", 4);
      return sink.write(block.data(), block.size());
    });
  });
  impl->http.server.Get("/repos/qelvaro/tervane/releases/latest", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::lock_guard lock(impl->mutex);
    res.status = impl->feed_status;
    res.set_content(impl->feed_body, "application/json");
  });
  impl->http.server.Get("/json", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::lock_guard lock(impl->mutex);
    res.status = impl->geo_status;
    res.set_content(impl->geo_body, "application/json");
  });
  impl->http.server.Get(R"(/generated/(\d+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    const std::size_t total = std::stoull(req.matches[1].str());
    res.set_content_provider(total, "application/octet-stream", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::string block(std::min<std::size_t>(length, 256 * 1024), '\0');
      // Each byte depends only on its absolute position, so block borders do not show and a
      // receiver can check the data without a copy. The body starts 0, 131, 11 (262 % 251), 142;
      // the second 256 KiB block, at position 262144, starts with 48.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i) * 131 % 251);
      return sink.write(block.data(), block.size());
    });
  });
  impl->http.server.Get(R"(/download/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::string name = req.matches[1];
    // The suffix marks the second leg of a redirect. With "a.zip" added as Redirect,
    // /download/a.zip answers 302 to a.zip.real, which is cut back to "a.zip" and sent whole;
    // without the override to Length it would redirect forever. Both legs are recorded.
    const bool real = name.size() > 5 && name.ends_with(".real");
    if (real) name.resize(name.size() - 5);
    std::string bytes;
    Serve how;
    {
      // Copies the entry out under the lock. The content providers below run after this handler
      // has returned, so they hold their own bytes, and a later add_file() cannot change a
      // download under way.
      std::lock_guard lock(impl->mutex);
      auto it = impl->files.find(name);
      if (it == impl->files.end()) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
      }
      bytes = it->second.first;
      how = real ? Serve::Length : it->second.second;
    }
    switch (how) {
      case Serve::Length:
        res.set_content(bytes, "application/octet-stream");
        break;
      case Serve::Missing:
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        break;
      case Serve::Redirect:
        res.set_redirect("/download/" + name + ".real", 302);
        break;
      case Serve::Chunked:
        // Sent without a Content-Length, so the receiver learns the size only at the end. 40000
        // bytes go as 16384, 16384 and 7232; the next call finds the offset at the end and closes
        // the body.
        res.set_chunked_content_provider("application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          const std::size_t n = std::min<std::size_t>(bytes.size() - offset, 16 * 1024);
          return sink.write(bytes.data() + offset, n);
        });
        break;
      case Serve::Slow:
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [bytes, impl](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Pauses before every block of up to 64 KiB, so 1 MiB takes 16
                                   // blocks and about half a second. A wait cut short by stop()
                                   // gives up the transfer, so stopping need not sit through the
                                   // remaining blocks.
                                   if (impl->http.wait(std::chrono::milliseconds(30))) return false;
                                   const std::size_t n = std::min<std::size_t>(bytes.size() - offset, 64 * 1024);
                                   return sink.write(bytes.data() + offset, n);
                                 });
        break;
      case Serve::EarlyClose:
        // Announces the full size but sends only the first half, rounded down: of 1001 bytes, 500
        // arrive before the connection drops.
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= bytes.size() / 2) return false;  // drops the connection
                                   return sink.write(bytes.data() + offset, bytes.size() / 2 - offset);
                                 });
        break;
    }
  });
  // Must come last: the routes, `sound` and `stall` have to be in place before server threads use
  // them.
  impl->http.start();
}

FakeRelease::~FakeRelease() { stop(); }

// Also run by the destructor, so after an explicit stop() the server is stopped a second time.
void FakeRelease::stop() { impl_->http.stop(); }

int FakeRelease::port() const { return impl_->http.port(); }

std::string FakeRelease::base_url() const { return impl_->http.origin(); }

std::vector<std::string> FakeRelease::paths() const {
  // The returned copy is made while the lock is held, so requests still arriving cannot disturb
  // it.
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<FakeRelease::Seen> FakeRelease::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen_full;
}

// Status and body change under one lock, so a request gets either the old pair or the new one, not
// a mix.
void FakeRelease::set_feed(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->feed_status = status;
  impl_->feed_body = std::move(body);
}

void FakeRelease::set_geo(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->geo_status = status;
  impl_->geo_body = std::move(body);
}

void FakeRelease::add_file(const std::string& name, std::string bytes, Serve how) {
  std::lock_guard lock(impl_->mutex);
  // Adding a name again replaces both its bytes and the way it is served, from the next request
  // on.
  impl_->files[name] = {std::move(bytes), how};
}

// Only builds the text: it takes effect once passed to set_feed(), and each asset answers 404
// until add_file() is called with the same name. The links carry this server's own port, so they
// suit this instance alone.
std::string FakeRelease::release_json(const std::string& tag, const std::vector<std::string>& asset_names,
                                      const std::string& body) const {
  // Starts as an explicit array so that an empty name list gives [] and not null.
  nlohmann::json assets = nlohmann::json::array();
  for (const auto& name : asset_names)
    assets.push_back({{"name", name}, {"browser_download_url", base_url() + "/download/" + name}});
  return nlohmann::json{{"tag_name", tag},
                        {"html_url", base_url() + "/qelvaro/tervane/releases/tag/" + tag},
                        {"body", body},
                        {"assets", assets}}
      .dump();
}

}  // namespace tv::fakes
