// Shared set-up of the bridge tests: a fake bot, settings pointing at it, a private lock folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/telegram/fake_telegram.hpp"
#include "pendra/features/telegram/headless.hpp"

namespace tv::telegram::testing {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tg-test-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    fake.stop();
    std::filesystem::remove_all(dir_);
  }

  config::AppConfig settings(bool hidden = true) const {
    config::AppConfig c = config::default_app_config();
    c.telegram_config.enabled = true;
    c.telegram_config.hide_frontend_popup = hidden;
    c.telegram_config.bot_token = fakes::kFakeBotToken;
    c.telegram_config.chat_id = std::to_string(fakes::kFakeChatId);
    c.telegram_config.api_base_url = fake.api_base();
    return c;
  }

  static Pauses quick() {
    Pauses p;
    p.after_options = std::chrono::milliseconds(5);
    p.after_failure = std::chrono::milliseconds(50);
    p.after_batch = std::chrono::milliseconds(20);
    p.poll_timeout_seconds = 2;
    return p;
  }

  // Waits for the bot's n-th message (the action message of an exchange is the second).
  bool wait_sent(std::size_t n) {
    return fake.wait_until([&] { return fake.sent().size() >= n; }, std::chrono::seconds(10));
  }
  // Waits until the bot holds a long poll open, so what is pushed next arrives while it polls.
  bool wait_polling() {
    return fake.wait_until([&] { return fake.open_polls() > 0; }, std::chrono::seconds(10));
  }

  fakes::FakeTelegram fake;
  std::filesystem::path dir_;
};

}  // namespace tv::telegram::testing
