// The code index's page commands through pendra's dispatcher: JSON arguments as the page sends
// them, HOME and the settings folder in a temp folder, the code-index service faked on loopback.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/ostrel/commands/commands.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/index_status/index_status.hpp"
#include "pendra/features/window/call.hpp"
#include "shell/fake.hpp"
#include "utils/fs/stamp.hpp"
#include "support/log_tail.hpp"

namespace tv::app::inline_commands {
namespace {

namespace stdfs = std::filesystem;
namespace ostrel = mcp::tools::ostrel;
using json::Json;

// A distinctive text, so that a plain substring search of the log, the settings file or an answer
// shows whether the token got there. save_settings() sends it unless a test overrides it.
constexpr const char* kToken = "secret-token-7f3a";

// Binary mode keeps "\r\n" and stray bytes as they are on disk. A file that cannot be opened gives
// an empty string instead of an error, so callers that need the content have to check for it.
std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tests drive the commands through call(), ok() and rejected(), then look at three places for the
// effect: `state` for what is held in memory, the files under `root` for what was stored, and
// log_text() for what was written to the log. Watchers and background runs belong to the process
// and not to the fixture, so TearDown has to bring them to rest before the next test.
struct CodeIndex : ::testing::Test {
  stdfs::path root;
  stdfs::path project;
  shell::FakeApp app;
  // Shared with the app, so a test can change the settings in memory or take a snapshot of them
  // without going through a command.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CommandRegistry reg = make_command_table();
  std::optional<tv::testing::LogTail> log;

  void SetUp() override {
    log.emplace();
    // Read once per process, before TMPDIR is changed below. temp_directory_path() follows TMPDIR,
    // so a second test in the same process would otherwise be sent to the previous test's "tmp"
    // folder, which TearDown has removed.
    static const stdfs::path base = stdfs::temp_directory_path();
    // The process id keeps test processes running side by side apart, the test name the tests
    // within one process.
    root = base / ("tv-code-index-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    for (const char* d : {"home", "config", "data", "tmp", "proj"}) stdfs::create_directories(root / d);
    // Expected answers and record keys are compared with this text, and the commands use the
    // resolved path as the key. Without canonical() a temp folder reached through a link would
    // give two spellings. The folder has to exist by now, because canonical() fails on a missing
    // path.
    project = stdfs::canonical(root / "proj");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // The commands and the tests must share this one state object, or a setting changed here would
    // not be seen by a command and a saved one could not be read back.
    app.state().manage(state);
    serve_inline_commands(reg);
    serve_code_index_commands(reg);
  }
  void TearDown() override {
    // The order matters: watchers stop first so that they start no new run, the runs already going
    // are waited for next, and the tree goes last. A run still going would otherwise write into a
    // folder being deleted. A wait that times out does not fail the test.
    ostrel::watcher::watcher_manager().stop_all_watchers();
    (void)ostrel::wait_background_runs(std::chrono::seconds(20));
    stdfs::remove_all(root);
  }

  // Indexing runs and requests to the fake answer within a second or two; the room is for a
  // loaded machine.
  tv::testing::Answer call(const std::string& name, Json args = Json::object()) {
    return tv::testing::call_command(reg, app, name, std::move(args), std::chrono::seconds(30));
  }
  // For commands that should resolve. A rejection is recorded as a failure with its text, and the
  // test goes on with a null value, since a function that returns a value cannot use ASSERT.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? a.value() : Json();
  }
  // The counterpart of ok(). The text is returned even when the command resolved, so the caller's
  // comparison also shows what came back instead of the expected reason.
  std::string rejected(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " resolved with " << a.text;
    return a.text;
  }

