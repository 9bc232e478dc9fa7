/*
 * Checks the traffic between a page and the program in both directions, and the naming of the
 * page's downloads. Calls go into a PageChannel as JSON messages and come back through a Reply;
 * the fixture builds that channel on a fake app, window and view, and the tests read the effects
 * off those fakes. Events go into an EventQueue and come out as scripts once the page is ready.
 * Since a script may carry just the tail of a growing text, several queue tests run the scripts
 * through the page's transport under Node and compare what its listener got with what was pushed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

#include "shell/channel.hpp"
#include "shell/ipc_script.hpp"
#include "utils/process/process.hpp"
#include "shell/fake.hpp"

namespace tv::shell {
namespace {

// Width and height differ, so an answer that swapped them would fail the webview_size check.
struct FakeView final : PageView {
  int focused = 0;
  void focus() override { ++focused; }
  PhysicalSize size() override { return {1200, 1600}; }
};

struct Answer {
  bool ok = false;
  std::string text;
};

// A channel over the fake app with the window "main"; the program knows one command, "known".
struct Channel : ::testing::Test {
  FakeApp app;
  std::shared_ptr<FakeWindow> window = app.add_window();
  FakeView view;
  int ready = 0;
  std::vector<std::string> handled;
  // Declared last, because members are built in order and destroyed in reverse: both callbacks
  // capture this and use handled and ready, which must outlive the channel. The permission list
  // leaves out window close, which EnvelopeErrors needs for its refusal, and the false keeps
  // automation commands off.
  PageChannel channel{app, PageChannel::Settings{
                               resolve_permissions({"core:window:allow-hide", "core:event:allow-emit",
                                                    "core:webview:allow-webview-size",
                                                    "core:webview:allow-set-webview-focus", "core:window:allow-show"}),
                               false,
                               [this](App&, CommandCall& call) {
                                 // Returning false tells the channel that the program does not
                                 // know the command; the caller then gets "Command nothing not
                                 // found".
                                 if (call.name != "known") return false;
                                 handled.push_back(call.window_label + " " + call.payload.value.dump());
                                 // Answers with the flag that tells raw bytes from JSON arguments,
                                 // so the reply text is "true" for a raw call and "false"
                                 // otherwise.
                                 call.reply.resolve(call.payload.bytes);
                                 return true;
                               },
                               [this] { ++ready; }}};

  // Sends one message and returns its answer. The reply callback writes to a local variable by
  // reference, so this helper suits calls that are answered before receive returns. Without a
  // window, the view is null as well.
  Answer send(const std::string& message, std::string_view uri = "app://localhost/index.html",
              bool with_window = true) {
    std::optional<Answer> got;
    channel.receive(uri, message, with_window ? window : nullptr, with_window ? &view : nullptr,
                    Reply([&](bool ok, std::string text) { got = Answer{ok, std::move(text)}; }));
    // A call that was never answered fails here and then counts as a refusal with empty text, so
    // the calling test can go on.
    EXPECT_TRUE(got) << message;
    return got.value_or(Answer{});
  }
};

TEST_F(Channel, EnvelopeErrors) {
  // Text that is not JSON and JSON that is not an object are both malformed. An object without cmd
  // is read as a command with an empty name, hence the two spaces in "Command  not found".
  const std::pair<const char*, const char*> cases[] = {
      {"", "malformed call"},
      {"[1,2]", "malformed call"},
      {"\"invoke\"", "malformed call"},
      {R"({"cmd":"known",)", "malformed call"},
      {R"({"cmd":"nothing"})", "Command nothing not found"},
      {R"({"kind":"invoke"})", "Command  not found"},
      {R"({"cmd":"plugin:window|close"})", "plugin:window|close not allowed: the window's permissions do not grant it"},
      {R"({"cmd":"plugin:automation|print","args":{"text":"x"}})",
       "plugin:automation|print not allowed: the window's permissions do not grant it"},
  };
  for (auto [message, error] : cases) {
    auto a = send(message);
    EXPECT_FALSE(a.ok) << message;
    EXPECT_EQ(a.text, error) << message;
  }
  // The cut-off message names the known command, so an empty list also shows that it was refused
  // before the program ran it.
  EXPECT_TRUE(handled.empty());
}

TEST_F(Channel, CallsReachTheProgramWithTheirArgumentsOrBytes) {
  auto a = send(R"({"cmd":"known","args":{"b":1,"a":"中"}})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "false");
  auto raw = send(R"({"cmd":"known","raw":true,"args":{"ignored":1}})");
  EXPECT_EQ(raw.text, "true");
  // Keys come out sorted, so b,a in the message is a,b here. The raw call's args are dropped and
  // its JSON value is an empty object.
  EXPECT_EQ(handled, (std::vector<std::string>{"main {\"a\":\"中\",\"b\":1}", "main {}"}));
  // A call whose window is gone is refused; the page's own announcements still go through.
  EXPECT_EQ(send(R"({"cmd":"known"})", "app://localhost/", false).text, "the window is gone");
  EXPECT_TRUE(send(R"({"kind":"ready"})", "app://localhost/", false).ok);
  EXPECT_TRUE(send(R"({"kind":"console","level":"error","text":"boom"})").ok);
  // Two announcements were accepted, but the console line must not count as the page being ready.
  EXPECT_EQ(ready, 1);
}

TEST_F(Channel, OnlyTheAppOriginIsAnswered) {
  const std::pair<const char*, bool> origins[] = {
      {"app://localhost", true},          {"app://localhost/", true},       {"app://localhost/a/b.html?x", true},
      {"app://localhost.evil/", false},   {"app://localhostx", false},      {"https://localhost/", false},
      {"http://app://localhost/", false}, {"", false},                      {"APP://localhost/", false},
  };
  for (auto [uri, answered] : origins) {
    EXPECT_EQ(is_app_origin(uri), answered) << uri;
    // The fixture's program accepts this command, so a refusal here can come only from the origin.
    auto a = send(R"({"cmd":"known"})", uri);
    EXPECT_EQ(a.ok, answered) << uri;
    if (!answered) EXPECT_EQ(a.text, "calls are answered only for the application's own pages") << uri;
  }
  EXPECT_FALSE(send(R"({"kind":"ready"})", "https://example.org/").ok);
  EXPECT_EQ(ready, 0);
}

TEST_F(Channel, PluginTableAnswersGrantedCommands) {
  // Set first, so that the false below proves hide had an effect.
  window->visible = true;
  EXPECT_TRUE(send(R"({"cmd":"plugin:window|hide"})").ok);
  EXPECT_FALSE(window->visible);
  // Makes the fake's show fail with this text, which must reach the page unchanged as the error.
  window->fail("show", "no display");
  auto shown = send(R"({"cmd":"plugin:window|show"})");
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.text, "no display");

  EXPECT_EQ(send(R"({"cmd":"plugin:webview|webview_size"})").text, R"({"height":1600,"width":1200})");
  EXPECT_TRUE(send(R"({"cmd":"plugin:webview|set_webview_focus"})").ok);
  EXPECT_EQ(view.focused, 1);

  EXPECT_TRUE(send(R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":{"n":1}}})").ok);
  auto nameless = send(R"({"cmd":"plugin:event|emit","args":{"payload":1}})");
  EXPECT_EQ(nameless.text, "invalid args `event` for command `emit`: missing event name");
  // One entry, not two: the nameless emit was refused before it reached the app. This is an ASSERT
  // because the next lines index into the list.
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].first, "e");
  EXPECT_EQ(app.emitted()[0].second, (Json{{"n", 1}}));

  // Every command the window's permissions can grant has a row.
  const auto granted = resolve_permissions(
      {"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit", "core:window:allow-show",
       "core:window:allow-hide", "core:window:allow-close", "core:window:allow-minimize",
       "core:window:allow-set-focus", "core:window:allow-set-always-on-top", "core:webview:allow-set-webview-focus",
       "core:webview:allow-webview-position", "core:webview:allow-webview-size", "shell:allow-open"});
  // The permissions above are written out by hand, so a newly supported one is covered only after
  // it is added there.
  for (const auto& name : granted) EXPECT_TRUE(plugin_table().contains(name)) << name;
}

TEST_F(Channel, AutomationCommandsOnlyWithAutomation) {
  // No permissions and no callbacks, just automation turned on. The command gets past the
  // permission check that stops automation calls on the fixture's channel, and fails later because
  // no such command exists.
  PageChannel automated(app, {{}, true, {}, {}});
  std::optional<Answer> got;
  automated.receive("app://localhost/", R"({"cmd":"plugin:automation|unknown"})", window, &view,
                    Reply([&](bool ok, std::string text) { got = Answer{ok, std::move(text)}; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "plugin:automation|unknown is not built yet");
}

TEST(EventQueue, WaitsForThePageThenDeliversInOrder) {
  EventQueue q;
  EXPECT_EQ(q.push("a", 1), true);   // schedules a flush
  EXPECT_EQ(q.push("b", nullptr), false);  // one is pending
  EXPECT_TRUE(q.take_scripts().empty());   // page not ready: kept
  // The empty take above used up the pending flush, so this push asks for a new one although a and
  // b are still waiting.
  EXPECT_EQ(q.push("c", Json{{"k", "中"}}), true);
  q.set_ready(true);
  auto scripts = q.take_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // All three events share one script, in push order. The guard in front makes the script do
  // nothing on a page that has no transport.
  EXPECT_EQ(scripts[0], R"(window.__PENDRA_IPC__&&window.__PENDRA_IPC__.deliver([["a",1],["b",null],["c",{"k":"中"}]]);)");
  EXPECT_TRUE(q.take_scripts().empty());  // delivered once
  q.set_ready(false);                     // a new load
  // True again, as the last take left no flush pending. The event then stays in the queue because
  // the page is no longer ready.
  EXPECT_EQ(q.push("d", 2), true);
  EXPECT_TRUE(q.take_scripts().empty());
}

TEST(EventQueue, LargeBurstsGoOutInOrderedSlices) {
  EventQueue q;
  q.set_ready(true);
  // Pads that do not extend one another: each event goes whole.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.push("e", Json{{"i", i}, {"pad", std::string(300 * 1024, static_cast<char>('a' + i))}}));
  auto scripts = q.take_scripts();
  // Ten pads of 300 KiB make 3,072,000 bytes, more than the 2,097,152 allowed for one script
  // below, so a single script cannot hold them.
  ASSERT_GT(scripts.size(), 1u);
  int next = 0;
  for (const auto& s : scripts) {
    EXPECT_TRUE(s.starts_with("window.__PENDRA_IPC__&&window.__PENDRA_IPC__.deliver([")) << s.substr(0, 60);
    EXPECT_TRUE(s.ends_with("]);"));
    EXPECT_LT(s.size(), std::size_t(1) << 21);
    // Relies on sorted keys: i comes before pad, so each payload opens with this five-character
    // text and the number starts at offset 5. The counter runs on across scripts, so it checks the
    // order between slices too.
    for (std::size_t at = s.find("{\"i\":"); at != std::string::npos; at = s.find("{\"i\":", at + 1))
      EXPECT_EQ(std::stoi(s.substr(at + 5)), next++);
  }
  EXPECT_EQ(next, 10);
  // The byte 0xff is not valid UTF-8. push returns an optional, and EXPECT_FALSE tests that it is
  // empty; that differs from an optional holding false, which means a flush is already pending.
  EXPECT_FALSE(q.push("bad", std::string("\xff")));  // text that cannot be written is refused
}

// The page's own transport, run under Node on `scripts` in order as the page would run them; the
// listener is installed only after the first script, so the inbox that holds early events is used
// too. Returns every [name, payload] the listener got.
Json delivered_by_the_page(const std::vector<std::string>& scripts) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tv-events-XXXXXX";
  EXPECT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path root = dir;
  std::ofstream(root / "scripts.json") << Json(scripts).dump();
  // The stubs stand in for the browser objects. Indirect eval runs each script in the global
  // scope, as a page would. With no scripts the listener is still installed and the result is an
  // empty array.
  std::ofstream(root / "page.js") << R"JS(
    const fs = require('fs');
    globalThis.window = globalThis;
    globalThis.location = { href: 'app://localhost/' };
    globalThis.addEventListener = () => {};
    globalThis.webkit = { messageHandlers: { pendra: { postMessage: () => Promise.resolve(null) } } };
  )JS" << ipc_script() << R"JS(
    const got = [];
    const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
    const listen = () => window.__PENDRA_IPC__.setEventSink((name, payload) => got.push([name, payload]));
    scripts.forEach((s, i) => { (0, eval)(s); if (i === 0) listen(); });
    if (scripts.length === 0) listen();
    fs.writeFileSync(process.argv[3], JSON.stringify(got));
  )JS";
  auto ran = process::run({"node", {(root / "page.js").string(), (root / "scripts.json").string(), (root / "got.json").string()}});
  Json got;
  // On failure the result stays null, whose size is 0, so a caller that compares sizes fails too
  // unless it sent nothing.
  if (!ran || !ran->success()) ADD_FAILURE() << "node: " << (ran ? ran->err : ran.error());
  else got = Json::parse(std::ifstream(root / "got.json"));
  std::filesystem::remove_all(root);
  return got;
}

// One event to send, and whether the page takes what waits right after it.
struct Sent {
  std::string name;
  Json payload;
  bool take_after = false;
};

// Sends `events` (the page announcing itself after the first `not_ready` of them), takes scripts
// where asked and at the end, and checks that the page's listener got every event as sent.
// Returns the scripts the page was handed.
std::vector<std::string> expect_delivered_as_sent(const std::vector<Sent>& events, std::size_t not_ready) {
  EventQueue q;
  std::vector<std::string> scripts;
  Json sent = Json::array();
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With not_ready at 30, events 0 to 29 wait in the queue before the page is ready; with 0 it
    // is ready from the start. If the list is shorter than not_ready, the call after the loop does
    // it.
    if (i == not_ready) q.set_ready(true);
    // Either bool is fine here; only an empty optional, a refused event, is an error.
    EXPECT_TRUE(q.push(events[i].name, events[i].payload).has_value());
    sent.push_back(Json::array({events[i].name, events[i].payload}));
    if (events[i].take_after)
      for (auto& s : q.take_scripts()) scripts.push_back(std::move(s));
  }
  q.set_ready(true);
  for (auto& s : q.take_scripts()) scripts.push_back(std::move(s));
  const Json got = delivered_by_the_page(scripts);
  EXPECT_EQ(got.size(), sent.size());
  // Compares up to the shorter length, so a lost event still leads to the first place where the
  // two lists differ.
  for (std::size_t i = 0; i < std::min(got.size(), sent.size()); ++i)
    if (got[i] != sent[i]) {
      ADD_FAILURE() << "event " << i << ": got " << got[i].dump().substr(0, 200) << "\nsent " << sent[i].dump().substr(0, 200);
      // Stops at the first difference: later texts build on earlier ones, so one bad join would be
      // reported again for each event after it.
      break;
    }
  return scripts;
}

TEST(EventQueue, AGrowingTextIsSentAsItsTailsAndArrivesWhole) {
  std::vector<Sent> events;
  std::string answer;
  std::size_t whole_bytes = 0;
  // Each event repeats the whole text so far, as a streaming answer does. Progress is taken from
  // the count before the push: 0 for the first event, 18 for the tenth, and 90 from the 46th on.
  const auto chunk = [&](const std::string& piece, bool take_after = false) {
    answer += piece;
    events.push_back({"enhance-stream", Json{{"event_type", "chunk"}, {"chunk", piece}, {"accumulated_text", answer},
                                             {"progress", std::min<int>(2 * static_cast<int>(events.size()), 90)}}, take_after});
  };
  // The pieces mix multi-byte characters with quotes and backslashes, so tails must be cut and
  // escaped correctly. The take after piece 120 makes the next event extend a text that has
  // already left the queue.
  for (int i = 0; i < 400; ++i) chunk(i % 3 ? "增强后的提示词，" : "piece \"quoted\" \\ ", i == 120);  // taken mid-stream
  events.push_back({"other", Json{{"text", answer}}});  // another event between: the next goes whole
  for (int i = 0; i < 50; ++i) chunk("更多");
  answer.clear();  // a text that no longer starts with the one before
  for (int i = 0; i < 50; ++i) chunk("重新开始 ");
  events.push_back({"enhance-stream", Json{{"event_type", "chunk"}}});  // the field missing
  events.push_back({"enhance-stream", 5});                               // no object at all
  for (int i = 0; i < 50; ++i) chunk("再来");
  events.push_back({"enhance-stream", Json{{"event_type", "complete"}, {"accumulated_text", answer},
                                           {"enhanced_prompt", answer}, {"progress", 100}}});
  events.push_back({"enhance-stream", Json{{"event_type", "complete"}, {"accumulated_text", answer}}});  // the same again
  // The cost if each event were sent whole, as the baseline for the size check at the end.
  for (const auto& e : events) whole_bytes += Json::array({e.name, e.payload}).dump().size();

  std::size_t bytes = 0;
  for (const auto& script : expect_delivered_as_sent(events, 30)) bytes += script.size();
  // Whole texts cost bytes that grow with the square of the number of chunks, tails only in
  // proportion to it. The factor of ten fails if tails stop being used, even though delivery would
  // still be correct.
  EXPECT_LT(bytes * 10, whole_bytes) << bytes << " bytes of script for " << whole_bytes << " bytes of events";
}

TEST(EventQueue, LongRunsOfTailsStillGoInSlices) {
  // Events that each add 32 KiB, after one large event of another name. Past 1 MiB of tails the
  // text is sent whole again, and scripts are cut, though never between an event and the one it
  // extends: each still stands alone.
  std::vector<Sent> events{{"before", Json{{"pad", std::string(900 * 1024, 'p')}}}};
  std::string text;
  for (int i = 0; i < 80; ++i) {
    // Neighbouring pieces use different letters, so a lost or misplaced tail changes the text.
    // Eighty pieces of 32 KiB reach 2.5 MiB, well past the 1 MiB at which the whole text is sent
    // again.
    text += std::string(32 * 1024, static_cast<char>('a' + i % 26));
    events.push_back({"grow", Json{{"text", text}, {"i", i}}});
  }
  const auto scripts = expect_delivered_as_sent(events, 0);
  EXPECT_GT(scripts.size(), 1u);
}

TEST(EventQueue, TailsSentWhileThePageTakesScriptsArriveWhole) {
  EventQueue q;
  q.set_ready(true);
  std::atomic<bool> done{false};
  // Written by the sender thread alone and read after join, so it needs no lock; until then the
  // threads share just the queue and the done flag.
  Json sent = Json::array();
  std::thread sender([&] {
    std::string text(2000, 'x');
    for (int i = 0; i < 1500; ++i) {
      // Adds 7 to 10 bytes to a text of at least 2000, so nearly all of each payload repeats the
      // one before.
      text += "第" + std::to_string(i) + "段";
      const Json payload{{"accumulated_text", text}};
      sent.push_back(Json::array({"s", payload}));
      EXPECT_TRUE(q.push("s", payload).has_value());
    }
    done = true;
  });
  std::vector<std::string> scripts;
  // Takes without pausing, so the takes fall at arbitrary points between pushes.
  while (!done)
    for (auto& s : q.take_scripts()) scripts.push_back(std::move(s));
  sender.join();
  // Events pushed between the loop's last take and done being set are still in the queue; without
  // this take they would be missing from the comparison.
  for (auto& s : q.take_scripts()) scripts.push_back(std::move(s));
  const Json got = delivered_by_the_page(scripts);
  ASSERT_EQ(got.size(), sent.size());
  // A plain truth check keeps a failure readable: EXPECT_EQ would print both arrays, each over 3
  // MB.
  EXPECT_TRUE(got == sent);
}

TEST(PageDownloads, OnlyThePagesOwnBlobsAndNeverOverAFile) {
  for (const auto& [uri, lets] : std::vector<std::pair<std::string, bool>>{
           {"blob:app://localhost/5b1c", true},
           {"blob:app://localhost.evil/5b1c", false},
           {"blob:https://example.com/5b1c", false},
           {"app://localhost/index.html", false},
           {"https://example.com/report.json", false},
       })
    EXPECT_EQ(is_page_download(uri), lets) << uri;

  namespace stdfs = std::filesystem;
  const stdfs::path dir = stdfs::temp_directory_path() / ("tv-downloads-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  const std::string report = "sou-speedtest-2025-01-01_00-00-00+00-00.json";
  // A free name is used as it is. The call only picks a path; the file is created by the next
  // statement.
  EXPECT_EQ(download_target(dir, report), dir / report);
  std::ofstream(dir / report) << "kept";
  std::ofstream(dir / "sou-speedtest-2025-01-01_00-00-00+00-00 (2).json") << "kept";
  // The number goes before the extension and counts up from 2 to the first free name: the plain
  // name and (2) are taken, so this gives (3).
  EXPECT_EQ(download_target(dir, report), dir / "sou-speedtest-2025-01-01_00-00-00+00-00 (3).json");
  // Whatever the page names, the file stays in the folder.
  for (const auto& [suggested, saved] : std::vector<std::pair<std::string, std::string>>{
           {"../../etc/passwd", "passwd"}, {"a\\b\\..\\c.txt", "c.txt"}, {"..", "download"}, {"", "download"},
           {".hidden", "hidden"}, {"x\ny.txt", "xy.txt"}})
    EXPECT_EQ(download_target(dir, suggested), dir / saved) << suggested;
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::shell
