/*
 * Checks how a finished answer leaves the program and how the commands around it behave: building
 * answer texts, the placeholder image, the test popup and the reply history. The first tests call
 * AnswerDelivery directly, with an AppState for the launch mode and a sink that records into
 * strings. The others go through the UiEnv dispatcher helpers, where ok yields the value of a
 * command that succeeded and rejected the text of one that did not. TestPopup puts a fake pendra
 * first on PATH and steers it by environment variables, which therefore have to be set before
 * create_test_popup is called.
 */
#include <sys/stat.h>

#include "contract/history/history.hpp"
#include "pendra/features/fixture.hpp"
#include "utils/crypto/crypto.hpp"

namespace tv::ui {
namespace {

using testing::UiEnv;
namespace stdfs = std::filesystem;
using json::Json;

// Records what a delivery would do to the real process. exit_status stays nullopt until an exit is
// asked for, so "no exit" and "exit with 0" remain distinct.
struct Printed {
  std::string out, err;
  std::optional<int> exit_status;
  std::optional<std::string> fail_with;  // the next write fails with this text
};

// The callbacks hold p by reference, so the Printed must outlive the delivery built on this sink.
// Only the first callback, the answer text, can report a failure.
AnswerSink sink_into(Printed& p) {
  return AnswerSink{[&p](std::string_view t) -> std::expected<void, std::string> {
                      // The text is cleared as it is used, so one setting breaks exactly one write
                      // and a retry gets through. A broken write adds nothing to out.
                      if (p.fail_with) {
                        auto e = *p.fail_with;
                        p.fail_with.reset();
                        return std::unexpected(e);
                      }
                      p.out += t;
                      return {};
                    },
                    [&p](std::string_view t) { p.err += t; }, [&p](int s) { p.exit_status = s; }};
}

// Only Cli translates a cancel into the fixed line, a notice on standard error and status 2. It
// accepts two texts and an object whose "cancelled" is the boolean true; the text "true" is an
// ordinary answer. Request and IconPicker print the same forms unchanged as JSON, and Settings
// prints nothing.
TEST(SendMcpResponse, ModesAndCancelForms) {
  using Kind = app::LaunchMode::Kind;
  const Kind cli = Kind::Cli, request = Kind::Request, icon = Kind::IconPicker, settings = Kind::Settings;
  struct Case {
    Kind mode;
    Json value;
    std::string out, err;
    std::optional<int> exit;
  } cases[] = {
      {cli, "CANCELLED", "{\"cancelled\":true}\n", "用户取消操作\n", 2},
      {cli, "用户取消了操作", "{\"cancelled\":true}\n", "用户取消操作\n", 2},
      {cli, {{"cancelled", true}, {"x", 1}}, "{\"cancelled\":true}\n", "用户取消操作\n", 2},
      {cli, {{"cancelled", false}, {"b", 1}, {"a", "中"}}, "{\"a\":\"中\",\"b\":1,\"cancelled\":false}\n", "", std::nullopt},
      {cli, {{"cancelled", "true"}}, "{\"cancelled\":\"true\"}\n", "", std::nullopt},
      {request, "CANCELLED", "\"CANCELLED\"\n", "", std::nullopt},
      {request, {{"user_input", "x"}, {"images", Json::array()}}, "{\"images\":[],\"user_input\":\"x\"}\n", "", std::nullopt},
      {icon, {{"cancelled", true}, {"saved_count", 0}}, "{\"cancelled\":true,\"saved_count\":0}\n", "", std::nullopt},
      {settings, "CANCELLED", "", "", std::nullopt},  // no one-shot mode
      {settings, {{"a", 1}}, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row gets its own recorder, delivery and state, because a second answer within one
    // one-shot run is refused.
    Printed p;
    AnswerDelivery d(sink_into(p));
    app::AppState state(app::LaunchMode{.kind = c.mode});
    auto r = d.send(c.value, state);
    ASSERT_TRUE(r) << r.error();
    // Success carries a JSON null in every mode, also where nothing was printed.
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(p.out, c.out) << c.value.dump();
    EXPECT_EQ(p.err, c.err) << c.value.dump();
    EXPECT_EQ(p.exit_status, c.exit) << c.value.dump();
  }
}

// The order of the sends is the point: {"a":1} fails in the write and does not use up the run's
// single answer, {"a":2} is printed, and {"a":3} is refused. Marking the run as answered before
// the print succeeded would lose the answer for good.
TEST(SendMcpResponse, OneAnswerPerOneShotRun) {
  Printed p;
  AnswerDelivery d(sink_into(p));
  app::AppState state(app::LaunchMode{.kind = app::LaunchMode::Kind::Request, .request_file = "f"});
  p.fail_with = "Broken pipe";
  auto first = d.send(Json{{"a", 1}}, state);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "刷新stdout失败: Broken pipe");
  EXPECT_TRUE(d.send(Json{{"a", 2}}, state));  // a failed print may be retried
  auto again = d.send(Json{{"a", 3}}, state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "响应已发送，不能重复发送");
  EXPECT_EQ(p.out, "{\"a\":2}\n");

  // A cancel whose print fails does not end the process.
  Printed q;
  AnswerDelivery cli(sink_into(q));
  q.fail_with = "Broken pipe";
  app::AppState cli_state(app::LaunchMode{.kind = app::LaunchMode::Kind::Cli});
  EXPECT_FALSE(cli.send("CANCELLED", cli_state));
  // The print comes before the notice and the exit, so when it fails neither of them happens and
  // the window can still report the error.
  EXPECT_EQ(q.exit_status, std::nullopt);
  EXPECT_EQ(q.err, "");
}

// The sender works once: the first send that finds it takes it out of the state. An answer sent
// before it was set is not kept for later, so got ends up with one entry out of three sends, and
// each send still counts as a success.
TEST(SendMcpResponse, SettingsApplicationHandsTheTextToAWaitingSender) {
  Printed p;
  AnswerDelivery d(sink_into(p));
  app::AppState state;
  EXPECT_TRUE(d.send(Json{{"b", 1}, {"a", 2}}, state));  // nobody waits: dropped
  std::vector<std::string> got;
  state.set_response_sender([&](std::string t) { got.push_back(std::move(t)); });
  EXPECT_TRUE(d.send(Json{{"b", 1}, {"a", 2}}, state));
  EXPECT_TRUE(d.send(Json{{"c", 1}}, state));  // the sender was taken out
  EXPECT_EQ(got, std::vector<std::string>{"{\"a\":2,\"b\":1}"});
  EXPECT_EQ(p.out, "");
  EXPECT_FALSE(state.take_response_sender());
}

TEST_F(UiEnv, BuildResponsesThroughTheDispatcher) {
  auto line = ok("build_mcp_send_response", {{"userInput", nullptr}, {"selectedOptions", Json::array()},
                                             {"images", Json::array()}, {"requestId", nullptr}, {"source", "popup"}});
  auto text = line.get<std::string>();
  // The timestamp depends on the clock, so only the text on both sides of it is compared. Keys
  // come out in alphabetical order, which puts the timestamp last within the metadata, right
  // before selected_options.
  EXPECT_TRUE(text.starts_with(R"({"images":[],"metadata":{"request_id":null,"source":"popup","timestamp":")")) << text;
  EXPECT_TRUE(text.ends_with(R"(+00:00"},"selected_options":[],"user_input":null})")) << text;

  // userInput and requestId are left out here instead of being null, and the call still succeeds.
  // The image has no filename, which appears as an explicit null in the answer.
  auto with_image = json::parse(ok("build_mcp_send_response", {{"selectedOptions", {"A"}},
                                                              {"images", {{{"data", "QUJD"}, {"media_type", "image/png"}}}},
                                                              {"source", "popup"}})
                                    .get<std::string>());
  ASSERT_TRUE(with_image);
  EXPECT_EQ((*with_image)["images"][0], Json::parse(R"({"data":"QUJD","filename":null,"media_type":"image/png"})"));

  // An image without media_type fails while the arguments are read, so the text names the argument
  // `images` and the command.
  EXPECT_TRUE(rejected("build_mcp_send_response", {{"selectedOptions", Json::array()}, {"images", {{{"data", "QUJD"}}}}, {"source", "p"}})
                  .starts_with("invalid args `images` for command `build_mcp_send_response`: "));
  EXPECT_EQ(rejected("build_mcp_send_response", {{"selectedOptions", Json::array()}, {"images", Json::array()}}),
            "invalid args `source` for command `build_mcp_send_response`: command build_mcp_send_response missing required key source");

  auto cont = json::parse(ok("build_mcp_continue_response", {{"requestId", "r"}, {"source", "popup_continue"}}).get<std::string>());
  ASSERT_TRUE(cont);
  // The prompt is the same text that an empty reply configuration falls back to, so the two must
  // change together.
  EXPECT_EQ((*cont)["user_input"], "请按照最佳实践继续");
  EXPECT_EQ((*cont)["metadata"]["request_id"], "r");
}

TEST_F(UiEnv, SelectImageFilesAnswersThePlaceholder) {
  auto list = ok("select_image_files");
  ASSERT_EQ(list.size(), 1u);
  auto url = list[0].get<std::string>();
  // The prefix up to and including the comma is 26 characters long, which leaves 304 characters of
  // base64, or 76 full groups of four. Any change to the picture is likely to move this number.
  EXPECT_EQ(url.size(), 330u);
  ASSERT_TRUE(url.starts_with("data:image/svg+xml;base64,"));
  auto svg = crypto::base64_decode(url.substr(26));
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("width=\"100\" height=\"100\""), std::string::npos);
  EXPECT_NE(svg->find("#3373dc"), std::string::npos);
}

// Runs create_test_popup against a copied fake. bin holds the program and record is the folder it
// leaves its traces in.
struct TestPopup : UiEnv {
  stdfs::path bin, record;
  void SetUp() override {
    UiEnv::SetUp();
    bin = root / "bin";
    record = root / "record";
    stdfs::create_directories(bin);
    stdfs::create_directories(record);
    // Needs TV_SOURCE_DIR in the environment, since the fake is taken from the source tree.
    stdfs::copy_file(stdfs::path(std::getenv("TV_SOURCE_DIR")) / "tests/fakes/pendra/pendra", bin / "pendra");
    // bin goes in front so that the fake is found before an installed pendra; the rest of the path
    // stays usable.
    std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("FAKE_PENDRA_DIR", record.c_str(), 1);
  }
  // uiux_reason is left out on purpose: the file written for the program must show it as null.
  Json request(const std::string& id) {
    return {{"id", id}, {"message", "测试"}, {"is_markdown", true}, {"predefined_options", {"A"}}};
  }
  // Counts request files still lying in the temporary folder; each match adds true, that is 1. A
  // result of 0 means they were deleted or never written.
  std::size_t files_in_tmp() {
    std::size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(root / "tmp")) n += e.path().filename().string().starts_with("mcp_request_");
    return n;
  }
};

