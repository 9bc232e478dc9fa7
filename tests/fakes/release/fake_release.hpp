// A loopback stand-in for the release host: the release feed, its downloads, the geolocation
// service and the sound addresses that pendra plays. Binds 127.0.0.1 on a port of the system's
// choosing and records each request (path and headers).
//
//   /repos/qelvaro/tervane/releases/latest   the feed: `set_feed` (status and body as given)
//   /json         the geolocation answer: `set_geo` (status and body as given)
//   /download/<name>  a file given to `add_file`, served as its `Serve` says
//   /generated/<n>    n bytes made on the fly (large downloads without holding them)
//   /sound.mp3    200 audio/mpeg with the bytes given to the constructor
//   /missing.mp3  404
//   /text.mp3     200 with an HTML page (a wrong address that still answers)
//   /stall.mp3    200 headers, then nothing until `stall` passes or the fake stops
//   /huge.mp3     200 with 21 MiB: an MP3 frame header followed by zeros
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tv::fakes {

class FakeRelease {
 public:
  enum class Serve {
    Length,      // Content-Length and the bytes
    Chunked,     // no length, chunked
    Redirect,    // 302 to /download/<name>.real, which serves the bytes with a length
    EarlyClose,  // announces the whole length, sends half, closes
    Missing,     // 404
    Slow,        // with a length, 64 KiB every 30 ms (a progress bar that can be seen)
  };
  struct Seen {
    std::string path;
    std::string user_agent;
    std::string accept;
  };

  explicit FakeRelease(std::string sound_bytes, std::chrono::milliseconds stall = std::chrono::seconds(20));
  ~FakeRelease();
  FakeRelease(const FakeRelease&) = delete;
  FakeRelease& operator=(const FakeRelease&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<std::string> paths() const;
  std::vector<Seen> requests() const;
  void stop();

  void set_feed(int status, std::string body);
  void set_geo(int status, std::string body);
  void add_file(const std::string& name, std::string bytes, Serve how = Serve::Length);
  // A release in the feed's shape whose assets are the given names under /download/.
  std::string release_json(const std::string& tag, const std::vector<std::string>& asset_names,
                           const std::string& body = "release notes") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::fakes
