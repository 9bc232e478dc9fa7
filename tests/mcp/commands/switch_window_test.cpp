// The real settings page in a real pendra window switches ji off, and a Tervane that was running
// all along leaves ji out of its next tools/list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include "shell/driver.hpp"

namespace tv::testing {
namespace {

// Runs the server program as a child and exchanges JSON-RPC with it, one message per line, over
// its standard input and output. The process lives as long as the object, so settings can change
// while it runs.
class Server {
 public:
  explicit Server(const stdfs::path& exe) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the new program, while the copies `dup2`
    // makes at 0 and 1 survive. A child holding the write end of its own input would never see it
    // end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 2);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    if (to_ >= 0) ::close(to_);
    // The guard matters: `kill` with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  // Takes the next line as the answer without comparing ids, so requests go one at a time.
  json request(int id, const std::string& method, json params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return next();
  }
  void send(const json& message) {
    // `dump` escapes newlines inside strings, so the one added here is the only one in the
    // message.
    std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::vector<std::string> tool_names(int id) {
    std::vector<std::string> names;
    json r = request(id, "tools/list");
    // After a timeout `r` is null; indexing it yields empty values, so the list comes back empty
    // instead of throwing.
    for (const auto& t : r["result"]["tools"]) names.push_back(t["name"].get<std::string>());
    return names;
  }

 private:
  // Returns the first full line and keeps what was read beyond it for the next call. Gives null on
  // timeout, end of output or a read error; the 20 seconds cover the whole line, not each read.
  json next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

bool contains(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(ToolSwitchWindow, SwitchingJiOffHidesItFromARunningServer) {
  for (const char* p : {"xvfb-run", "WebKitWebDriver"}) {
    if (std::system((std::string("command -v ") + p + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  }
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  // Static because TMPDIR, which decides this path, is changed below: a repeated run in the same
  // process keeps the first base.
  static const stdfs::path base = stdfs::temp_directory_path();
  const stdfs::path dir = base / ("tv-switch-window-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "home/.config/tervane");
  // The driver's wrapper gives pendra this same home.
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("MCP_LOG_FILE", (dir / "tervane.log").c_str(), 1);

  // Started after the variables are set, since the child inherits the environment at the fork.
  Server server(stdfs::path(bin) / "Tervane");
  json init = {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}, {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
  ASSERT_FALSE(server.request(0, "initialize", init).is_null());
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Without this the absence checked at the end would prove nothing.
  ASSERT_TRUE(contains(server.tool_names(1), "ji"));

  WindowOptions o;
  o.pendra = std::string(bin) + "/pendra";
  o.assets = "";  // the embedded page
  {
    WindowDriver win(dir, o);
    ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=settings-app]')", std::chrono::seconds(20)))
        << read_text(dir / "stderr");
    win.sync("[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('MCP 工具')).click(); return true");
    const std::string sw = "document.querySelector('[data-testid=tool-card-ji] [data-testid=tool-switch]')";
    ASSERT_TRUE(win.wait_for("return !!" + sw));
    win.sync(sw + ".click(); return true");
    // The notice shows that the page has handled the click; the window stays open until then.
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=reconnect-notice]')"));
  }
  auto saved = json::parse(read_text(dir / "home/.config/tervane/config.json"));
  // The file is checked apart from the list, so a failure tells a switch that wasn't saved from
  // one the server didn't notice.
  EXPECT_EQ(saved["mcp_config"]["tools"]["ji"], false);
  auto names = server.tool_names(2);
  EXPECT_FALSE(contains(names, "ji"));
  // An empty list from a failed answer would pass the check above; this one catches it.
  EXPECT_TRUE(contains(names, "narv"));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::testing