  // Replaces the content of an existing file and creates the folders on the way. The stream is a
  // temporary, so it is closed at the end of the statement and the next command reads the full
  // content.
  void write(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Saved as the page saves them, through the command.
  void save_settings(const std::string& base_url, Json extra = Json::object()) {
    Json args = {{"baseUrl", base_url},
                 {"token", kToken},
                 {"batchSize", 10},
                 {"maxLinesPerBlob", 800},
                 {"textExtensions", {".ts", ".rs", ".md"}},
                 {"excludePatterns", {"node_modules", "dist"}}};
    // Members of `extra` replace the defaults above, so {"maxLinesPerBlob", 2} takes the place of
    // 800. They have to use the same camel-case keys: "max_lines_per_blob" would stand beside the
    // default and be refused as a duplicate field.
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto a = call("save_ostrel_config", {{"args", args}});
    // ASSERT leaves this helper, not the test that called it: the failure is recorded and the test
    // continues.
    ASSERT_TRUE(a.ok) << a.text;
  }
  // Spelled out here instead of asked from the code under test, so a change of the storage place
  // makes the tests fail.
  stdfs::path data_file(const char* name) const { return root / "home" / ".ostrel" / "data" / name; }
  // Gives null when the file is missing or does not parse.
  Json data(const char* name) const {
    auto v = json::parse(read_all(data_file(name)));
    return v ? *v : Json();
  }
  stdfs::path config_file() const { return root / "config" / "tervane" / "config.json"; }
  // What reached the disk, as opposed to state->config.snapshot(), which shows what is held in
  // memory. The two differ after a failed write.
  Json saved_mcp() const {
    auto v = json::parse(read_all(config_file()));
    return v ? (*v)["mcp_config"] : Json();
  }
  std::string log_text() const { return log->all(); }
};

// ---------------------------------------------------------------- settings

TEST_F(CodeIndex, ConfigDefaultsOnAFreshSettingsTree) {
  // The whole answer is compared, so an added, dropped or renamed key fails as well as a changed
  // default. The address and token are null while unset, whereas the proxy's name and password are
  // empty strings. The debounce of 180000 ms is three minutes.
  const Json expected = {
      {"base_url", nullptr},
      {"token", nullptr},
      {"batch_size", 10},
      {"max_lines_per_blob", 800},
      {"text_extensions", {".py", ".js", ".ts", ".jsx", ".tsx", ".java", ".go", ".rs", ".cpp", ".c", ".h", ".hpp", ".cs", ".rb",
                           ".php", ".md", ".txt", ".json", ".yaml", ".yml", ".toml", ".xml", ".html", ".css", ".scss", ".sql",
                           ".sh", ".bash"}},
      {"exclude_patterns", {"node_modules", ".git", "target", "dist"}},
      {"watch_debounce_ms", 180000},
      {"proxy_enabled", false},
      {"proxy_host", "127.0.0.1"},
      {"proxy_port", 7890},
      {"proxy_type", "http"},
      {"proxy_username", ""},
      {"proxy_password", ""},
  };
  EXPECT_EQ(ok("get_ostrel_config"), expected);
  // A list that is present but empty is shown empty, not replaced by the defaults.
  state->config.with([](config::AppConfig& c) { c.mcp_config.ostrel_text_extensions = std::vector<std::string>{}; });
  EXPECT_EQ(ok("get_ostrel_config")["text_extensions"], Json::array());
}

TEST_F(CodeIndex, SaveNormalisesTheAddressAndReadsEveryKeySpelling) {
  struct Case {
    Json args;
    std::string stored;
  };
  // The members this test is not about. They have to be there because a save without them is
  // refused as a missing field.
  const Json rest = {{"batchSize", 5}, {"maxLinesPerBlob", 100}, {"textExtensions", {".rs"}}, {"excludePatterns", Json::array()}};
  auto with = [&](Json a) {
    for (auto& [k, v] : rest.items()) a[k] = v;
    return a;
  };
  const Case cases[] = {
      {with({{"baseUrl", "10.0.0.5:8080/api/"}, {"token", "t"}}), "https://10.0.0.5:8080/api"},
      {with({{"baseUrl", "  https://10.0.0.5:8080//  "}, {"token", "t"}}), "https://10.0.0.5:8080"},
      {with({{"baseUrl", "HTTPS://Index.Example/"}, {"token", "t"}}), "https://Index.Example"},
      {with({{"baseUrl", "Http://h"}, {"token", "t"}}), "http://h"},
      // Every key in its other spelling.
      {{{"base_url", "http://a"}, {"_token", "t"}, {"batch_size", 5}, {"_max_lines_per_blob", 100},
        {"_text_extensions", {".rs"}}, {"_exclude_patterns", Json::array()}, {"watch_debounce_ms", 1},
        {"proxy_enabled", false}, {"proxy_host", "h"}, {"proxy_port", 1}, {"proxy_type", "http"},
        {"proxy_username", "u"}, {"proxy_password", "p"}},
       "http://a"},
      {{{"base_url", "http://a"}, {"token", "t"}, {"batch_size", 5}, {"max_lines_per_blob", 100},
        {"text_extensions", {".rs"}}, {"exclude_patterns", Json::array()}},
       "http://a"},
  };
  // Every stored address is checked twice, in memory and in the file, because the save has to
  // update both.
  for (const auto& c : cases) {
    auto a = call("save_ostrel_config", {{"args", c.args}});
    ASSERT_TRUE(a.ok) << c.args.dump() << ": " << a.text;
    EXPECT_EQ(state->config.snapshot().mcp_config.ostrel_base_url, c.stored) << c.args.dump();
    EXPECT_EQ(saved_mcp()["ostrel_base_url"], c.stored);
  }
  // This line is logged after the scheme is added and before the slash is dropped, hence the "/"
  // at the end. The next one shows the finished address.
  EXPECT_TRUE(log_text().find("BASE_URL 缺少协议，已自动补全为: https://10.0.0.5:8080/api/") != std::string::npos);
  EXPECT_TRUE(log_text().find("规范化后的 BASE_URL: https://10.0.0.5:8080/api") != std::string::npos);
}

TEST_F(CodeIndex, SaveRefusals) {
  // Valid as it stands, so each refusal below comes from the one change made to it.
  const Json full = {{"baseUrl", "http://a"}, {"token", "t"}, {"batchSize", 5}, {"maxLinesPerBlob", 100},
                     {"textExtensions", {".rs"}}, {"excludePatterns", Json::array()}};
  auto without = [&](const char* key) {
    Json a = full;
    a.erase(key);
    return a;
  };
  // Adds or overwrites: "base_url" lands beside the existing "baseUrl" and makes a duplicate,
  // while "baseUrl" replaces the good address with the bad one.
  auto plus = [&](const char* key, Json v) {
    Json a = full;
    a[key] = std::move(v);
    return a;
  };
  // Starts the refusals raised while the arguments are being read. An address that reads well but
  // turns out empty is refused later, without this prefix.
  const std::string prefix = "invalid args `args` for command `save_ostrel_config`: ";
  const std::pair<Json, std::string> cases[] = {
      {plus("base_url", "http://b"), prefix + "duplicate field `base_url`"},
      {plus("_token", "u"), prefix + "duplicate field `token`"},
      {without("baseUrl"), prefix + "missing field `base_url`"},
      {without("maxLinesPerBlob"), prefix + "missing field `max_lines_per_blob`"},
      {plus("proxyPort", 70000), prefix + "invalid value: integer `70000`, expected u16"},
      {Json::array({1}), prefix + "invalid type: integer `1`, expected a string"},
      {"text", prefix + "invalid type: string \"text\", expected struct SaveOstrelConfigArgs"},
      {plus("baseUrl", ""), "base_url 不能为空"},
      {plus("baseUrl", "  \t"), "base_url 不能为空"},
      {plus("baseUrl", "https:///"), "base_url 不能为空"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(rejected("save_ostrel_config", {{"args", args}}), text) << args.dump();
  // Nothing was stored by any of them.
  EXPECT_FALSE(state->config.snapshot().mcp_config.ostrel_base_url);
  // The file did not exist before, so a refusal that came after the write would leave it behind.
  EXPECT_FALSE(stdfs::exists(config_file()));
}

TEST_F(CodeIndex, SaveReplacesTheOptionalMembersAndKeepsTheRest) {
  // Two values held before the save, neither of which is sent by it: the proxy host is a setting
  // the save covers and must go, the automatic indexing flag is not and must stay.
  state->config.with([](config::AppConfig& c) {
    c.mcp_config.ostrel_auto_index_enabled = false;
    c.mcp_config.ostrel_proxy_host = "10.1.1.1";
  });
  // The address is trimmed before it is stored, but the token keeps its blanks, since they could
  // be part of it.
  save_settings(" http://a ", {{"watchDebounceMs", 60000}, {"proxyPassword", "pp-hidden"}, {"token", "  spaced  "}});
  EXPECT_EQ(ok("get_ostrel_config")["watch_debounce_ms"], 60000);
  auto held = state->config.snapshot().mcp_config;
  EXPECT_EQ(held.ostrel_token, "  spaced  ");  // as passed
  EXPECT_FALSE(held.ostrel_proxy_host);        // omitted: removed
  EXPECT_EQ(held.ostrel_auto_index_enabled, false);

  // The helper sends its full default set again, so the token goes back to kToken and the debounce
  // of 60000 is left out.
  save_settings("http://a");  // no debounce this time
  // An omitted debounce must not keep the earlier 60000. The file has no value for it, and the
  // answer on the next line fills in the default.
  EXPECT_TRUE(saved_mcp()["ostrel_watch_debounce_ms"].is_null());
  EXPECT_EQ(ok("get_ostrel_config")["watch_debounce_ms"], 180000);
  EXPECT_EQ(saved_mcp()["ostrel_auto_index_enabled"], false);
  // The page gets the token back in clear, although the checks below show that the file does not
  // hold it that way.
  EXPECT_EQ(ok("get_ostrel_config")["token"], kToken);

  // The secrets are protected in the file and never logged.
  const std::string file = read_all(config_file());
  EXPECT_EQ(file.find(kToken), std::string::npos);
  EXPECT_EQ(log_text().find(kToken), std::string::npos);
  EXPECT_EQ(log_text().find("pp-hidden"), std::string::npos);

  // A failed write keeps the change in memory and says so.
  stdfs::remove(config_file());
  // A folder in the file's place makes the write fail for any user. Removing write permission
  // would not stop a test that runs as root.
  stdfs::create_directories(config_file());
  // Sent by hand because save_settings() asserts that the save succeeds.
  auto text = rejected("save_ostrel_config", {{"args", {{"baseUrl", "http://kept"}, {"token", "t"}, {"batchSize", 1},
                                                        {"maxLinesPerBlob", 1}, {"textExtensions", Json::array()},
                                                        {"excludePatterns", Json::array()}}}});
  EXPECT_TRUE(text.starts_with("保存配置失败: ")) << text;
  EXPECT_EQ(state->config.snapshot().mcp_config.ostrel_base_url, "http://kept");
}

TEST_F(CodeIndex, ConnectionTestTexts) {
  // Two services, so the request counts tell whether the typed address or the saved one was used.
  fakes::FakeOstrel typed;
  fakes::FakeOstrel saved;
  state->config.with([&](config::AppConfig& c) {
    c.mcp_config.ostrel_base_url = saved.base_url();
    c.mcp_config.ostrel_token = "saved-token";
  });
  // Goes through ok() because a failed connection is still an answer: the command resolves with
  // success=false and a message for the page.
  auto test = [&](const std::string& url, const std::string& token) {
    return ok("test_ostrel_connection", {{"args", {{"baseUrl", url}, {"token", token}}}});
  };
  auto result = [](bool success, const std::string& message) { return Json{{"success", success}, {"message", message}}; };

  // What is typed is tested (a trailing "/" dropped); blanks fall back to what is saved.
  EXPECT_EQ(test(typed.base_url() + "/", kToken), result(true, "连接测试成功！API 端点响应正常 (HTTP 200)"));
  // Asserted before back() is used, which needs at least one recorded request.
  ASSERT_EQ(typed.count("/health"), 1u);
  EXPECT_EQ(typed.requests().back().authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(test("  ", " "), result(true, "连接测试成功！API 端点响应正常 (HTTP 200)"));
  ASSERT_EQ(saved.count("/health"), 1u);
  EXPECT_EQ(saved.requests().back().authorization, "Bearer saved-token");

  // No health route, a retrieval endpoint that answers: still a success, after the POST.
  typed.set_script({.health_status = 404});
  // A 404 from the health route does not settle the matter by itself. The test then posts an empty
  // search, and the answer to that decides the result.
  EXPECT_EQ(test(typed.base_url(), kToken), result(true, "连接测试成功！API 端点响应正常 (HTTP 200)"));
  const auto probe = typed.requests().back();
  EXPECT_EQ(probe.path, "/agents/codebase-retrieval");
  // Compared as text, so the order of the keys counts too. The search names no blobs and asks for
  // an output length of 0.
  EXPECT_EQ(probe.body,
            R"({"blobs":{"added_blobs":[],"checkpoint_id":null,"deleted_blobs":[]},"dialog":[],"disable_codebase_retrieval":false,)"
            R"("enable_commit_retrieval":false,"information_request":"test","max_output_length":0})");

  // An error body is cut to 200 bytes at a character boundary: 66 characters of 3 bytes are 198.
  std::string body;
  // 170 characters of 3 bytes make 510 bytes, well over the limit. A cut at exactly 200 would
  // split the 67th character and leave invalid UTF-8 in the message.
  for (int i = 0; i < 170; ++i) body += "错";
  typed.set_script({.health_status = 404, .post_status = 500, .post_body = body});
  EXPECT_EQ(test(typed.base_url(), kToken),
            result(false, "API 端点返回错误状态: 500 Internal Server Error - 响应: " + body.substr(0, 198) + "..."));
  // The health route fails in another way here, and the message still reports the status of the
  // POST, 401, not 503. A body under the limit is shown whole, without the dots.
  typed.set_script({.health_status = 503, .post_status = 401, .post_body = "invalid token"});
  EXPECT_EQ(test(typed.base_url(), kToken), result(false, "API 端点返回错误状态: 401 Unauthorized - 响应: invalid token"));

  // An address with a foreign scheme is refused here and not completed.
  EXPECT_EQ(test("ftp://x", kToken), result(false, "无效的API端点URL格式，必须以 http:// 或 https:// 开头"));
  // With no saved token left, a blank one has nothing to fall back on.
  state->config.with([](config::AppConfig& c) { c.mcp_config.ostrel_token.reset(); });
  EXPECT_EQ(test(typed.base_url(), " \t"), result(false, "认证令牌不能为空"));

  // Nothing listens there any more: the request fails, and the token shows nowhere.
  const std::string gone = typed.base_url();
  // The address was copied beforehand and now points to a port that refuses connections.
  typed.stop();
  auto refused = test(gone, kToken);
  EXPECT_EQ(refused["success"], false);
  // Only the start is fixed, since the rest of the text describes the failure of the connection
  // itself.
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("连接失败: ")) << refused;
  EXPECT_EQ(refused.dump().find(kToken), std::string::npos);

  // The service at saved.base_url() is still up, so the failures from here on come from the proxy
  // settings alone.
  state->config.with([](config::AppConfig& c) {
    c.mcp_config.ostrel_proxy_enabled = true;
    c.mcp_config.ostrel_proxy_type = "socks4";
  });
  EXPECT_EQ(test(saved.base_url(), kToken), result(false, "不支持的代理类型: socks4（仅支持 http/https/socks5）"));
  // A host with a space cannot form a proxy address. Unlike the unsupported type above, which
  // resolves with success=false, this one rejects the command.
  state->config.with([](config::AppConfig& c) {
    c.mcp_config.ostrel_proxy_type = "http";
    c.mcp_config.ostrel_proxy_host = "bad host";
  });
  EXPECT_TRUE(rejected("test_ostrel_connection", {{"args", {{"baseUrl", saved.base_url()}, {"token", kToken}}}})
                  .starts_with("创建代理失败: "));
  EXPECT_EQ(rejected("test_ostrel_connection", {{"args", {{"base_url", "http://a"}}}}),
            "invalid args `args` for command `test_ostrel_connection`: missing field `token`");
  // Checked last so that it covers the log of every attempt above, the failed ones included.
  EXPECT_EQ(log_text().find(kToken), std::string::npos);
}

TEST_F(CodeIndex, LogTail) {
  // Hides the fixture's member of the same name within this test: here `log` is the path of the
  // file that the page shows.
  const stdfs::path log = root / "config" / "tervane" / "log" / "ostrel.log";
  // Missing: an empty list, and the folder is there afterwards.
  EXPECT_EQ(ok("read_ostrel_logs"), Json::array());
  // Reading creates the folder but not the file.
  EXPECT_TRUE(stdfs::is_directory(log.parent_path()));

  struct Case {
    std::string name;
    int lines;
    std::string pad;  // makes lines long, so the tail spans several read blocks
    bool final_break;
  };
  // The long lines add up to more than 450,000 bytes, against some 15,000 for the short ones. With
  // and without a final line break the count must be the same: the break ends the last line and
  // does not begin an empty one.
  const Case cases[] = {{"short, no final break", 1500, "", false},
                        {"short, final break", 1500, "", true},
                        {"long lines", 1500, std::string(300, 'x'), true},
                        {"fewer than kept", 10, "", false}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 1; i <= c.lines; ++i) {
      text += "line " + std::to_string(i) + c.pad;
      if (i == 1400) text += "\xff";  // one stray byte
      // Odd lines end in "\r\n" and even ones in "\n". Both endings have to be gone from the
      // answer, or the comparisons of the first and last line fail.
      if (i < c.lines || c.final_break) text += i % 2 ? "\r\n" : "\n";
    }
    write(log, text);
    auto lines = ok("read_ostrel_logs");
    // The last 1000 lines are kept: of 1500 these are 501 to 1500, so first is 501. With 10 lines
    // nothing is dropped and first is 1.
    const int first = c.lines > 1000 ? c.lines - 999 : 1;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines - first + 1)) << c.name;
    EXPECT_EQ(lines.front(), "line " + std::to_string(first) + c.pad) << c.name;
    EXPECT_EQ(lines.back(), "line " + std::to_string(c.lines) + c.pad) << c.name;
    if (c.lines >= 1400) EXPECT_EQ(lines[1400 - first], "line 1400" + c.pad + "\xEF\xBF\xBD") << c.name;
  }
  stdfs::remove(log);
  // A folder at that path exists but cannot be read as a file, which tells a real read error from
  // a missing log.
  stdfs::create_directories(log);
  EXPECT_TRUE(rejected("read_ostrel_logs").starts_with("读取日志文件失败: "));
}

// ---------------------------------------------------------------- index state and files

TEST_F(CodeIndex, StatusFileStatesAndARebuild) {
  fakes::FakeOstrel service;
  save_settings(service.base_url(), {{"maxLinesPerBlob", 2}});
  write(project / ".gitignore", "ignored/\n");
  write(project / "src/a/b.ts", "export const b = 1;\n");
  write(project / "src/c.ts", "export const c = 2;\n");
  // The settings list ".rs" in lower case; a file with an upper-case extension has to be found all
  // the same.
  write(project / "Main.RS", "fn main() {}\n");
  write(project / "big.md", "1\n2\n3\n4\n5\n");  // three pieces of two lines
  write(project / "notes.txt", "not an extension of the settings\n");
  write(project / "node_modules/x.ts", "excluded\n");
  write(project / "ignored/y.ts", "ignored\n");

  // Never indexed: an idle status under the project key, every file pending.
  auto fresh = ok("get_ostrel_index_status", {{"projectRootPath", project.string() + "/"}});
  // Asked with a trailing "/" and answered without it, so both spellings lead to one record.
  EXPECT_EQ(fresh["project_root"], project.string());
  EXPECT_EQ(fresh["status"], "idle");
  EXPECT_EQ(fresh["progress"], 0);
  EXPECT_EQ(fresh["total_files"], 0);
  // Asking for a status does not create a record.
  EXPECT_EQ(ok("get_all_ostrel_index_status"), (Json{{"projects", Json::object()}}));
  auto files = ok("get_ostrel_project_files_status", {{"projectRootPath", project.string()}});
  EXPECT_EQ(files["project_root"], project.string());
  // A map, because the order in which the folders are walked is not fixed. It also shows what is
  // left out: the text file, the excluded folder and the one named in .gitignore.
  std::map<std::string, std::string> seen;
  for (const auto& f : files["files"]) seen[f["path"]] = f["status"];
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"src/a/b.ts", "pending"}, {"src/c.ts", "pending"}, {"Main.RS", "pending"}, {"big.md", "pending"}}));
  // The root's own files come before those of its folders (depth first, folders after the listing).
  EXPECT_TRUE(files["files"][0]["path"] == "Main.RS" || files["files"][0]["path"] == "big.md") << files;

  auto text = ok("trigger_ostrel_index_update", {{"projectRootPath", project.string()}});
  // Three files of one piece each and the three pieces of big.md make 6.
  EXPECT_EQ(text, "索引更新成功，共 6 个 blobs");
  const std::size_t uploaded = service.uploaded_blobs();
  EXPECT_EQ(uploaded, 6u);
  auto all = ok("get_all_ostrel_index_status");
  ASSERT_TRUE(all["projects"].contains(project.string())) << all;
  EXPECT_EQ(all["projects"][project.string()]["status"], "synced");
  files = ok("get_ostrel_project_files_status", {{"projectRootPath", project.string()}});
  ASSERT_EQ(files["files"].size(), 4u) << files;
  for (const auto& f : files["files"]) EXPECT_EQ(f["status"], "indexed") << f;

  // An edited file, a new one, and a file of three pieces missing one name: pending.
  write(project / "src/c.ts", "export const c = 3;\n");
  write(project / "src/new.ts", "new\n");
  // Edits the recorded names directly, to get a file that is only partly indexed.
  Json names = data("projects.json");
  auto& list = names[project.string()];
  // The name depends on the piece's path and its content. Two lines per piece split the five into
  // "1\n2\n", "3\n4\n" and "5\n", so the third piece holds the last line alone.
  const std::string third = ostrel::blob_name("big.md#chunk3of3", "5\n");
  list.erase(std::remove(list.begin(), list.end(), Json(third)), list.end());
  write(data_file("projects.json"), names.dump());
  // Without this, entries of the earlier listing would survive and could hide a file missing from
  // the new one.
  seen.clear();
  files = ok("get_ostrel_project_files_status", {{"projectRootPath", project.string()}});
  for (const auto& f : files["files"]) seen[f["path"]] = f["status"];
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"src/a/b.ts", "indexed"},
                                                      {"src/c.ts", "pending"},
                                                      {"src/new.ts", "pending"},
                                                      {"Main.RS", "indexed"},
                                                      {"big.md", "pending"}}));

  // A rebuild forgets what was recorded, so everything is uploaded again.
  EXPECT_EQ(ok("trigger_ostrel_index_rebuild", {{"projectRootPath", project.string()}}), "索引更新成功，共 7 个 blobs");
  // Four files of one piece, new.ts among them, and the three pieces of big.md make 7. The service
  // counts on from before, so a rebuild that skipped the unchanged files would fall short of this
  // sum.
  EXPECT_EQ(service.uploaded_blobs(), uploaded + 7);

  // The listing gives the plain reason, while the update below puts its own prefix before it.
  EXPECT_EQ(rejected("get_ostrel_project_files_status", {{"projectRootPath", (root / "nope").string()}}),
            "项目根目录不存在: " + (root / "nope").string());
  EXPECT_TRUE(rejected("trigger_ostrel_index_update", {{"projectRootPath", (root / "nope").string()}})
                  .starts_with("索引更新失败: "));
}

