// Runs one page command through a registry and waits for its answer (JSON text or error text).
#pragma once

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "pendra/commands/registry.hpp"
#include "shell/fake.hpp"

namespace tv::testing {

struct Answer {
  bool ok = false;
  std::string text;
  // An error text is usually not JSON and makes the parse throw, so look at `ok` first when a
  // command may have failed.
  json::Json value() const { return json::Json::parse(text); }
};

inline Answer call_command(const app::CommandRegistry& reg, shell::App& app, const std::string& name,
                           json::Json args = json::Json::object(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::promise<Answer> done;
  auto answer = done.get_future();
  shell::CommandCall c;
  c.name = name;
  c.payload.value = std::move(args);
  c.window_label = "main";
  c.reply = shell::Reply([&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
  EXPECT_TRUE(app::dispatch_command(reg, app, c)) << name;
  // get() alone would block for good if no reply came. A timeout instead records a failure and
  // hands back an empty Answer, whose `ok` is false, so the caller's own checks fail too.
  if (answer.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return {};
  }
  return answer.get();
}

}  // namespace tv::testing