TEST_F(TestPopup, RunsTheDesktopProgramOnARequestFile) {
  ::setenv("FAKE_PENDRA_MODE", "answer", 1);
  ::setenv("FAKE_PENDRA_ANSWER", "  {\"user_input\":\"hi\"}  ", 1);
  // The blanks around the program's output are trimmed, and the answer comes back as text, not as
  // a parsed object.
  EXPECT_EQ(ok("create_test_popup", {{"request", request("test-1")}}), "{\"user_input\":\"hi\"}");
  EXPECT_EQ(files_in_tmp(), 0u);  // deleted afterwards
  // Guards against a loop that finds no file and so checks nothing.
  bool seen = false;
  for (const auto& e : stdfs::directory_iterator(record)) {
    auto name = e.path().filename().string();
    if (name.starts_with("request-") && name.ends_with(".mode")) {
      std::ifstream in(e.path());
      std::string mode;
      in >> mode;
      // The request may be read and written by its owner only. The fake has to note this while it
      // runs, as the file is gone afterwards.
      EXPECT_EQ(mode, "600");
      seen = true;
    }
    if (name.starts_with("request-") && name.ends_with(".json")) {
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // Indented by two spaces, with the fields in a fixed order instead of the alphabetical one.
      EXPECT_TRUE(text.starts_with("{\n  \"id\": \"test-1\",\n  \"message\": \"测试\",\n  \"predefined_options\": [")) << text;
      EXPECT_NE(text.find("\"uiux_reason\": null"), std::string::npos);
    }
  }
  EXPECT_TRUE(seen);

  ::setenv("FAKE_PENDRA_MODE", "empty", 1);
  // No output counts as a cancel and is reported as a success with this text, not as an error.
  EXPECT_EQ(ok("create_test_popup", {{"request", request("test-2")}}), "用户取消了操作");

  ::setenv("FAKE_PENDRA_MODE", "fail", 1);
  ::setenv("FAKE_PENDRA_STDERR", "窗口打不开", 1);
  // When the program fails, its standard error becomes part of the rejection, so the user sees the
  // reason.
  auto failed = rejected("create_test_popup", {{"request", request("test-3")}});
  EXPECT_TRUE(failed.starts_with("创建测试popup失败: UI进程失败: ")) << failed;
  EXPECT_NE(failed.find("窗口打不开"), std::string::npos) << failed;
}