TEST_F(CodeIndex, FileStatesFollowTheExtensionRules) {
  write(project / "Main.RS", "x\n");
  write(project / "lib.rs", "x\n");
  auto listed = [&] {
    std::set<std::string> out;
    // Held in a variable because a range-for over a member of a temporary would outlive the object
    // it belongs to.
    const Json answer = ok("get_ostrel_project_files_status", {{"projectRootPath", project.string()}});
    for (const auto& f : answer["files"]) out.insert(f["path"].get<std::string>());
    return out;
  };
  // Listing compares local files with local records, so the address needs no service behind it.
  save_settings("http://127.0.0.1:9", {{"textExtensions", {".rs"}}});
  EXPECT_EQ(listed(), (std::set<std::string>{"Main.RS", "lib.rs"}));
  // The file's extension is lowered before the comparison but the setting is not, so ".RS" matches
  // neither file, not even Main.RS.
  save_settings("http://127.0.0.1:9", {{"textExtensions", {".RS"}}});
  EXPECT_EQ(listed(), std::set<std::string>{});
  // An empty list selects no files; it does not bring back the default extensions.
  save_settings("http://127.0.0.1:9", {{"textExtensions", Json::array()}});
  EXPECT_EQ(listed(), std::set<std::string>{});
  // Settings that do not read reject the call with their reason.
  write(config_file(), "{");
  // The settings in memory are still good at this point. The rejection shows that the command
  // reads the file.
  EXPECT_TRUE(rejected("get_ostrel_project_files_status", {{"projectRootPath", project.string()}})
                  .starts_with("读取配置文件失败: "));
}

