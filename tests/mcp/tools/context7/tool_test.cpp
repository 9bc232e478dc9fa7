// The context7 entry served over pipes by a two-worker server: look-ups stalled at the outside
// service must leave the workers free for the requests behind them.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "fakes/context7/fake_context7.hpp"
#include "mcp/server/stdio.hpp"
#include "mcp/tools/context7/context7.hpp"
#include "mcp/tools/context7/tool.hpp"

namespace tv::mcp {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// The tool's handler finds its service through the environment, so the fake's address has to be in
// place before the first call arrives.
class Context7Served : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-context7-served-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    ::setenv(context7::kBaseUrlEnv, fake.base_url().c_str(), 1);
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
  }
  // The order matters. Closing the input lets the serving task end, and waiting for it comes
  // before the output's read end is closed, because writing to a pipe without a reader raises
  // SIGPIPE. The fake stops after that, when no look-up can still be using it.
  void TearDown() override {
    if (in[1] >= 0) ::close(in[1]);
    // False when the test never started serving or has already taken the result with get().
    if (served.valid()) served.wait();
    if (out[0] >= 0) ::close(out[0]);
    fake.stop();
    ::unsetenv(context7::kBaseUrlEnv);
    stdfs::remove_all(root);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next answer, or null after `wait`.
  Json next(std::chrono::milliseconds wait = 10s) {
    // The deadline is fixed once, so a slow trickle of partial lines cannot stretch the wait.
    const auto deadline = Clock::now() + wait;
    for (;;) {
      // The buffer is checked before polling, since an earlier read may already have brought this
      // line and the pipe could stay silent.
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return Json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out[0], POLLIN, 0};
      // poll gives 0 when time runs out and a negative value on failure; both end as null, as does
      // a deadline that has already passed.
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return nullptr;
      char chunk[4096];
      ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  stdfs::path root;
  // Must stay well above the 1500 ms bound in the test, or a held-up list could still pass.
  fakes::FakeContext7 fake{2500ms};
  int in[2]{-1, -1};
  int out[2]{-1, -1};
  std::string buffer;
  std::future<std::expected<void, ServeError>> served;
};

TEST_F(Context7Served, StalledLookUpsLeaveTheWorkersFree) {
  McpToolServer server({}, [] { return std::expected<SwitchMap, std::string>(SwitchMap{}); },
                       *ToolTable::make({context7_entry()}));
  served = std::async(std::launch::async, [&] {
    auto r = serve_stdio(server, ServeOptions{in[0], out[1], 2});
    ::close(in[0]);
    ::close(out[1]);
    return r;
  });
  send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  ASSERT_EQ(next()["id"], 0);
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  // As many stalled look-ups as there are workers, then a list.
  for (int id = 1; id <= 2; ++id)
    send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"context7","arguments":{{"library":"acme/stall"}}}}}})", id));
  // Taken after both look-ups are written, so the measured time is the list's own wait behind
  // them.
  const auto asked = Clock::now();
  send(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
  Json first = next();
  const auto waited = Clock::now() - asked;
  ASSERT_FALSE(first.is_null());
  // If the look-ups occupied both workers, the list would have to wait for one of them to finish
  // and could not come first.
  EXPECT_EQ(first["id"], "list") << first.dump();
  // With a stall of 2500 ms, a list answer within 1500 ms cannot have waited for a look-up to end.
  EXPECT_LT(waited, 1500ms);

  // The look-ups still finish with the service's answer.
  std::set<int> done;
  for (int i = 0; i < 2; ++i) {
    Json a = next();
    ASSERT_FALSE(a.is_null());
    // A skipped answer still uses up one of the two turns, so a stray one shows below as a missing
    // id.
    if (!a["id"].is_number()) continue;
    done.insert(a["id"].get<int>());
    EXPECT_EQ(a["result"]["isError"], false) << a.dump();
  }
  EXPECT_EQ(done, (std::set<int>{1, 2}));
  ::close(in[1]);
  // Keeps TearDown from closing the same number again, which by then might belong to another
  // descriptor.
  in[1] = -1;
  EXPECT_TRUE(served.get());
}

}  // namespace
}  // namespace tv::mcp
