// The documentation-service settings commands through the page's command table, against the
// loopback fake of the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/context7/fake_context7.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/window/call.hpp"
#include "pendra/features/context7/context7.hpp"
#include "shell/fake.hpp"
#include "utils/http/http.hpp"

namespace tv::pendra::context7 {
namespace {

namespace stdfs = std::filesystem;
using json::Json;

// Each test gets its own app, state, command table, fake service and folder tree. Commands go
// through the dispatcher with JSON arguments, and what they did is then checked from three sides:
// the answer, the requests the fake recorded, and the settings file on disk.
struct Context7Commands : ::testing::Test {
  stdfs::path root;
  shell::FakeApp app;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  app::CommandRegistry reg = app::make_command_table();
  fakes::FakeContext7 fake{std::chrono::milliseconds(3000)};

  void SetUp() override {
    static const stdfs::path base = stdfs::temp_directory_path();
    // Process id plus test name keeps parallel runs and neighbouring tests out of each other's
    // settings.
    root = base / ("tv-context7-cmd-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    for (const char* d : {"home", "config", "data"}) stdfs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv(mcp::context7::kBaseUrlEnv, fake.base_url().c_str(), 1);
    ::setenv(mcp::context7::kDocsTimeoutEnv, "400", 1);
    // The state is shared with the fixture and handed to the app before any command is called.
    app.state().manage(state);
    serve_context7_commands(reg);
  }
  void TearDown() override {
    ::unsetenv(mcp::context7::kBaseUrlEnv);
    ::unsetenv(mcp::context7::kDocsTimeoutEnv);
    // One test has already stopped the fake by the time this runs, so stop() has to accept a
    // second call.
    fake.stop();
    stdfs::remove_all(root);
  }

  // The text is the JSON answer when the flag is true and the error message when it is false.
  std::pair<bool, std::string> call(const std::string& name, Json args) {
    auto a = testing::call_command(reg, app, name, std::move(args));
    return {a.ok, a.text};
  }
  // For commands that must succeed. It uses EXPECT because ASSERT cannot return from a function
  // with a result; unparsable text gives a null Json and the test goes on.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto [good, text] = call(name, std::move(args));
    EXPECT_TRUE(good) << name << ": " << text;
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
  }
  // The topic is passed as an explicit null, which must be accepted like a missing one.
  Json test(const char* library) { return ok("test_context7_connection", {{"library", library}, {"topic", nullptr}}); }
  // Reads the raw file rather than asking a command, so the test sees what was really written. A
  // missing file gives an empty string.
  std::string config_text() const {
    std::ifstream in(root / "config" / "tervane" / "config.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Context7Commands, KeyIsStoredTrimmedSentAsBearerAndABlankKeyClearsIt) {
  EXPECT_EQ(ok("get_context7_config"), (Json{{"api_key", nullptr}}));
  EXPECT_EQ(ok("save_context7_config", {{"apiKey", "  ctx7-secret-key \t"}}), Json(nullptr));
  EXPECT_EQ(ok("get_context7_config"), (Json{{"api_key", "ctx7-secret-key"}}));
  // The file holds the key, but never in the clear.
  const std::string saved = config_text();
  // Finding the member name first shows that the file was written; otherwise the next check would
  // also pass on an empty file.
  EXPECT_NE(saved.find("context7_api_key"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("ctx7-secret-key"), std::string::npos) << saved;
  test("acme/ok");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests().back().authorization, "Bearer ctx7-secret-key");

  // U+3000 is the ideographic space, so blankness is not judged by ASCII spaces alone. The blank
  // key reads back as null, and the next request carries no Authorization header at all.
  EXPECT_EQ(ok("save_context7_config", {{"apiKey", " \u3000 "}}), Json(nullptr));
  EXPECT_EQ(ok("get_context7_config"), (Json{{"api_key", nullptr}}));
  test("acme/ok");
  EXPECT_EQ(fake.requests().back().authorization, std::nullopt);
}

TEST_F(Context7Commands, WithoutArgumentsTheTestAsksForSpringCoreFirstPage) {
  // The command succeeds although the lookup fails: the fake does not know this library, and that
  // is reported inside the answer with success false.
  const Json answer = ok("test_context7_connection", Json::object());
  EXPECT_EQ(answer, (Json{{"success", false},
                          {"message", "连接失败: 库 \"spring-projects/spring-framework\" 不存在，请检查库标识符是否正确"},
                          {"preview", nullptr}}));
  ASSERT_EQ(fake.requests().size(), 1u);
  const auto seen = fake.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v2/docs/code/spring-projects/spring-framework?topic=core&page=1");
}

TEST_F(Context7Commands, TopicIsSentFormEncodedAndLibrarySegmentsEncoded) {
  // In the query a space becomes +, & becomes %26 and = becomes %3D, so the topic cannot add a
  // parameter of its own. The slash between the library's two segments stays a path separator.
  ok("test_context7_connection", {{"library", "acme/ok"}, {"topic", "state management&x=1"}});
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests().front().target, "/api/v2/docs/code/acme/ok?topic=state+management%26x%3D1&page=1");
}

TEST_F(Context7Commands, AnswerForEachKindOfReply) {
  const std::string lines = fakes::long_doc_body();
  std::string one_line = "a";
  for (int i = 0; i < 99; ++i) one_line += "文";  // 298 bytes: byte 300 would split the 100th
  struct Case {
    const char* library;
    bool success;
    std::string message;
    std::optional<std::string> preview;
  };
  // The preview limit is 300 bytes. For acme/long, four lines of 72 bytes end at 288 and a fifth
  // would end at 360, so the cut falls on the fourth line feed, which is itself dropped: 4 * 72 -
  // 1 = 287 bytes, then the dots.
  const std::vector<Case> cases = {
      {"acme/ok", true, "连接成功! 已获取 acme/ok 文档", std::string(fakes::kDocBody)},
      {"acme/blank", true, "连接成功! 已获取 acme/blank 文档", "未找到文档内容"},
      {"acme/empty", true, "连接成功! 已获取 acme/empty 文档", "未找到文档内容"},
      {"acme/exact", true, "连接成功! 已获取 acme/exact 文档", fakes::exact_doc_body()},
      {"acme/long", true, "连接成功! 已获取 acme/long 文档", lines.substr(0, 4 * 72 - 1) + "..."},
      {"acme/longline", true, "连接成功! 已获取 acme/longline 文档", one_line + "..."},
      {"acme/unauth", false, "连接失败: API 密钥无效或已过期", std::nullopt},
      {"acme/missing", false, "连接失败: 库 \"acme/missing\" 不存在，请检查库标识符是否正确", std::nullopt},
      {"acme/limited", false, "连接失败: 速率限制已达上限，建议配置 API Key", std::nullopt},
      {"acme/busy", false, "连接失败: Context7 服务器错误: busy", std::nullopt},
      {"acme/teapot", false, "连接失败: 请求失败 (状态码: " + http::status_text(418) + "): short and stout", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json answer = test(c.library);
    EXPECT_EQ(answer["success"], c.success) << c.library;
    EXPECT_EQ(answer["message"], c.message) << c.library;
    // Failures carry a null preview, while a successful but blank document carries the placeholder
    // text.
    EXPECT_EQ(answer["preview"], c.preview ? Json(*c.preview) : Json(nullptr)) << c.library;
  }
  // One request per case, so the rate-limited and server-error replies are not retried.
  EXPECT_EQ(fake.requests().size(), cases.size());
}

TEST_F(Context7Commands, ALibraryThatWouldLeaveTheDocumentationPathIsRefusedUnsent) {
  // A segment of one or two dots is refused wherever it stands: first, in the middle or last.
  for (const char* library : {"acme/..", "../admin", "./x", "a/./b"}) {
    EXPECT_EQ(test(library), (Json{{"success", false}, {"message", std::string("连接失败: 库标识符无效: ") + library}, {"preview", nullptr}}))
        << library;
  }
  // The refusal comes before any network traffic.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Context7Commands, TransportFailuresAreAnswersNotRejections) {
  // test() also expects the command itself to succeed, so a stall has to come back as an ordinary
  // answer. Only the prefix is compared, leaving the transport's own wording free.
  const Json stalled = test("acme/stall");
  EXPECT_EQ(stalled["success"], false);
  EXPECT_TRUE(stalled["message"].get<std::string>().starts_with("连接失败: 请求失败: ")) << stalled;
  EXPECT_TRUE(stalled["preview"].is_null());

  // With the fake stopped, the same library that succeeds elsewhere now fails at the connection.
  fake.stop();
  const Json refused = test("acme/ok");
  EXPECT_EQ(refused["success"], false);
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("连接失败: 请求失败: ")) << refused;
}

TEST_F(Context7Commands, AFailedSaveIsReportedAndTheKeyStaysInMemory) {
  // A file where the settings folder must be: the save cannot write.
  stdfs::remove_all(root / "config");
  // The temporary stream closes at the end of the statement, so the blocking file exists before
  // the command runs.
  std::ofstream(root / "config") << "x";
  auto [good, text] = call("save_context7_config", {{"apiKey", "k2"}});
  EXPECT_FALSE(good);
  EXPECT_TRUE(text.starts_with("保存配置失败: ")) << text;
  // The new key is in memory even though the write failed; the failure does not roll it back.
  EXPECT_EQ(ok("get_context7_config"), (Json{{"api_key", "k2"}}));
}

TEST(Context7Preview, CutsAtTheLastLineFeedOrACharacterBoundary) {
  EXPECT_EQ(preview_of(""), "未找到文档内容");
  EXPECT_EQ(preview_of(" \n\t"), "未找到文档内容");
  // Whitespace matters only for deciding whether the text is blank. Text that is shown keeps its
  // leading and trailing whitespace.
  EXPECT_EQ(preview_of("  kept as it came \n"), "  kept as it came \n");
  EXPECT_EQ(preview_of(std::string(301, 'y')), std::string(300, 'y') + "...");
  // A line feed only after byte 300 does not count.
  EXPECT_EQ(preview_of(std::string(300, 'y') + "\nz"), std::string(300, 'y') + "...");
  // The line feed at index 0 is the last one within the first 300 bytes, so nothing remains before
  // the cut but the dots.
  EXPECT_EQ(preview_of("\n" + std::string(400, 'y')), "...");
  std::string cjk;
  for (int i = 0; i < 101; ++i) cjk += "文";  // 303 bytes
  const std::string cut = preview_of(cjk);
  EXPECT_EQ(cut, cjk.substr(0, 300) + "...");
  // The two ASCII bytes shift the boundary: 2 + 99 * 3 = 299 fits, and the next character would
  // end at byte 302. The cut therefore keeps 297 bytes of the CJK text rather than splitting a
  // character.
  EXPECT_EQ(preview_of("ab" + cjk), "ab" + cjk.substr(0, 297) + "...");
}

}  // namespace
}  // namespace tv::pendra::context7
