// pendra's managed application state: one record per process, registered with the shell before
// the first command. Each field has its own lock; the exit fields are taken count first, time
// second, and `config` is never held together with another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "pendra/commands/launch_mode.hpp"

namespace tv::app {

class AppState {
 public:
  using Clock = std::chrono::steady_clock;
  // A one-shot sender of the popup answer text.
  using ResponseSender = std::function<void(std::string)>;

  explicit AppState(LaunchMode launch_mode = {}) : launch(std::move(launch_mode)), config(config::default_app_config()) {}

  const LaunchMode launch;

  // The settings tree; starts at the built-in defaults, the set-up loads the file into it.
  config::ConfigCell config;

  void set_response_sender(ResponseSender sender) {
    std::lock_guard lock(sender_mutex_);
    response_sender_ = std::move(sender);
  }
  // Takes the sender out, leaving the field absent.
  std::optional<ResponseSender> take_response_sender() {
    std::lock_guard lock(sender_mutex_);
    auto out = std::move(response_sender_);
    response_sender_.reset();
    return out;
  }

  std::uint32_t exit_attempt_count() const {
    std::lock_guard lock(count_mutex_);
    return exit_attempt_count_;
  }
  std::optional<Clock::time_point> last_exit_attempt() const {
    std::lock_guard lock(time_mutex_);
    return last_exit_attempt_;
  }
  // Both under their locks, count first.
  std::pair<std::uint32_t, std::optional<Clock::time_point>> exit_attempts() const {
    std::lock_guard count(count_mutex_);
    std::lock_guard time(time_mutex_);
    return {exit_attempt_count_, last_exit_attempt_};
  }
  void reset_exit_attempts() {
    {
      std::lock_guard lock(count_mutex_);
      exit_attempt_count_ = 0;
    }
    std::lock_guard lock(time_mutex_);
    last_exit_attempt_.reset();
  }
  void record_exit_attempt(Clock::time_point when) {
    {
      std::lock_guard lock(count_mutex_);
      ++exit_attempt_count_;  // wraps
    }
    std::lock_guard lock(time_mutex_);
    last_exit_attempt_ = when;
  }

 private:
  mutable std::mutex sender_mutex_;
  std::optional<ResponseSender> response_sender_;
  mutable std::mutex count_mutex_;
  std::uint32_t exit_attempt_count_ = 0;
  mutable std::mutex time_mutex_;
  std::optional<Clock::time_point> last_exit_attempt_;
};

}  // namespace tv::app