TEST_F(CodeIndex, AKilledRunReadsAsFailed) {
  // The record as a killed run leaves it: marked as indexing, with nobody holding the project's
  // lock.
  ostrel::ProjectsIndexStatus all;
  auto s = ostrel::fresh_status(project.string());
  s.status = ostrel::IndexStatus::Indexing;
  all.projects[project.string()] = s;
  ASSERT_TRUE(ostrel::save_projects_status(all));
  // Both ways of asking have to give the same verdict, one from the full list and one for the
  // single project.
  for (const auto& v : {ok("get_all_ostrel_index_status")["projects"][project.string()],
                        ok("get_ostrel_index_status", {{"projectRootPath", project.string()}})}) {
    EXPECT_EQ(v["status"], "failed") << v;
    EXPECT_EQ(v["last_error"], "索引进程已中断");
  }
}

// The list is built once per read of the status file and reused while the file stays the same
// (the page polls it every few seconds); it must still follow every change of the file, and a run
// that dies while the file stays as it was.
TEST_F(CodeIndex, TheStatusListFollowsTheFileAndTheRunLocks) {
  const std::string other = (root / "other").string();
  // Writes one finished project and one that is marked as running. Only the finished one's total
  // varies, which makes it easy to tell the versions of the file apart.
  auto save = [&](std::uint64_t total) {
    ostrel::ProjectsIndexStatus all;
    auto done = ostrel::fresh_status(other);
    done.status = ostrel::IndexStatus::Synced;
    done.total_files = total;
    all.projects[other] = done;
    auto running = ostrel::fresh_status(project.string());
    running.status = ostrel::IndexStatus::Indexing;
    all.projects[project.string()] = running;
    ASSERT_TRUE(ostrel::save_projects_status(all));
  };
  std::optional<fs::FileLock> held;
  // Holding the project's lock stands in for a live run. Whether "indexing" is believed depends on
  // this lock and not on the file.
  held.emplace(*fs::FileLock::acquire(*ostrel::project_lock_path(project.string())));
  save(3);
  // Only a stamp older than the file system's clock step is trusted to stand for the content.
  std::this_thread::sleep_for(std::chrono::milliseconds(fs::kStampSettleNs / 1'000'000 + 100));
  const Json first = ok("get_all_ostrel_index_status");
  EXPECT_EQ(first["projects"][project.string()]["status"], "indexing");
  EXPECT_EQ(first["projects"][other]["total_files"], 3);
  // A repeated read with nothing changed has to give the same answer.
  EXPECT_EQ(ok("get_all_ostrel_index_status"), first);
  EXPECT_EQ(ostrel::projects_status_snapshot(), ostrel::projects_status_snapshot()) << "the settled file is read once";

  // The run dies; the file still says it is going.
  held.reset();
  const Json after = ok("get_all_ostrel_index_status");
  EXPECT_EQ(after["projects"][project.string()]["status"], "failed");
  EXPECT_EQ(after["projects"][project.string()]["last_error"], "索引进程已中断");
  EXPECT_EQ(after["projects"][other], first["projects"][other]);
  // "failed" is worked out for the answer and not written back, which is why taking the lock again
  // below is enough to bring back the first answer.
  EXPECT_EQ(data("projects_status.json")["projects"][project.string()]["status"], "indexing");

  // A new run holds the lock again: it is going once more.
  held.emplace(*fs::FileLock::acquire(*ostrel::project_lock_path(project.string())));
  EXPECT_EQ(ok("get_all_ostrel_index_status"), first);

  // A run's write, read at once; then an edit in place of the same size.
  save(4);
  // Read without waiting for the stamp to settle, so that a list kept from the earlier read would
  // show up as 3.
  EXPECT_EQ(ok("get_all_ostrel_index_status")["projects"][other]["total_files"], 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(fs::kStampSettleNs / 1'000'000 + 100));
  EXPECT_EQ(ok("get_all_ostrel_index_status")["projects"][other]["total_files"], 4);
  std::string text = read_all(data_file("projects_status.json"));
  // The digit is the 16th character of this text, so it sits at offset 15 from the match. The
  // running project's total is 0, so the match can only be the finished one.
  const auto at = text.find("\"total_files\": 4");
  ASSERT_NE(at, std::string::npos) << text;
  // One digit replaces another, so the file's size gives no hint of the change.
  text[at + 15] = '5';
  { std::ofstream(data_file("projects_status.json"), std::ios::binary | std::ios::trunc) << text; }
  EXPECT_EQ(ok("get_all_ostrel_index_status")["projects"][other]["total_files"], 5);
}

