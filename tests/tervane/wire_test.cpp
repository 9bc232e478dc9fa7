// Tervane as a hostile or careless client meets it: raw lines over pipes to the real executable.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/tervane_pipe.hpp"

namespace tv {
namespace {

namespace stdfs = std::filesystem;
using tv::testing::TervanePipe;
using Json = nlohmann::json;

// The build folder: TV_BINARY_DIR, else two levels above this test binary (build/tests/tervane/).
stdfs::path build_dir() {
  if (const char* bin = std::getenv("TV_BINARY_DIR"); bin != nullptr && *bin != 0) return bin;
  std::error_code ec;
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  for (int i = 0; i < 3 && !ec; ++i) p = p.parent_path();
  return p;
}

// HOME, the XDG folders and TMPDIR in a private folder, so no user setting or store is touched.
class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = build_dir() / "Tervane";
    if (!stdfs::exists(exe_)) GTEST_SKIP() << "Tervane not built: " << exe_;
    std::string templ = "/tmp/tv-wire-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    base_ = templ;
    stdfs::create_directories(base_ / ".config");
    ::setenv("HOME", base_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    ::setenv("TMPDIR", base_.c_str(), 1);
    ::setenv("MCP_LOG_FILE", (base_ / "tervane.log").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) stdfs::remove_all(base_, ec);
  }
  static void handshake(TervanePipe& t) {
    auto init = t.request(0, "initialize",
                          {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "wire"}, {"version", "1"}}}});
    ASSERT_TRUE(init.contains("result")) << init;
    t.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  // Resident set of a process, in bytes.
  static std::size_t rss_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
  }

  stdfs::path exe_, base_;
};

// Large requests must not leave an idle server holding their peak: neither the line buffer nor
// the allocator's per-thread arenas keep what the requests needed.
TEST_F(Wire, IdleSizeAfterLargeRequestsStaysNearItsStart) {
  TervanePipe t(exe_);
  ASSERT_TRUE(t.started());
  handshake(t);
  ASSERT_TRUE(t.request(1, "ping").contains("result"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t idle_start = rss_bytes(t.pid());
  ASSERT_GT(idle_start, 0u);

  const std::string big(30u << 20, 'x');
  for (int i = 0; i < 6; ++i) {
    auto answer = t.request(10 + i, "tools/call",
                            {{"name", "ji"}, {"arguments", {{"action", "回忆"}, {"project_path", "/nonexistent"}, {"content", big}}}});
    ASSERT_EQ(answer["id"], 10 + i) << answer;
  }
  ASSERT_TRUE(t.request(99, "ping").contains("result"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t idle_after = rss_bytes(t.pid());
  EXPECT_LE(idle_after, 3 * idle_start + (4u << 20)) << "idle at start " << (idle_start >> 20) << " MiB, after "
                                                      << (idle_after >> 20) << " MiB";
}

}  // namespace
}  // namespace tv
