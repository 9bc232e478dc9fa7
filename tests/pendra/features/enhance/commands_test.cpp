// The enhancement and enhancement-history commands through pendra's real dispatcher and the fake
// shell, against the code-index service's loopback fake scripted by markers in the prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/enhance/history/history.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/enhance/enhance.hpp"
#include "pendra/features/window/call.hpp"
#include "shell/fake.hpp"
#include "utils/fs/fs.hpp"

namespace tv::app::enhance {
namespace {

namespace stdfs = std::filesystem;
namespace core = tv::mcp::enhance;
using json::Json;
using namespace std::chrono_literals;

using tv::testing::Answer;

// Fixture with a private home, settings folder and project folder for each test. Settings go
// straight into the file the commands read, the fake service answers according to markers in the
// prompt, and results are checked through the answer, the events the fake shell collected and the
// history file.
class EnhanceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    static const stdfs::path base = stdfs::temp_directory_path();
    root_ = base / ("tv-enhance-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    for (const char* d : {"home", "config", "project"}) stdfs::create_directories(root_ / d);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The fake is a member, so it exists by now and its address can go into the settings.
    write_settings(Json{{"ostrel_base_url", fake_.base_url()}, {"ostrel_token", "tok-9"}});
    app_.add_window();
    serve_enhance_commands(reg_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Replaces the whole file, so members left out of the argument are gone. Commands called
  // afterwards work with the new settings, which lets one test break and repair them midway.
  void write_settings(const Json& mcp) {
    stdfs::create_directories(root_ / "config" / "tervane");
    std::ofstream(root_ / "config" / "tervane" / "config.json") << Json{{"mcp_config", mcp}}.dump(2);
  }

  Answer call(const std::string& name, Json args) { return tv::testing::call_command(reg_, app_, name, std::move(args)); }

  // The "enhance-stream" payloads emitted so far, and nothing under another name.
  std::vector<Json> stream_events() {
    // Events pile up in the fake shell across calls; a test that wants one call's events clears
    // app_.events first.
    std::vector<Json> out;
    for (const auto& [name, payload] : app_.emitted()) {
      EXPECT_EQ(name, "enhance-stream");
      out.push_back(payload);
    }
    return out;
  }
  std::string project() const { return (root_ / "project").string(); }
  // Loads the file through the core library instead of the history commands, so it checks what was
  // stored independently of them. A project with no history yet gives an empty list.
  std::vector<core::ChatEntry> history() { return core::load_chat_history(core::chat_history_new(project())).entries; }
  bool any_history_file() {
    std::error_code ec;
    const auto folder = root_ / "home" / ".tervane" / "chat_history";
    // The error_code overload turns a missing folder into an empty range, so the answer is false
    // instead of an exception.
    for (const auto& e : stdfs::directory_iterator(folder, ec))
      if (e.path().extension() == ".json") return true;
    return false;
  }
  // An enhancer whose whole-request limit is short, for the stalls.
  core::PromptEnhancer quick_enhancer(std::chrono::milliseconds limit) {
    // Built by hand because the tests need to choose the limit. The result is dereferenced at
    // once, which relies on both the address and the token being set.
    mcp::tools::ostrel::OstrelConfig config;
    config.base_url = fake_.base_url();
    config.token = "tok-9";
    return *core::enhancer_from_config(config, limit);
  }

  stdfs::path root_;
  fakes::FakeOstrel fake_;
  shell::FakeApp app_;
  CommandRegistry reg_ = make_command_table();
};

// Reduces events to their kinds, so that a test can compare the order of a whole stream in one
// line.
std::vector<std::string> types(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["event_type"].get<std::string>());
  return out;
}

TEST_F(EnhanceCommands, ScriptedStreamsGiveTheirEventsResultsAndHistory) {
  // chunks counts the events before the closing one. An empty outcome on a successful case means
  // that the text is not compared.
  struct Case {
    std::string prompt;
    std::size_t chunks;
    std::string last_event;  // "complete" or "error"
    bool success;
    std::string outcome;  // the enhanced prompt, or the error
  };
  const std::vector<Case> cases = {
      // "data:" lines and bare ones, skipped lines, a character split across blocks, no final LF.
      {"make it better", 3, "complete", true, "更清晰的提示词"},
      {"[[pieces:50]]", 50, "complete", true, ""},
      {"[[empty-pieces]]", 0, "error", false, "未能从响应中提取增强结果"},
      {"[[no-tag]]", 2, "error", false, "未能从响应中提取增强结果"},
      {"[[http-401]]", 0, "error", false, "HTTP 401 Unauthorized - token expired: 请重新登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    app_.events.clear();
    // The cases share one project, so history grows from case to case: 0 before the first, 1
    // before the second and 2 before each failing one.
    const std::size_t before = history().size();
    auto answer = call("enhance_prompt_stream", {{"prompt", c.prompt}, {"projectRootPath", project()}});
    ASSERT_TRUE(answer.ok) << answer.text;  // none of these fails the command
    const Json r = answer.value();
    EXPECT_EQ(r["success"], c.success);
    EXPECT_EQ(r["original_prompt"], c.prompt);
    EXPECT_EQ(r["project_root_path"], project());
    // The member is left out entirely, not set to null.
    EXPECT_FALSE(r.contains("blob_source_root"));  // the project is not indexed

    auto events = stream_events();
    // Exactly one closing event follows the chunks. This is an ASSERT because the loop below
    // indexes by c.chunks.
    ASSERT_EQ(events.size(), c.chunks + 1);
    std::string so_far;
    for (std::size_t i = 0; i < c.chunks; ++i) {
      const Json& e = events[i];
      EXPECT_EQ(e["event_type"], "chunk");
      so_far += e["chunk"].get<std::string>();
      EXPECT_EQ(e["accumulated_text"], so_far);  // each repeats the answer so far
      // Three chunks report 2, 4 and 6. The cap at 90 keeps a long stream short of 100, which
      // belongs to the completion.
      EXPECT_EQ(e["progress"], std::min<std::size_t>(2 * (i + 1), 90));
      EXPECT_FALSE(e.contains("error") || e.contains("enhanced_prompt"));
    }
    const Json& last = events.back();
    EXPECT_EQ(last["event_type"], c.last_event);
    if (c.success) {
      EXPECT_EQ(last["progress"], 100);
      // The completion repeats the raw streamed text, while enhanced_prompt holds what was
      // extracted from it.
      EXPECT_EQ(last["accumulated_text"], so_far);
      EXPECT_EQ(last["enhanced_prompt"], r["enhanced_prompt"]);
      EXPECT_FALSE(r.contains("error"));
      if (!c.outcome.empty()) EXPECT_EQ(r["enhanced_prompt"], c.outcome);
      ASSERT_EQ(history().size(), before + 1);
      EXPECT_EQ(history().back().source, "enhance");
      EXPECT_EQ(history().back().user_input, c.prompt);
      EXPECT_EQ(history().back().ai_response_summary, r["enhanced_prompt"]);
    } else {
      // Comparing the whole object shows that an error event has just these three members: the
      // text so far is not included and progress drops back to 0.
      EXPECT_EQ(last, (Json{{"event_type", "error"}, {"error", c.outcome}, {"progress", 0}}));
      EXPECT_EQ(r["error"], c.outcome);
      EXPECT_EQ(r["enhanced_prompt"], "");
      // A failed enhancement leaves no history entry, even with a project given.
      EXPECT_EQ(history().size(), before);
    }
  }
  // Fifty pieces: 2, 4, ... 88, then 90 from the 45th on.
  app_.events.clear();
  // No project is passed this time, so this run adds nothing to the history.
  auto fifty = call("enhance_prompt_stream", {{"prompt", "[[pieces:50]]"}});
  ASSERT_TRUE(fifty.ok);
  auto events = stream_events();
  EXPECT_EQ(events[43]["progress"], 88);
  EXPECT_EQ(events[44]["progress"], 90);
  EXPECT_EQ(events[49]["progress"], 90);
}

TEST_F(EnhanceCommands, WithoutAProjectNothingIsRecordedAndTheSilentCommandAnswersAlikeWithoutEvents) {
  // A project is what makes an enhancement recordable. Without one the answer has no
  // project_root_path and no history file appears.
  auto streamed = call("enhance_prompt_stream", {{"prompt", "p"}, {"includeHistory", false}});
  ASSERT_TRUE(streamed.ok) << streamed.text;
  EXPECT_TRUE(streamed.value()["success"]);
  EXPECT_FALSE(streamed.value().contains("project_root_path"));
  EXPECT_EQ(types(stream_events()).back(), "complete");
  EXPECT_FALSE(any_history_file());

  app_.events.clear();
  // Explicit nulls for the optional arguments must be accepted. The same arguments go to both
  // commands so that their answers can be compared whole.
  const Json args = {{"prompt", "p"}, {"projectRootPath", project()}, {"currentFilePath", "src/a.rs"},
                     {"includeHistory", nullptr}, {"selectedHistoryIds", nullptr}};
  auto silent = call("enhance_prompt", args);
  ASSERT_TRUE(silent.ok) << silent.text;
  EXPECT_TRUE(stream_events().empty());
  // The silent command was given a project too, yet it writes no history.
  EXPECT_FALSE(any_history_file());
  auto loud = call("enhance_prompt_stream", args);
  ASSERT_TRUE(loud.ok);
  EXPECT_EQ(silent.value(), loud.value());
  // The single entry comes from the streaming call.
  EXPECT_EQ(history().size(), 1u);
  // The path went out; the body is the same for both.
  auto seen = fake_.requests();
  // In order: the streamed call without a project, the silent call, then the streamed call with
  // one. Index 1 is therefore the silent request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Json::parse(seen[1].body)["path"], "src/a.rs");
  EXPECT_EQ(seen[1].authorization, "Bearer tok-9");
}

TEST_F(EnhanceCommands, SettingsMissingAndAFailingEventSink) {
  // Dropping the address while keeping the token makes building the enhancer fail, which rejects
  // the command itself instead of giving an answer with success false.
  write_settings(Json{{"ostrel_token", "t"}});
  auto none = call("enhance_prompt_stream", {{"prompt", "p"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "初始化增强器失败: 未配置 Ostrel base_url");
  EXPECT_FALSE(call("enhance_prompt", {{"prompt", "p"}}).ok);
  EXPECT_TRUE(stream_events().empty());
  // Both commands gave up before sending anything.
  EXPECT_TRUE(fake_.requests().empty());
  // The settings are still broken here, yet the error names the argument: arguments are checked
  // before the enhancer is built.
  auto no_prompt = call("enhance_prompt_stream", Json::object());
  EXPECT_EQ(no_prompt.text,
            "invalid args `prompt` for command `enhance_prompt_stream`: command enhance_prompt_stream missing required key prompt");

  // Events that cannot be delivered change nothing of the answer.
  write_settings(Json{{"ostrel_base_url", fake_.base_url()}, {"ostrel_token", "tok-9"}});
  // From here on the fake shell refuses to deliver events. The stream must still be read to its
  // end and the result recorded.
  app_.emit_error = "window gone";
  auto answer = call("enhance_prompt_stream", {{"prompt", "p"}, {"projectRootPath", project()}});
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value()["success"]);
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(EnhanceCommands, StallBeforeTheHeadFailsAndOneWhileStreamingIsReadAsFarAsItCame) {
  // The fake goes quiet for 3 s against a limit of 400 ms, so the limit ends the wait first.
  fake_.set_script({.stall = 3s});
  // The functions behind the commands are called directly, as this is how the short limit gets in.
  const auto enhancer = quick_enhancer(400ms);
  auto events = [&] { return stream_events(); };

  // No head within the limit: the command fails and nothing is reported.
  auto head = enhance_streaming(enhancer, {.prompt = "[[stall-head]]"}, app_);
  // A failure before the response head comes back as the function's error, whereas one after it
  // becomes events and an answer.
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "增强失败: timeout: request timed out after 400 ms");
  EXPECT_TRUE(events().empty());

  // The tag opened, then silence: the read failure, then no enhanced prompt.
  auto mid = enhance_streaming(enhancer, {.prompt = "[[stall-mid]]", .project_root_path = project()}, app_);
  ASSERT_TRUE(mid) << mid.error();
  EXPECT_FALSE((*mid)["success"]);
  auto seen = events();
  // Two errors in a row: a read failure does not end the work, since extraction is still tried on
  // what arrived and reports its own failure.
  EXPECT_EQ(types(seen), (std::vector<std::string>{"chunk", "error", "error"}));
  EXPECT_EQ(seen[1]["error"], "读取流式响应失败: timeout: request timed out after 400 ms");
  EXPECT_EQ(seen[2]["error"], "未能从响应中提取增强结果");
  EXPECT_TRUE(history().empty());

  // The whole prompt arrived before the silence: the read failure, then the completion; the
  // unfinished last line is dropped.
  app_.events.clear();
  // Success depends on whether the received text holds a complete tag pair, not on how the
  // connection ended, so this stream reports a read error and then completes.
  auto late = enhance_streaming(enhancer, {.prompt = "[[stall-late]]", .project_root_path = project()}, app_);
  ASSERT_TRUE(late) << late.error();
  EXPECT_TRUE((*late)["success"]);
  EXPECT_EQ((*late)["enhanced_prompt"], "已完整");
  seen = events();
  EXPECT_EQ(types(seen), (std::vector<std::string>{"chunk", "chunk", "error", "complete"}));
  EXPECT_EQ(seen[3]["accumulated_text"], "<augment-enhanced-prompt>已完整</augment-enhanced-prompt>");
  // The single entry is from this call; the earlier stalls recorded nothing.
  EXPECT_EQ(history().size(), 1u);

  // The silent command reads the same answer to its end.
  app_.events.clear();
  // The read failure does not show here, for the silent command has no events to report it with.
  auto silent = enhance_silently(enhancer, {.prompt = "[[stall-late]]"});
  ASSERT_TRUE(silent);
  EXPECT_EQ((*silent)["enhanced_prompt"], "已完整");
  EXPECT_TRUE(events().empty());
}

TEST_F(EnhanceCommands, HistoryCommands) {
  // The surrounding spaces must not lead to a second history file; the entries added below under
  // the plain path join this one.
  const std::string spelled = " " + project() + " ";  // one file for both spellings
  auto id = call("add_chat_history", {{"projectRootPath", spelled}, {"userInput", "u1"}, {"aiResponse", "a1"}});
  ASSERT_TRUE(id.ok) << id.text;
  // 21 more entries make 22. Twenty are kept, so u1 and u2 fall out and the oldest left is u3.
  for (int i = 2; i <= 22; ++i)
    ASSERT_TRUE(call("add_chat_history", {{"projectRootPath", project()}, {"userInput", "u" + std::to_string(i)},
                                          {"aiResponse", "a"}, {"source", "mine"}})
                    .ok);
  auto all = call("get_chat_history", {{"projectRootPath", project()}});
  ASSERT_TRUE(all.ok);
  ASSERT_EQ(all.value().size(), 20u);  // the default count; the file keeps 20
  EXPECT_EQ(all.value()[0]["user_input"], "u3");
  EXPECT_EQ(all.value()[19]["source"], "mine");
  // A count picks the newest entries but returns them oldest first: u21, then u22.
  auto two = call("get_chat_history", {{"projectRootPath", project()}, {"count", 2}}).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["user_input"], "u22");
  // Zero means none; it is not taken for a missing count.
  EXPECT_EQ(call("get_chat_history", {{"projectRootPath", project()}, {"count", 0}}).value(), Json::array());
  // Members as in the file, in its order.
  std::vector<std::string> keys;
  // Pinning the number of members makes an addition to the stored entry show up here.
  for (const auto& [k, v] : two[0].items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 5u);

  // With no source given the entry is marked popup.
  auto fresh = call("add_chat_history", {{"projectRootPath", "/elsewhere"}, {"userInput", "x"}, {"aiResponse", "y"}});
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(core::load_chat_history(core::chat_history_new("/elsewhere")).entries.back().source, "popup");

  // Clearing leaves the file in place with no entries and an update time, instead of deleting it.
  auto cleared = call("clear_chat_history", {{"projectRootPath", project()}});
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.text, "null");
  auto file = core::load_chat_history(core::chat_history_new(project()));
  EXPECT_TRUE(file.entries.empty());
  EXPECT_TRUE(file.last_updated.has_value());
  EXPECT_EQ(file.project_path, project());  // clearing writes the spelling of its own call
}

TEST_F(EnhanceCommands, HistoryWriteFailuresAreNamed) {
  // The history folder cannot be made: a file stands where it should be.
  stdfs::create_directories(root_ / "home" / ".tervane");
  // A regular file at the folder's path makes creating the folder fail whatever the user's
  // permissions are.
  std::ofstream(root_ / "home" / ".tervane" / "chat_history") << "in the way";
  auto add = call("add_chat_history", {{"projectRootPath", project()}, {"userInput", "u"}, {"aiResponse", "a"}});
  EXPECT_FALSE(add.ok);
  EXPECT_TRUE(add.text.starts_with("添加历史记录失败: ")) << add.text;
  auto clear = call("clear_chat_history", {{"projectRootPath", project()}});
  EXPECT_FALSE(clear.ok);
  EXPECT_TRUE(clear.text.starts_with("清空历史失败: ")) << clear.text;
  // An enhancement still succeeds when it cannot be recorded.
  auto answer = call("enhance_prompt_stream", {{"prompt", "p"}, {"projectRootPath", project()}});
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value()["success"]);
}

}  // namespace
}  // namespace tv::app::enhance