TEST_F(CodeIndex, NestedRepositoriesAndFolders) {
  // Three folders hold a .git folder and count as repositories: app, B and a. The hidden folder,
  // node_modules and dist are there to be left out of the plain folders.
  for (const char* d : {".vscode", "node_modules", "app/.git", "docs", "B/.git", "a/.git", "dist"}) stdfs::create_directories(project / d);
  write(project / "lib/.git", "gitdir: elsewhere\n");  // a .git file is no repository here
  write(project / "README.md", "x");
  stdfs::create_directory_symlink(project / "docs", project / "linked");
  // An old record of a nested repository that is idle again: its files are not counted.
  ostrel::ProjectsIndexStatus all;
  // Idle with 5 files and, below, synced with 7: file_count follows the status and gives 0 and 7,
  // while the idle record itself still shows its 5.
  auto app_status = ostrel::fresh_status((project / "app").string());
  app_status.total_files = 5;
  all.projects[(project / "app").string()] = app_status;
  auto b_status = ostrel::fresh_status((project / "B").string());
  b_status.status = ostrel::IndexStatus::Synced;
  b_status.total_files = 7;
  all.projects[(project / "B").string()] = b_status;
  ASSERT_TRUE(ostrel::save_projects_status(all));

  auto v = ok("get_ostrel_project_with_nested", {{"projectRootPath", project.string()}});
  EXPECT_EQ(v["root_status"]["project_root"], project.string());
  std::vector<std::string> nested;
  for (const auto& n : v["nested_projects"]) nested.push_back(n["relative_path"]);
  // Sorted by byte value: capitals come before small letters, so "B" precedes "a", and "a"
  // precedes the longer "app".
  EXPECT_EQ(nested, (std::vector<std::string>{"B", "a", "app"}));
  const auto& b = v["nested_projects"][0];
  EXPECT_EQ(b["absolute_path"], (project / "B").string());
  EXPECT_EQ(b["is_git_repo"], true);
  EXPECT_EQ(b["index_status"]["status"], "synced");
  EXPECT_EQ(b["file_count"], 7);
  EXPECT_EQ(v["nested_projects"][2]["index_status"]["total_files"], 5);
  EXPECT_EQ(v["nested_projects"][2]["file_count"], 0);
  // "lib" stays a plain folder because its .git is a file, and "linked" is listed because a link
  // to a folder counts as one. Repositories are not repeated here.
  EXPECT_EQ(v["regular_directories"], (Json{"docs", "lib", "linked"}));

  // An empty saved list excludes nothing by pattern; hidden folders still stay out.
  save_settings("http://127.0.0.1:9", {{"excludePatterns", Json::array()}});
  v = ok("get_ostrel_project_with_nested", {{"projectRootPath", project.string()}});
  EXPECT_EQ(v["regular_directories"], (Json{"dist", "docs", "lib", "linked", "node_modules"}));

  // A file given as the root gets the same answer as a path that does not exist.
  write(root / "file.txt", "x");
  for (const auto& p : {(root / "file.txt").string(), (root / "missing").string()})
    EXPECT_EQ(rejected("get_ostrel_project_with_nested", {{"projectRootPath", p}}), "项目根目录不存在: " + p);
}

