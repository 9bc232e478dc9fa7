/*
 * Runs an httplib server on its own thread: start() binds first, so the port is known before
 * serving begins, and stop() wakes handlers held in wait() before it joins.
 */
#include "fakes/common/loopback.hpp"

namespace tv::fakes {

void LoopbackServer::start() {
  port_ = server.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
  {
    // Set under the lock, so wait() cannot test the flag and then miss the notification.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server.stop();
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return stopping_.wait_for(lock, d, [&] { return stopped_; });
}

bool LoopbackServer::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json object_body(const httplib::Request& req) {
  // With exceptions off, text that does not parse gives a discarded value, which is no object.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

}  // namespace tv::fakes
