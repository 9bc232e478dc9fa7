/*
 * Checks how a command call travels: its name is looked up in the command table, its payload is
 * checked against the declared arguments, and the body's result or error comes back through the
 * reply. Each Dispatch test gets a fresh app, table and state, and its call() sends one command
 * through a Probe and blocks until the answer arrives. Many tests put their own body in place with
 * reg.serve before they dispatch, so that they observe the dispatcher and not a feature. The tests
 * outside the fixture cover the state store, the app state record and registrations under names
 * the table lacks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "pendra/commands/registry.hpp"
#include "pendra/features.hpp"
#include "pendra/features/request/request.hpp"
#include "shell/fake.hpp"

namespace tv::app {
namespace {

// On success the text is the result written as JSON, so a string result arrives with its quotes;
// on failure it is the bare message.
struct Answer {
  bool ok;
  std::string text;
};

// A call whose answer lands in a future, with the thread that answered.
struct Probe {
  // A promise takes one value, so a Probe serves a single call.
  std::promise<Answer> promise;
  // Must stay below `promise`: members are initialized in declaration order, and get_future needs
  // the promise to exist.
  std::future<Answer> future = promise.get_future();
  std::thread::id answered_on;
  // The reply keeps a pointer to this Probe, so the Probe must stay alive and in place until the
  // answer has come.
  shell::CommandCall call(std::string name, json::Json args = json::Json::object(), bool bytes = false) {
    shell::CommandCall c;
    c.name = std::move(name);
    c.payload.value = std::move(args);
    c.payload.bytes = bytes;
    c.window_label = "main";
    c.reply = shell::Reply([this](bool ok, std::string text) {
      // Stored before the promise is set, so whoever has seen the future ready also sees the
      // thread id.
      answered_on = std::this_thread::get_id();
      promise.set_value({ok, std::move(text)});
    });
    return c;
  }
  Answer wait() {
    // A missed deadline is recorded as a failure but does not return, and get() below then goes on
    // waiting. get() also uses the future up, so wait() can be called once per Probe.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }
};

struct Dispatch : ::testing::Test {
  shell::FakeApp app;
  CommandRegistry reg = make_command_table();
  void SetUp() override {
    // Commands that use the state answer with an error when no AppState is registered, so it has
    // to be there before the first dispatch.
    app.state().manage(std::make_shared<AppState>());
    serve_request_commands(reg);
  }
  Answer call(const std::string& name, json::Json args = json::Json::object(), bool bytes = false) {
    Probe p;
    auto c = p.call(name, std::move(args), bytes);
    EXPECT_TRUE(dispatch_command(reg, app, c)) << name;
    return p.wait();
  }
};

TEST_F(Dispatch, TableHoldsEveryCommandOnce) {
  EXPECT_EQ(reg.size(), 128u);
  std::size_t inline_count = 0;
  // The comparison adds 1 for an inline command and 0 for any other. With the total fixed at 17
  // and the 17 names below each checked, a command that changes its mode by mistake shows up
  // either way.
  for (const auto& n : reg.names()) inline_count += reg.find(n)->mode == RunMode::Inline;
  EXPECT_EQ(inline_count, 17u);
  for (const char* n : {"get_cli_args", "read_mcp_request", "build_mcp_send_response", "build_mcp_continue_response",
                        "get_ostrel_index_status", "get_all_ostrel_index_status", "get_ostrel_project_with_nested",
                        "get_auto_index_enabled", "get_watching_projects", "is_project_watching",
                        "stop_project_watching", "stop_all_watching", "check_directory_exists",
                        "get_icon_cache_stats", "clear_icon_cache", "get_icon_config", "get_platform_info"})
    EXPECT_EQ(reg.find(n)->mode, RunMode::Inline) << n;
  const auto* p = reg.find("test_ostrel_proxy_speed");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> keys;
  for (const auto& a : p->args) keys.push_back(a.key);
  // The order counts as well as the names, because the first bad argument in this order is the one
  // a rejection reports.
  EXPECT_EQ(keys, (std::vector<std::string>{"testMode", "proxyHost", "proxyPort", "proxyType", "proxyUsername",
                                            "proxyPassword", "testQuery", "projectRootPath", "projectUploadMode",
                                            "projectUploadMaxFiles"}));
  EXPECT_TRUE(p->uses_state);
}

TEST_F(Dispatch, OnlyExactNamesAreFound) {
  // Lookup does not fold case, trim spaces or turn dashes into underscores, and the empty name is
  // just another unknown one.
  for (const char* n : {"Get_cli_args", "get_cli_args ", "get-cli-args", "play_audio", "stop_audio",
                        "get_available_audio_files", ""}) {
    // The fixture's call() cannot be used here: it expects the command to be found and then waits
    // for an answer, which an unknown name never gets.
    Probe p;
    auto c = p.call(n);
    EXPECT_FALSE(dispatch_command(reg, app, c)) << n;
    EXPECT_FALSE(c.reply.answered()) << n;  // left for the shell's "Command {} not found"
  }
}

TEST_F(Dispatch, ArgumentRejectionTexts) {
  struct Case {
    std::string name;
    json::Json args;
    bool bytes;
    std::string expected;
  };
  // A wrong key counts as a missing one, as with `config` where `replyConfig` is wanted. Numbers
  // are checked against the declared type: 70000 is above 65535, the largest u16, and -1 does not
  // fit a u64. Null is refused for a required string with its own text, distinct from the one for
  // an absent key.
  const Case cases[] = {
      {"set_reply_config", {{"config", json::Json::object()}}, false,
       "invalid args `replyConfig` for command `set_reply_config`: command set_reply_config missing required key replyConfig"},
      {"read_mcp_request", {{"filePath", 5}}, false,
       "invalid args `filePath` for command `read_mcp_request`: invalid type: integer `5`, expected a string"},
      {"read_mcp_request", {{"filePath", nullptr}}, false,
       "invalid args `filePath` for command `read_mcp_request`: invalid type: null, expected a string"},
      {"read_mcp_request", json::Json::object(), true,
       "invalid args `filePath` for command `read_mcp_request`: command read_mcp_request expected a value for key "
       "filePath but the IPC call used a bytes payload"},
      {"test_proxy_connection", {{"proxyType", "http"}, {"host", "h"}, {"port", 70000}}, false,
       "invalid args `port` for command `test_proxy_connection`: invalid value: integer `70000`, expected u16"},
      {"get_chat_history", {{"projectRootPath", "/p"}, {"count", -1}}, false,
       "invalid args `count` for command `get_chat_history`: invalid value: integer `-1`, expected u64"},
      // The first bad argument in reading order is named.
      {"add_narv_history", {{"projectRootPath", 1}, {"requestId", 2}}, false,
       "invalid args `projectRootPath` for command `add_narv_history`: invalid type: integer `1`, expected a string"},
      {"build_mcp_send_response", {{"selectedOptions", json::Json::array()}, {"images", json::Json::array()}}, false,
       "invalid args `source` for command `build_mcp_send_response`: command build_mcp_send_response missing required "
       "key source"},
      // A payload that is not an object has no keys.
      {"read_mcp_request", json::Json::array({"x"}), false,
       "invalid args `filePath` for command `read_mcp_request`: command read_mcp_request missing required key filePath"},
      {"update_window_size", {{"sizeUpdate", "big"}}, false,
       "invalid args `sizeUpdate` for command `update_window_size`: invalid type: string \"big\", expected struct "
       "WindowSizeUpdate"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args, c.bytes);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.expected);
  }
}

TEST_F(Dispatch, RecordArgumentsUseTheirReaders) {
  // The argument itself is an object and passes; the fault lies one level down, in max_width. The
  // message still names the argument, windowConfig, and the record's reader supplies the rest.
  auto a = call("set_window_config", {{"windowConfig", {{"max_width", "wide"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("invalid args `windowConfig` for command `set_window_config`: invalid type: string "))
      << a.text;
}

TEST_F(Dispatch, OptionalArgumentsTakeNullAndAbsenceAlike) {
  std::vector<json::Json> seen;
  // The command is not an inline one, so its body runs on a thread other than the test's.
  std::mutex m;
  reg.serve("get_chat_history", [&](Invocation& c) -> CommandResult {
    std::lock_guard lock(m);
    seen.push_back(c.args.value("count"));
    // An absent key and a null both give an empty optional and so "none", while 3 comes back as
    // the number 3.
    return c.args.opt_unsigned("count") ? json::Json(*c.args.opt_unsigned("count")) : json::Json("none");
  });
  EXPECT_EQ(call("get_chat_history", {{"projectRootPath", "/p"}}).text, "\"none\"");
  EXPECT_EQ(call("get_chat_history", {{"projectRootPath", "/p"}, {"count", nullptr}}).text, "\"none\"");
  // A key the command does not declare, here `other`, is ignored and not rejected.
  EXPECT_EQ(call("get_chat_history", {{"projectRootPath", "/p"}, {"count", 3}, {"other", 1}}).text, "3");
  // `any` takes null as a value but not absence.
  reg.serve("send_mcp_response", [](Invocation& c) -> CommandResult { return c.args.value("response"); });
  EXPECT_EQ(call("send_mcp_response", {{"response", nullptr}}).text, "null");
  EXPECT_FALSE(call("send_mcp_response", json::Json::object()).ok);
}

TEST_F(Dispatch, CommandsWithoutArgumentsIgnoreThePayload) {
  // A bytes payload or an array makes read_mcp_request fail, but that happens when a key is looked
  // up, and this command looks up none. The expected text ties the test to Linux.
  EXPECT_EQ(call("get_platform_info", json::Json::object(), true).text, "\"linux\"");
  EXPECT_EQ(call("get_platform_info", json::Json::array({1, 2})).text, "\"linux\"");
}

TEST_F(Dispatch, UnbuiltCommandsSayNotBuiltYet) {
  // The name is in the table but has no body in this fixture, so dispatch still finds it and the
  // failure comes as an answer.
  auto a = call("get_theme");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "命令 get_theme 尚未构建 (not built yet)");
  // Arguments are still checked first.
  EXPECT_EQ(call("set_theme").text,
            "invalid args `theme` for command `set_theme`: command set_theme missing required key theme");
}

TEST_F(Dispatch, BodyFailuresAndUnwritableResults) {
  // The body's error text is passed on unchanged, without JSON quotes.
  reg.serve("get_theme", [](Invocation&) -> CommandResult { return std::unexpected(std::string("获取配置失败: x")); });
  EXPECT_EQ(call("get_theme").text, "获取配置失败: x");
  // The byte 0xFF cannot occur in UTF-8, so the body succeeds but its result cannot be written as
  // JSON. That must end in a failed answer and not in a lost reply.
  reg.serve("get_app_info", [](Invocation&) -> CommandResult { return json::Json(std::string("\xff")); });
  auto a = call("get_app_info");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("UTF-8"), std::string::npos) << a.text;
  // An exception that leaves the body is caught, and its what() becomes the error text.
  reg.serve("get_config_file_path", [](Invocation&) -> CommandResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(call("get_config_file_path").text, "boom");
}

TEST_F(Dispatch, InlineAnswersBeforeReturningTasksRunOnTheRuntime) {
  Probe inline_probe;
  auto c = inline_probe.call("get_platform_info");
  ASSERT_TRUE(dispatch_command(reg, app, c));
  // A zero wait only looks: the answer must already be there when dispatch returns.
  ASSERT_EQ(inline_probe.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(inline_probe.answered_on, std::this_thread::get_id());

  // A task may answer after a later call: the first waits until the second has answered.
  std::promise<void> release;
  // A shared future can be copied, and its wait() is const, so the body below can hold it by value
  // and wait on it without being mutable.
  auto released = release.get_future().share();
  reg.serve("get_app_info", [released](Invocation&) -> CommandResult {
    released.wait();
    return "first";
  });
  reg.serve("get_config_file_path", [](Invocation&) -> CommandResult { return "second"; });
  Probe first, second;
  auto c1 = first.call("get_app_info");
  auto c2 = second.call("get_config_file_path");
  // This must return while the body is still blocked. If the body ran inline, the test would hang
  // here, since the release comes only further down.
  ASSERT_TRUE(dispatch_command(reg, app, c1));
  ASSERT_TRUE(dispatch_command(reg, app, c2));
  EXPECT_EQ(second.wait().text, "\"second\"");
  EXPECT_NE(second.answered_on, std::this_thread::get_id());
  // Released only after the second answer was seen, which proves that a blocked task does not hold
  // up a later one.
  release.set_value();
  EXPECT_EQ(first.wait().text, "\"first\"");
}

TEST_F(Dispatch, StateIsHandedToCommandsThatTakeIt) {
  // Written by the body's thread and read after call() has returned; the future's handover puts
  // the write before the read.
  AppState* got = nullptr;
  reg.serve("get_always_on_top", [&](Invocation& c) -> CommandResult {
    got = c.state;
    return c.state->config.snapshot().ui_config.always_on_top;
  });
  EXPECT_EQ(call("get_always_on_top").text, "true");
  // Same address, so the body works on the app's own record and not on a copy.
  EXPECT_EQ(got, app.state().try_get<AppState>());

  shell::FakeApp bare;  // no state registered
  Probe p;
  auto c = p.call("get_always_on_top");
  // Dispatch returns true because the command exists; the missing state is reported through the
  // reply.
  ASSERT_TRUE(dispatch_command(reg, bare, c));
  EXPECT_EQ(p.wait().text, "state not managed for field `state` on command `get_always_on_top`");
}

// EXPECT_DEATH runs each block in a child process and matches the text against what that process
// wrote to stderr, so the test itself survives.
TEST(ManagedState, SecondRecordOfOneTypeEndsTheProcess) {
  EXPECT_DEATH(
      {
        shell::ManagedState s;
        s.manage(std::make_shared<AppState>());
        s.manage(std::make_shared<AppState>());
      },
      "state already managed");
  // get() treats a missing record as fatal, whereas the dispatcher turns the same lack into an
  // error answer.
  EXPECT_DEATH(
      {
        shell::ManagedState s;
        (void)s.get<AppState>();
      },
      "state not managed");
}

TEST(AppStateRecord, StartsAtDefaultsAndCountsExitAttempts) {
  AppState s;
  EXPECT_EQ(s.config.snapshot().ui_config, config::default_app_config().ui_config);  // prompts carry fresh stamps
  EXPECT_EQ(s.exit_attempt_count(), 0u);
  EXPECT_FALSE(s.last_exit_attempt());
  EXPECT_FALSE(s.take_response_sender());
  auto now = AppState::Clock::now();
  s.record_exit_attempt(now);
  // The count goes up even when the time is the same, so attempts are counted and not told apart
  // by their stamp.
  s.record_exit_attempt(now);
  EXPECT_EQ(s.exit_attempts().first, 2u);
  EXPECT_EQ(*s.last_exit_attempt(), now);
  // The reset clears the time together with the count.
  s.reset_exit_attempts();
  EXPECT_EQ(s.exit_attempt_count(), 0u);
  EXPECT_FALSE(s.last_exit_attempt());
  std::string sent;
  s.set_response_sender([&](std::string t) { sent = std::move(t); });
  // Taking the sender moves it out of the state, so a second take finds nothing and one request
  // cannot be answered twice through it.
  auto sender = s.take_response_sender();
  ASSERT_TRUE(sender);
  (*sender)("answer");
  EXPECT_EQ(sent, "answer");
  EXPECT_FALSE(s.take_response_sender());
}

}  // namespace
}  // namespace tv::app

namespace tv::app {
namespace {

TEST(Registrations, NamesOutsideTheTableAreRemembered) {
  CommandRegistry reg = make_command_table();
  EXPECT_FALSE(reg.serve("get_app_infoo", [](Invocation&) -> CommandResult { return nullptr; }));
  // The command and its argument both exist, but `theme` is not a record, so the check is refused
  // and remembered as command.argument.
  EXPECT_FALSE(reg.check_record("set_theme", "theme", record_check<config::WindowConfig>()));  // not a record
  EXPECT_FALSE(reg.check_record("set_window_confg", "windowConfig", record_check<config::WindowConfig>()));
  EXPECT_TRUE(reg.serve("get_app_info", [](Invocation&) -> CommandResult { return nullptr; }));
  EXPECT_EQ(reg.unknown_names(),
            (std::vector<std::string>{"get_app_infoo", "set_theme.theme", "set_window_confg.windowConfig"}));
}

TEST(Registrations, EveryFeatureServesTableNamesAndAMisspeltOneStopsTheStart) {
  CommandRegistry reg = make_command_table();
  serve_features(reg);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(reg.unknown_names().empty()) << reg.unknown_names().front();

  CommandRegistry misspelt = make_command_table();
  // The name alone gets it remembered, so an empty body will do. serve_features then finds it
  // among the unknown names and ends the process.
  misspelt.serve("get_theem", {});
  EXPECT_DEATH(serve_features(misspelt), "served commands missing from the command table: get_theem");
}

}  // namespace
}  // namespace tv::app