TEST_F(CodeIndex, DirectoryCheck) {
  stdfs::create_directories(root / "d");
  stdfs::create_directory_symlink(root / "d", root / "l");
  write(root / "f", "x");
  // Links are followed, so "l" counts as the folder it points to. A file or a missing path is
  // answered with false and is not an error.
  const std::pair<stdfs::path, bool> cases[] = {{root / "d", true}, {root / "l", true}, {root / "f", false}, {root / "missing", false}};
  for (const auto& [p, expected] : cases) EXPECT_EQ(ok("check_directory_exists", {{"directoryPath", p.string()}}), expected) << p;
}

// ---------------------------------------------------------------- maintenance

TEST_F(CodeIndex, RemoveForgetsOneProjectAndStopsItsWatch) {
  auto& watches = ostrel::watcher::watcher_manager();
  // The debounce of 60 seconds is far longer than the test takes, so the watch stays in place
  // without starting a run of its own.
  ASSERT_TRUE(watches.start_watching(ostrel::OstrelConfig{}, project.string(), 60000));
  ASSERT_TRUE(watches.is_watching(project.string()));
  const std::string other = "/srv/other";
  const std::string gone = (root / "deleted-project").string();  // recorded, folder since removed
  // Recorded by hand in both state files, because two of the three projects have no folder that
  // could be indexed.
  write(data_file("projects.json"), Json{{project.string(), {"n1"}}, {other, {"n2"}}, {gone, {"n3"}}}.dump());
  ostrel::ProjectsIndexStatus all;
  for (const auto& k : {project.string(), other, gone}) all.projects[k] = ostrel::fresh_status(k);
  ASSERT_TRUE(ostrel::save_projects_status(all));

  // Given with a trailing "/" and a "." step: the key is resolved before matching.
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", project.string() + "/./"}}),
            "已清理项目索引记录: " + project.string());
  EXPECT_EQ(data("projects.json"), (Json{{other, {"n2"}}, {gone, {"n3"}}}));
  EXPECT_FALSE(data("projects_status.json")["projects"].contains(project.string()));
  EXPECT_TRUE(data("projects_status.json")["projects"].contains(other));
  EXPECT_FALSE(watches.is_watching(project.string()));
  // A deleted folder cannot be resolved on disk, yet its record has to be removable, or it would
  // stay in the list.
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", gone}}), "已清理项目索引记录: " + gone);
  EXPECT_EQ(data("projects.json"), (Json{{other, {"n2"}}}));

  // Not recorded anywhere: both misses are logged and nothing is written.
  const auto before = stdfs::last_write_time(data_file("projects.json"));
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", "/srv/never"}}), "项目索引记录可能已不存在: /srv/never");
  // An unchanged write time shows that the file was not rewritten with the same content.
  EXPECT_EQ(stdfs::last_write_time(data_file("projects.json")), before);
  const std::string log = log_text();
  // The last line reports true for both files although no project matched: it says that each file
  // was dealt with, not that something was removed from it.
  for (const char* line : {"[purge_project_index_records] 开始清理项目索引记录",
                           "[purge_project_index_records] 原始路径: /srv/never",
                           "[purge_project_index_records] ✗ 在 projects.json 中未找到匹配的项目，规范化路径: /srv/never",
                           "[purge_project_index_records] ✗ 在 projects_status.json 中未找到匹配的项目，规范化路径: /srv/never",
                           "[purge_project_index_records] 未能从任何文件中删除项目，可能路径不匹配",
                           "[purge_project_index_records] 清理完成: projects.json=true, status.json=true"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Both files missing: the same answer.
  stdfs::remove(data_file("projects.json"));
  stdfs::remove(data_file("projects_status.json"));
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", other}}), "项目索引记录可能已不存在: " + other);
  EXPECT_NE(log_text().find("[purge_project_index_records] projects.json 文件不存在: "), std::string::npos);
}

TEST_F(CodeIndex, ARemovalDuringARunStands) {
  // The delay and the batch size of 1 turn 15 small files into 15 slow requests, so the run is
  // still going when the removal arrives.
  fakes::FakeOstrel service({.delay = std::chrono::milliseconds(200)});
  save_settings(service.base_url(), {{"batchSize", 1}});
  for (int i = 0; i < 15; ++i) write(project / ("f" + std::to_string(i) + ".rs"), "fn f" + std::to_string(i) + "() {}\n");
  // Called directly on a second thread, because the removal has to be sent while this call is
  // still waiting. If an assertion below ends the test early, the future's destructor waits for
  // the run before the service it talks to is destroyed.
  auto run = std::async(std::launch::async, [&] { return ostrel::commands::trigger_ostrel_index_update(project.string()); });
  // Wait until the run is uploading, one piece per request.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The limit of 10 seconds keeps a run that never uploads from hanging the test; the assertion
  // after the loop then reports it.
  while (service.count("/batch-upload") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(service.count("/batch-upload"), 0u);
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", project.string()}}), "已清理项目索引记录: " + project.string());

  // The run has to notice by its end that its record is gone. Saving its result would bring back a
  // project that the user has just removed.
  const auto result = run.get();
  ASSERT_FALSE(result) << *result;
  EXPECT_EQ(result.error(), "索引更新失败: 项目索引记录已在索引期间被删除，本次结果未保存");
  EXPECT_EQ(ok("get_all_ostrel_index_status"), (Json{{"projects", Json::object()}}));
  EXPECT_FALSE(data("projects.json").contains(project.string())) << data("projects.json");

  // The next run indexes the project afresh.
  service.set_script({});
  EXPECT_EQ(ok("trigger_ostrel_index_update", {{"projectRootPath", project.string()}}), "索引更新成功，共 15 个 blobs");
  EXPECT_EQ(ok("get_all_ostrel_index_status")["projects"][project.string()]["status"], "synced");
}

TEST_F(CodeIndex, StateThatCannotBeStoredFailsTheRunWithItsReason) {
  fakes::FakeOstrel service;
  // The settings live under XDG_CONFIG_HOME and the index state under ~/.ostrel, so spoiling the
  // second leaves the first readable.
  save_settings(service.base_url());
  write(project / "a.rs", "fn a() {}\n");
  const stdfs::path ostrel_dir = root / "home" / ".ostrel";
  // Each case puts one obstacle in the way and names the step that meets it. With "data" as a file
  // the lock is still obtained and the status write fails; with the dangling link the run fails
  // earlier, at the lock.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* reason;
  } cases[] = {
      {"data is a file", [&] { write(ostrel_dir / "data", "x"); }, "写入 projects_status.json 失败: "},
      {"~/.ostrel is a dangling link", [&] { stdfs::create_directory_symlink(root / "nowhere", ostrel_dir); },
       "无法锁定项目索引: "},
  };
  for (const auto& c : cases) {
    // Clears the previous case's obstacle. For a link this removes the link itself and not what it
    // points to.
    stdfs::remove_all(ostrel_dir);
    c.spoil();
    const std::string text = rejected("trigger_ostrel_index_update", {{"projectRootPath", project.string()}});
    EXPECT_TRUE(text.starts_with(std::string("索引更新失败: ") + c.reason)) << c.name << ": " << text;
    // The search starts background runs, which fail the same way, and nothing is uploaded.
    for (int i = 0; i < 2; ++i) {
      auto d = ok("debug_ostrel_search", {{"projectRootPath", project.string()}, {"query", "q"}});
      EXPECT_EQ(d["result"], "Ostrel搜索失败: 项目尚未索引或索引为空，请先执行索引操作") << c.name;
      // Waited for inside the loop, so the second search meets a finished failure and not a run
      // still going, and the log is complete before it is read.
      ASSERT_TRUE(ostrel::wait_background_runs(std::chrono::seconds(20)));
    }
    EXPECT_EQ(service.count("/batch-upload"), 0u) << c.name;
    const std::string log = log_text();
    // The log also holds the lines of the earlier case. The reason in the searched text ties the
    // match to this one.
    EXPECT_NE(log.find(std::string("后台索引失败: project_root=") + project.string() + ", error=" + c.reason), std::string::npos)
        << c.name;
    EXPECT_EQ(log.find("索引更新完成"), std::string::npos) << c.name;
    EXPECT_EQ(log.find("后台索引成功"), std::string::npos) << c.name;
  }
}

TEST_F(CodeIndex, JunkRootsAreRefusedBeforeAnythingIsRecorded) {
  fakes::FakeOstrel service;
  save_settings(service.base_url());
  write(root / "file.rs", "fn f() {}\n");
  // A name of 1 MiB is far beyond what the system accepts, so the lookup fails with an error of
  // its own. It must still read as a path that does not exist.
  const std::string huge = "/" + std::string(1 << 20, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"", "项目路径不存在: "},
      {(root / "file.rs").string(), "项目路径不是目录: " + (root / "file.rs").string()},
      {(root / "missing").string(), "项目路径不存在: " + (root / "missing").string()},
      {huge, "项目路径不存在: " + huge},
  };
  for (const auto& [path, reason] : cases) {
    // Keeps a failure message short when the path is the huge one.
    const std::string shown = path.substr(0, 60);
    EXPECT_EQ(rejected("trigger_ostrel_index_update", {{"projectRootPath", path}}), "索引更新失败: " + reason) << shown;
    EXPECT_EQ(rejected("trigger_ostrel_index_rebuild", {{"projectRootPath", path}}), "索引更新失败: " + reason) << shown;
    auto d = ok("debug_ostrel_search", {{"projectRootPath", path}, {"query", "q"}});
    EXPECT_EQ(d["result"], "Ostrel搜索失败: " + reason) << shown;
  }
  // A background run started by one of the searches could still write a record, so the checks for
  // absence have to wait.
  ASSERT_TRUE(ostrel::wait_background_runs(std::chrono::seconds(20)));
  EXPECT_EQ(ok("get_all_ostrel_index_status"), (Json{{"projects", Json::object()}}));
  EXPECT_FALSE(stdfs::exists(data_file("projects_status.json")));
  EXPECT_EQ(service.count("/batch-upload"), 0u);

  // A NUL would cut the path short ("proj\0x" read as "proj"): every index command refuses it.
  const std::string cut = project.string() + std::string("\0x", 2);
  const char* commands[] = {"get_ostrel_index_status",     "get_ostrel_project_files_status", "get_ostrel_project_with_nested",
                            "trigger_ostrel_index_update", "trigger_ostrel_index_rebuild",    "remove_ostrel_project_index"};
  // The message shows the NUL as the two characters \0 and then repeats the path with its real
  // NUL, so the comparison covers the full length of the text.
  for (const char* name : commands)
    EXPECT_EQ(rejected(name, {{"projectRootPath", cut}}),
              fmt::format("invalid args `projectRootPath` for command `{}`: 路径包含非法字符 '\\0': {}", name, cut))
        << name;
  // Tested apart from the list because it needs a query as well; the folder check below names its
  // argument differently.
  EXPECT_EQ(rejected("debug_ostrel_search", {{"projectRootPath", cut}, {"query", "q"}}),
            "invalid args `projectRootPath` for command `debug_ostrel_search`: 路径包含非法字符 '\\0': " + cut);
  EXPECT_EQ(rejected("check_directory_exists", {{"directoryPath", cut}}),
            "invalid args `directoryPath` for command `check_directory_exists`: 路径包含非法字符 '\\0': " + cut);
  EXPECT_FALSE(stdfs::exists(data_file("projects_status.json")));
}

