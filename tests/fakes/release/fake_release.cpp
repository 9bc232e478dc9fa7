#include "fakes/release/fake_release.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace tv::fakes {

struct FakeRelease::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string sound;
  std::chrono::milliseconds stall;
  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::vector<std::string> seen;

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.path);
  }
  // Sleeps for the stall, cut short when the fake stops.
  void wait_stall() {
    std::unique_lock lock(mutex);
    stopping.wait_for(lock, stall, [&] { return stopped; });
  }
};

FakeRelease::FakeRelease(std::string sound_bytes, std::chrono::milliseconds stall) : impl_(std::make_unique<Impl>()) {
  impl_->sound = std::move(sound_bytes);
  impl_->stall = stall;
  auto* impl = impl_.get();
  impl->server.Get("/sound.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(impl->sound, "audio/mpeg");
  });
  impl->server.Get("/missing.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  impl->server.Get("/text.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content("<!doctype html><html><body>This is not a sound.</body></html>", "text/html");
  });
  impl->server.Get("/stall.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_chunked_content_provider("audio/mpeg", [impl](std::size_t, httplib::DataSink& sink) {
      impl->wait_stall();
      sink.done();
      return true;
    });
  });
  impl->server.Get("/huge.mp3", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    constexpr std::size_t kTotal = 21u * 1024u * 1024u;
    res.set_content_provider(kTotal, "audio/mpeg", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::string block(std::min<std::size_t>(length, 64 * 1024), '\0');
      if (offset == 0) block.replace(0, 4, "\xFF\xFB\x90\x64", 4);
      return sink.write(block.data(), block.size());
    });
  });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // A stop() before the accept loop runs would be lost and the join would hang.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRelease::~FakeRelease() { stop(); }

void FakeRelease::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
  }
  impl_->stopping.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeRelease::port() const { return impl_->port; }

std::string FakeRelease::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> FakeRelease::paths() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace tv::fakes
