// The real window under Xvfb, driven through WebKitWebDriver.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "shell/driver.hpp"
#include "shell/shell.hpp"

namespace tv::testing {
namespace {

// Starts the real program anew for each test, with its own folder, request file and driver
// session. SetUp finishes only once the page reports `ready`, so a test body may call commands
// straight away; if an assertion in SetUp fails, the body is skipped but TearDown still runs.
struct RealWindow : ::testing::Test {
  stdfs::path dir;
  std::string request;
  std::unique_ptr<WindowDriver> win;

  void SetUp() override {
    const char* src = std::getenv("TV_SOURCE_DIR");
    const char* bin = std::getenv("TV_BINARY_DIR");
    ASSERT_TRUE(src && bin);
    // The pid and the test name keep folders apart when tests run in parallel processes.
    dir = stdfs::temp_directory_path() /
          ("tv-window-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    request = (dir / "mcp_request_t.json").string();
    // The temporary stream closes at the end of this statement, so the request is complete on disk
    // before the program starts.
    std::ofstream(request) << R"({"id":"t","message":"你好","predefined_options":["a"],"is_markdown":true})";
    WindowOptions o;
    o.pendra = std::string(bin) + "/pendra";
    o.assets = std::string(src) + "/tests/shell/page";
    o.args = {"--mcp-request", request};
    // Opened addresses are recorded in the file named by TV_OPENED, which the link test reads
    // back.
    o.env = {{"PENDRA_URL_OPENER", std::string(src) + "/tests/shell/record-url"}, {"TV_OPENED", (dir / "opened").string()}};
    win = std::make_unique<WindowDriver>(dir, o);
    ASSERT_TRUE(win->ok()) << win->error() << "\n" << read_text(dir / "driver.log");
    ASSERT_TRUE(win->wait_for("return document.getElementById('status').textContent === 'ready'"))
        << win->sync("return document.getElementById('status').textContent");
  }
  void TearDown() override {
    // The driver goes first, while the folder that holds its log still exists.
    win.reset();
    stdfs::remove_all(dir);
  }
  // Result of invoke as {ok, value} or {err, type}.
  json invoke(const std::string& cmd, json args = json::object()) {
    // The driver appends its callback as the last script argument. Both outcomes of the promise go
    // to that callback, so a refused command comes back as data to compare rather than as a script
    // error.
    return win->run(
        "const done = arguments[arguments.length - 1];"
        "window.__PENDRA_IPC__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: v}), (e) => done({err: e, type: typeof e}));",
        json::array({cmd, args}));
  }
};

TEST_F(RealWindow, PageCommandsAndEvents) {
  EXPECT_EQ(win->sync("return location.href"), "app://localhost/index.html");
  EXPECT_EQ(win->sync("return window.inlineRan === undefined"), true);  // inline scripts are refused
  EXPECT_EQ(win->sync("return window.__cliArgs"), (json{{"mcp_request", request}}));
  auto served = win->run(
      "const done = arguments[0];"
      "Promise.all([fetch('/index.html'), fetch('/missing.js')]).then(([a, b]) => done({"
      "  type: a.headers.get('content-type'), csp: a.headers.get('content-security-policy'), missing: b.status}));");
  EXPECT_EQ(served["type"], "text/html");
  EXPECT_EQ(served["missing"], 404);
  EXPECT_TRUE(served["csp"].is_string() && served["csp"].get<std::string>().starts_with("default-src 'self'")) << served;

  EXPECT_EQ(invoke("get_platform_info"), (json{{"ok", "linux"}}));
  EXPECT_EQ(invoke("read_mcp_request", {{"filePath", request}})["ok"]["message"], "你好");
  EXPECT_EQ(invoke("read_mcp_request", {{"filePath", "/nope"}}), (json{{"err", "文件不存在: /nope"}, {"type", "string"}}));
  EXPECT_EQ(invoke("read_mcp_request", {{"filePath", 3}}),
            (json{{"err", "invalid args `filePath` for command `read_mcp_request`: invalid type: integer `3`, expected a string"},
                  {"type", "string"}}));
  EXPECT_EQ(invoke("x"), (json{{"err", "Command x not found"}, {"type", "string"}}));
  EXPECT_EQ(invoke("get_telegram_config")["ok"]["api_base_url"], "https://api.telegram.org/bot");
  auto refused = invoke("plugin:clipboard-manager|read_text");
  EXPECT_EQ(refused["type"], "string");
  EXPECT_EQ(refused["err"], "plugin:clipboard-manager|read_text not allowed: the window's permissions do not grant it");
  EXPECT_EQ(invoke("plugin:window|set_title", {{"value", "x"}})["type"], "string");
  EXPECT_EQ(invoke("plugin:window|set_always_on_top", {{"value", true}}), (json{{"ok", nullptr}}));

  EXPECT_EQ(invoke("plugin:event|emit", {{"event", "custom-prompt-updated"}, {"payload", {{"n", 1}}}}), (json{{"ok", nullptr}}));
  // The reply to emit doesn't say that the event has reached the page's listener, so the test
  // polls for it.
  ASSERT_TRUE(win->wait_for("return window.__events.some(([n]) => n === 'custom-prompt-updated')"));
  EXPECT_EQ(win->sync("return window.__events.find(([n]) => n === 'custom-prompt-updated')[1]"), (json{{"n", 1}}));

  // From a worker thread, many at once, in order.
  EXPECT_EQ(invoke("plugin:automation|emit_burst", {{"event", "burst"}, {"count", 500}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(win->wait_for("return window.__events.filter(([n]) => n === 'burst').length === 500"));
  // The payloads must be 0 to 499 at the matching index, so a swapped, lost or doubled event
  // breaks the comparison even if the count is right.
  EXPECT_EQ(win->sync("const b = window.__events.filter(([n]) => n === 'burst').map(([, p]) => p);"
                      "return b.every((v, i) => v === i)"),
            true);

  // The page's reactive objects are Proxies: they arrive as plain ones, at the top or nested; a
  // value that has no JSON form is refused at once instead of leaving the call hanging.
  auto proxied = win->run(
      "const [file, done] = arguments; const ipc = window.__PENDRA_IPC__;"
      "const settle = (p) => p.then((v) => ({ok: v}), (e) => ({err: String(e)}));"
      "Promise.all([settle(ipc.invoke('read_mcp_request', new Proxy({filePath: file}, {}))),"
      "  settle(ipc.invoke('plugin:event|emit', {event: 'custom-prompt-updated', payload: new Proxy({n: [2]}, {})})),"
      "  settle(ipc.invoke('read_mcp_request', {filePath: 1n}))]).then(done);",
      json::array({request}));
  ASSERT_TRUE(proxied.is_array() && proxied.size() == 3) << proxied;
  EXPECT_EQ(proxied[0]["ok"]["message"], "你好") << proxied;
  EXPECT_EQ(proxied[1], (json{{"ok", nullptr}}));
  EXPECT_TRUE(proxied[2].contains("err") && proxied[2]["err"].get<std::string>().find("BigInt") != std::string::npos) << proxied;
  // The earlier event with the same name carried `n` as the number 1; the array test tells this
  // nested payload apart from it.
  ASSERT_TRUE(win->wait_for("return window.__events.some(([, p]) => p && Array.isArray(p.n) && p.n[0] === 2)"));
}

TEST_F(RealWindow, NavigationAwayIsRefusedAndOutsideLinksGoToTheBrowser) {
  // The timer belongs to the page, so its answer after 400 ms also shows that the document was not
  // replaced in the meantime.
  auto after = win->run(
      "const done = arguments[0]; location.href = 'http://127.0.0.1:9/away';"
      "setTimeout(() => done(location.href), 400);");
  EXPECT_EQ(after, "app://localhost/index.html");
  // A dropped file arrives as a file: navigation; it is refused the same way.
  EXPECT_EQ(win->run("const done = arguments[0]; location.href = 'file:///etc/hostname';"
                     "setTimeout(() => done(location.href), 400);"),
            "app://localhost/index.html");
  EXPECT_EQ(win->sync("return document.getElementById('status').textContent"), "ready");

  // The local link is clicked first: had it been passed on, its address would be in the record
  // along with the external one.
  ASSERT_TRUE(win->click("#local-file"));
  ASSERT_TRUE(win->click("#external"));
  auto opened = dir / "opened";
  // Waits up to 100 times 50 ms, about five seconds, for the record to appear. The further 200 ms
  // leave time for the line to be written out and for an unwanted second one to show up.
  for (int i = 0; i < 100 && !stdfs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_text(opened), "https://example.invalid/docs?q=1\n");  // and never the file: link
  EXPECT_EQ(win->sync("return location.href"), "app://localhost/index.html");
}

TEST_F(RealWindow, NothingButTheAnswerOnStdout) {
  EXPECT_EQ(invoke("plugin:automation|print", {{"text", "{\"user_input\":\"好\"}"}}), (json{{"ok", nullptr}}));
  // The result is left unchecked, because the program may be gone before it can reply.
  invoke("exit_app");
  // The program ends by itself; the driver's session goes with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // The whole output is compared, so one stray line from a library would fail the test. The final
  // line feed is not in the text sent; the program adds it.
  EXPECT_EQ(win->pendra_stdout(), "{\"user_input\":\"好\"}\n");
}

// The environment of the first WebKit web process in the process group.
std::map<std::string, std::string> web_process_env(pid_t group) {
  std::map<std::string, std::string> env;
  for (const auto& e : stdfs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(e.path() / "stat");
    // A process name may itself contain spaces or parentheses, so it runs from the first opening
    // to the last closing one, and the fields are read after that.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Linux keeps 15 characters of a process name, which cuts off the final "s".
    if (stat.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid, pgrp;
    rest >> state >> ppid >> pgrp;
    if (pgrp != std::to_string(group)) continue;
    const std::string all = read_text(e.path() / "environ");
    // Entries end in a NUL byte. For "A=1", NUL, "B=2" the ends are 3 and then 7: the second
    // search finds nothing, and min turns npos into the size, so the last entry is kept and the
    // loop stops.
    for (std::size_t at = 0; at < all.size();) {
      const auto end = std::min(all.find('\0', at), all.size());
      const std::string kv = all.substr(at, end - at);
      // Splits at the first equals sign, so a value may contain more of them.
      if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
      at = end + 1;
    }
    break;
  }
  return env;
}

TEST_F(RealWindow, WithoutAGpuThePageIsPaintedOnTheCpu) {
  // With a render node the program leaves the variable alone, so there would be nothing to check.
  if (shell::has_gpu_render_node("/dev/dri")) GTEST_SKIP() << "this machine has a GPU render node";
  const auto env = web_process_env(win->group());
  ASSERT_FALSE(env.empty()) << "no web process found in the program's process group";
  // The count comes first because `at` throws for a missing key.
  EXPECT_EQ(env.count(shell::kCpuPaintingEnv) ? env.at(shell::kCpuPaintingEnv) : "(unset)", "1");
}

}  // namespace
}  // namespace tv::testing