TEST_F(CodeIndex, ABrokenStateFileIsSetAsideAndReset) {
  write(data_file("projects.json"), "{not json");
  ostrel::ProjectsIndexStatus all;
  all.projects["/srv/other"] = ostrel::fresh_status("/srv/other");
  ASSERT_TRUE(ostrel::save_projects_status(all));
  // The project is recorded in neither file. Resetting the unreadable one still counts as clearing
  // its record, so the answer is the one for success.
  EXPECT_EQ(ok("remove_ostrel_project_index", {{"projectRootPath", project.string()}}),
            "已清理项目索引记录: " + project.string());
  EXPECT_EQ(data("projects.json"), Json::object());
  EXPECT_TRUE(data("projects_status.json")["projects"].contains("/srv/other"));  // not rewritten
  // The ending of the kept file's name is not known here, so it is found by its start. Its content
  // has to be the original text.
  bool kept = false;
  for (const auto& e : stdfs::directory_iterator(data_file("projects.json").parent_path()))
    if (e.path().filename().string().starts_with("projects.json.corrupt-")) kept = read_all(e.path()) == "{not json";
  EXPECT_TRUE(kept) << "the unreadable file is kept aside";
}

TEST_F(CodeIndex, RebuildOfANeverIndexedProjectStillRuns) {
  fakes::FakeOstrel service;
  save_settings(service.base_url());
  write(project / "a.ts", "a\n");
  // The rebuild forgets the records as a removal does, but a removal also stops the watch.
  // Starting one here shows that the rebuild leaves it running.
  auto& watches = ostrel::watcher::watcher_manager();
  ASSERT_TRUE(watches.start_watching(ostrel::OstrelConfig{}, project.string(), 60000));
  EXPECT_EQ(ok("trigger_ostrel_index_rebuild", {{"projectRootPath", project.string()}}), "索引更新成功，共 1 个 blobs");
  EXPECT_TRUE(watches.is_watching(project.string())) << "a rebuild keeps the watch";
  EXPECT_EQ(service.uploaded_blobs(), 1u);
}

