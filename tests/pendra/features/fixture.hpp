// A pendra command environment for tests: HOME, XDG_* and TMPDIR in a folder of the test's own,
// a fake application with the managed state, and the command table with this module's bodies.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "pendra/commands/registry.hpp"
#include "shell/fake.hpp"
#include "pendra/features/answer/answer.hpp"
#include "pendra/features/fonts/fonts.hpp"
#include "pendra/features/history/history.hpp"
#include "pendra/features/preferences/preferences.hpp"
#include "pendra/features/prompts/prompts.hpp"
#include "pendra/features/request/request.hpp"

namespace tv::ui::testing {

namespace stdfs = std::filesystem;

// Runs commands through the dispatcher as the window labelled main would, with state and files a
// test can inspect. SetUp prepares the folders and variables, shares one state object with the
// fake application and registers the handlers; a derived fixture calls it first and then adds its
// own commands to reg. A request goes through call(), which blocks until the reply arrives, while
// ok() and rejected() also assert which way it ended. Settings can be checked from two sides:
// saved() reads the file, held() reads memory.
struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, else the rejection
  json::Json value() const {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Json();
  }
};

struct UiEnv : ::testing::Test {
  stdfs::path root;
  shell::FakeApp app;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  app::CommandRegistry reg = app::make_command_table();

  void SetUp() override {
    // Held in a static because temp_directory_path() reads TMPDIR, which the lines below point
    // into this test's folder. Asked again in the next test, it would name a folder that TearDown
    // has already removed.
    static const stdfs::path base = stdfs::temp_directory_path();
    // The process id keeps test processes running in parallel apart; the test name separates cases
    // within one process.
    root = base / ("tv-ui-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    for (const char* d : {"home", "config", "data", "tmp"}) stdfs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    app.state().manage(state);
    app::serve_request_commands(reg);
    serve_preference_commands(reg);
    serve_font_commands(reg);
    serve_prompt_commands(reg);
    serve_answer_commands(reg);
    serve_history_commands(reg);
  }
  void TearDown() override { stdfs::remove_all(root); }

  Answer call(const std::string& name, json::Json args = json::Json::object()) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    shell::CommandCall c;
    c.name = name;
    c.payload.value = std::move(args);
    c.window_label = "main";
    // The promise lets a command reply during the dispatch or later from another thread. A second
    // reply would throw from set_value.
    c.reply = shell::Reply([&promise](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
    EXPECT_TRUE(app::dispatch_command(reg, app, c)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }
  json::Json ok(const std::string& name, json::Json args = json::Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.value();
  }
  std::string rejected(const std::string& name, json::Json args = json::Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " resolved with " << a.text;
    return a.text;
  }

  stdfs::path config_file() const { return root / "config" / "tervane" / "config.json"; }
  json::Json saved() const {
    std::ifstream in(config_file());
    std::stringstream s;
    s << in.rdbuf();
    auto v = json::parse(s.str());
    EXPECT_TRUE(v) << s.str();
    return v ? *v : json::Json();
  }
  // A folder where config.json should be: every save fails.
  void break_saving() { stdfs::create_directories(config_file()); }
  // A copy of the settings in memory, which can differ from saved() when a save has failed.
  config::AppConfig held() const { return state->config.snapshot(); }
};

}  // namespace tv::ui::testing
