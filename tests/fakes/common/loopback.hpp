// The HTTP server every loopback fake runs: 127.0.0.1 on a port of the system's choosing, served
// from a thread of its own, with a wait that a stop cuts short (a fake holding an answer back
// must not keep its owner's stop waiting).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tv::fakes {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes are added here before start().
  httplib::Server server;

  // Binds and returns once the accept loop runs: a stop before that would be lost and its join
  // would hang.
  void start();
  // Ends every wait(), then stops serving and joins the thread; a second call does nothing.
  void stop();
  // Sleeps for `d`, cut short by stop(); true when the server was stopped.
  bool wait(std::chrono::milliseconds d);
  bool stopped() const;

  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:<port>"

 private:
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
};

// The request's body as a JSON object; anything else (no JSON, an array, a number) as {}.
nlohmann::json object_body(const httplib::Request& req);

}  // namespace tv::fakes