TEST_F(CodeIndex, ClearForgetsEveryProject) {
  const std::string data_dir = (root / "home" / ".ostrel" / "data").string();
  // Missing: created and named.
  EXPECT_EQ(ok("clear_ostrel_cache"), data_dir);
  write(data_file("projects.json"), "{}");
  // A file in a subfolder shows that the clearing reaches below the first level.
  write(data_file("deep/x"), "x");
  EXPECT_EQ(ok("clear_ostrel_cache"), data_dir);
  // The folder itself is there again afterwards, empty, so later writes find their place.
  EXPECT_TRUE(stdfs::is_directory(data_dir));
  EXPECT_TRUE(stdfs::is_empty(data_dir));
  EXPECT_NE(log_text().find("ostrel缓存已清除: " + data_dir), std::string::npos);
}

TEST_F(CodeIndex, ClearWithoutAHomeDeletesNothing) {
  // A user without a passwd entry and no HOME: the home folder is unknown.
  write(root / "cwd" / ".ostrel" / "data" / "keep", "x");
  // Changes of HOME, working folder and user would last for the rest of the test process, so they
  // are made in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    // If the unknown home were taken as an empty path, ".ostrel/data" would be looked up in this
    // working folder and "keep" would be deleted. The group is changed before the user, because
    // after setuid() the process may no longer do it. Exit code 3 marks a failed set-up, apart
    // from a wrong result, which is 1.
    if (::chdir((root / "cwd").c_str()) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(3);
    auto r = ostrel::commands::clear_ostrel_cache();
    ::_exit(!r && r.error() == "删除缓存目录失败: 无法确定用户主目录 (路径: ~/.ostrel/data)" ? 0 : 1);
  }
  int status = 0;
  // The child leaves through _exit(), so it runs none of the parent's clean-up or remaining tests.
  // Its exit code is the only result it hands back.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the test needs to switch to a user without a passwd entry (run as root)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(stdfs::exists(root / "cwd" / ".ostrel" / "data" / "keep"));
}

// ---------------------------------------------------------------- searches by hand

TEST_F(CodeIndex, DebugSearchAndTheToolEntry) {
  fakes::FakeOstrel service;
  save_settings(service.base_url());
  write(project / "a.ts", "a\n");
  // The search needs an index to answer from; without this step it would return the "not indexed"
  // text tested further down.
  ASSERT_TRUE(call("trigger_ostrel_index_update", {{"projectRootPath", project.string()}}).ok);

  auto d = ok("debug_ostrel_search", {{"projectRootPath", project.string()}, {"query", "where is a"}});
  EXPECT_EQ(d["success"], true);
  // The service's answer repeats the number of blobs and the query, which shows that both reached
  // it.
  EXPECT_EQ(d["result"], "fake-ostrel: 1 blobs searched for: where is a");
  EXPECT_EQ(d["result_count"], 1);
  EXPECT_TRUE(d["error"].is_null());
  EXPECT_EQ(d["project_path"], project.string());
  EXPECT_EQ(d["query"], "where is a");
  for (const char* k : {"request_time", "response_time"}) {
    const std::string t = d[k];
    EXPECT_EQ(t.size(), 24u) << t;  // 2025-01-31T14:05:09.123Z
    EXPECT_EQ(t.back(), 'Z');
    // The date takes 10 characters, "T" one and the time 8, so the point is at index 19; three
    // digits and "Z" bring the length to 24.
    EXPECT_EQ(t[19], '.');
  }
  // Times of fixed width in UTC sort as text in the order of time, so comparing the strings is
  // enough.
  EXPECT_GE(d["response_time"].get<std::string>(), d["request_time"].get<std::string>());
  EXPECT_TRUE(d["total_duration_ms"].is_number_unsigned());

  auto e = ok("execute_ostrel_tool", {{"toolName", "search_context"},
                                      {"arguments", {{"project_root_path", project.string()}, {"query", "q"}}}});
  // The whole answer is compared, so a successful search must not carry an isError member.
  EXPECT_EQ(e, (Json{{"status", "success"},
                     {"result", {{"content", {{{"type", "text"}, {"text", "fake-ostrel: 1 blobs searched for: q"}}}}}}}));

  // A project without an index: the search answers with its error mark, which is still a tool
  // result (and starts a background run, which finds nothing to index).
  const auto empty = root / "empty";
  stdfs::create_directories(empty);
  d = ok("debug_ostrel_search", {{"projectRootPath", empty.string()}, {"query", "q"}});
  EXPECT_EQ(d["success"], true);
  EXPECT_EQ(d["result"], "Ostrel搜索失败: 项目尚未索引或索引为空，请先执行索引操作");
  e = ok("execute_ostrel_tool", {{"toolName", "search_context"}, {"arguments", {{"project_root_path", empty.string()}, {"query", "q"}}}});
  EXPECT_EQ(e["status"], "success");
  EXPECT_EQ(e["result"]["isError"], true);

  // The folder is checked before the query. A value of the wrong type counts as missing, as the 5
  // shows, and null arguments are treated like an object without members.
  const std::pair<Json, std::string> refusals[] = {
      {{{"toolName", "search"}, {"arguments", Json::object()}}, "未知的工具: search"},
      {{{"toolName", "search_context"}, {"arguments", {{"query", "q"}}}}, "缺少project_root_path参数"},
      {{{"toolName", "search_context"}, {"arguments", {{"project_root_path", 5}, {"query", "q"}}}}, "缺少project_root_path参数"},
      {{{"toolName", "search_context"}, {"arguments", {{"project_root_path", "/x"}}}}, "缺少query参数"},
      {{{"toolName", "search_context"}, {"arguments", nullptr}}, "缺少project_root_path参数"},
  };
  for (const auto& [args, text] : refusals) EXPECT_EQ(rejected("execute_ostrel_tool", args), text) << args.dump();

  // Settings that do not read: the search's error, inside the answer.
  write(config_file(), "{");
  d = ok("debug_ostrel_search", {{"projectRootPath", project.string()}, {"query", "q"}});
  // The command itself resolves; the failure is inside the answer, where the result and its count
  // are null and `error` holds the reason. -32603 is JSON-RPC's code for an internal error.
  EXPECT_EQ(d["success"], false);
  EXPECT_TRUE(d["result"].is_null());
  EXPECT_TRUE(d["result_count"].is_null());
  EXPECT_TRUE(d["error"].get<std::string>().starts_with("执行失败: -32603: 获取ostrel配置失败: 读取配置文件失败: ")) << d;
  // The path need not exist, because reading the settings fails first. The reason is the same as
  // above but without the prefix that the debug search adds.
  e = ok("execute_ostrel_tool", {{"toolName", "search_context"}, {"arguments", {{"project_root_path", "/x"}, {"query", "q"}}}});
  EXPECT_EQ(e["status"], "error");
  EXPECT_TRUE(e["error"].get<std::string>().starts_with("-32603: 获取ostrel配置失败: ")) << e;
  EXPECT_NE(log_text().find("[调试搜索] 错误: 执行失败: -32603: "), std::string::npos);
}

}  // namespace
}  // namespace tv::app::inline_commands