TEST_F(TestPopup, RefusesBadRequestsBeforeWritingAnything) {
  Json no_markdown = request("ok-id");
  no_markdown.erase("is_markdown");
  EXPECT_EQ(rejected("create_test_popup", {{"request", no_markdown}}), "解析请求参数失败: missing field `is_markdown`");
  // In order: climbing out of the folder, a slash, empty, one character over the limit of 64, a
  // blank with non-ASCII letters, and a dot.
  for (std::string bad : std::vector<std::string>{"../../etc/x", "a/b", "", std::string(65, 'a'), "空格 id", "a.b"}) {
    auto text = rejected("create_test_popup", {{"request", request(bad)}});
    EXPECT_TRUE(text.starts_with("解析请求参数失败: 无效的请求ID")) << text;
  }
  EXPECT_EQ(files_in_tmp(), 0u);
  // The accepted side of the same rule: exactly 64 characters, hyphens and underscores.
  EXPECT_TRUE(valid_request_id(std::string(64, 'Z')));
  EXPECT_TRUE(valid_request_id("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(valid_request_id("a_b"));
}

TEST_F(TestPopup, UnwritableRequestFileStopsBeforeTheProgramStarts) {
  ::setenv("TMPDIR", (root / "no-such-folder").c_str(), 1);
  // The request file is written to TMPDIR, which names a folder that does not exist, so the
  // system's own error text comes through.
  EXPECT_EQ(rejected("create_test_popup", {{"request", request("r2")}}), "创建测试popup失败: No such file or directory");
  EXPECT_TRUE(stdfs::is_empty(record));  // the program never ran
}

TEST_F(TestPopup, MissingDesktopProgram) {
  ::setenv("PATH", (root / "empty").c_str(), 1);
  // PATH now names only a folder without pendra, and the rejection turns into advice for the user.
  auto text = rejected("create_test_popup", {{"request", request("r1")}});
  EXPECT_TRUE(text.starts_with("创建测试popup失败: 找不到pendra UI 命令。请确保：\n1. 已编译项目：")) << text;
}

TEST_F(UiEnv, HistoryCommandsThroughTheDispatcher) {
  // One entry more than the 20 a null count yields, so r0 must be the one missing below.
  for (int i = 0; i < 21; ++i) {
    auto id = ok("add_narv_history", {{"projectRootPath", "C:\\Work\\P"}, {"requestId", "r" + std::to_string(i)},
                                      {"prompt", "p"}, {"userReply", "u"}, {"source", nullptr}});
    EXPECT_TRUE(id.is_string());
  }
  // The path is trimmed, lower-cased and given forward slashes, so this spelling finds the entries
  // stored under C:\Work\P. Entries come oldest first.
  auto all = ok("get_narv_history", {{"projectRootPath", " c:/work/p "}, {"count", nullptr}});
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all[0]["request_id"], "r1");
  EXPECT_EQ(all[19]["request_id"], "r20");
  // A null source is stored as "popup".
  EXPECT_EQ(all[19]["source"], "popup");
  EXPECT_TRUE(all[19]["timestamp"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(ok("get_narv_history", {{"projectRootPath", "c:/work/p"}, {"count", 2}}).size(), 2u);
  EXPECT_TRUE(rejected("get_narv_history", {{"projectRootPath", "p"}, {"count", -1}})
                  .starts_with("invalid args `count` for command `get_narv_history`: "));
  EXPECT_TRUE(rejected("get_narv_history", {{"projectRootPath", "p"}, {"count", 1.5}})
                  .starts_with("invalid args `count` for command `get_narv_history`: "));
  EXPECT_EQ(ok("clear_narv_history", {{"projectRootPath", "C:\\Work\\P"}}), nullptr);
  // A cleared project answers with an empty list, not with an error.
  EXPECT_EQ(ok("get_narv_history", {{"projectRootPath", "C:\\Work\\P"}}), Json::array());
}

}  // namespace
}  // namespace tv::ui
