// A loopback stand-in for the release host's file downloads, so far the sound addresses that
// pendra plays. Binds 127.0.0.1 on a port of the system's choosing and records each path asked.
//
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
  explicit FakeRelease(std::string sound_bytes, std::chrono::milliseconds stall = std::chrono::seconds(20));
  ~FakeRelease();
  FakeRelease(const FakeRelease&) = delete;
  FakeRelease& operator=(const FakeRelease&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<std::string> paths() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::fakes
