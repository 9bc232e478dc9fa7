// ji through the Tervane executable on raw pipes: handshake, calls, answers as the client sees them.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "mcp/tools/memory/temp_project.hpp"
#include "support/tervane_pipe.hpp"
#include "utils/json/json.hpp"

namespace tv::mcp {
namespace {

using json::Json;
namespace stdfs = std::filesystem;

using tv::testing::TervanePipe;

// Sends one tools/call for ji and returns the whole JSON-RPC reply. A refused call carries "error"
// in place of "result", so callers check which member is present.
Json call_ji(TervanePipe& t, int id, Json arguments) {
  return t.request(id, "tools/call", Json{{"name", "ji"}, {"arguments", std::move(arguments)}});
}

class JiOnTheWire : public tools::memory::testing::TempProject {};

// The build folder: TV_BINARY_DIR, else the folder six levels above this test binary
// (build/tests/mcp/tools/memory/register/).
stdfs::path build_dir() {
  if (const char* bin = std::getenv("TV_BINARY_DIR"); bin != nullptr && *bin != 0) return bin;
  std::error_code ec;
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  // With build/tests/mcp/tools/memory/register/x the six steps drop x, register, memory, tools,
  // mcp and tests, leaving build. If the link cannot be read, the loop is skipped and the empty
  // path makes the test look for Tervane in the working directory.
  for (int i = 0; i < 6 && !ec; ++i) p = p.parent_path();
  return p;
}

TEST_F(JiOnTheWire, RememberRecallAndErrors) {
  const stdfs::path exe = build_dir() / "Tervane";
  if (!stdfs::exists(exe)) GTEST_SKIP() << "Tervane not built: " << exe;
  ::setenv("MCP_LOG_FILE", (base_ / "tervane.log").c_str(), 1);
  const auto repo = make_dir("repo");
  make_dir("repo/.git");
  // The project path lies one level below the folder holding .git, so the later check on
  // repo/.tervane-memory proves that memories land at the repository root and not in app.
  const auto project = make_dir("repo/app");

  TervanePipe t(exe);
  ASSERT_TRUE(t.started());
  Json init_params = Json::object();
  init_params["protocolVersion"] = "2025-06-18";
  init_params["capabilities"] = Json::object();
  init_params["clientInfo"] = Json{{"name", "t"}, {"version", "1"}};
  // The handshake has a fixed order: the reply to id 0 is read before the initialized notification
  // goes out. That notification has no id and so gets no reply to read.
  t.send(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", init_params}});
  ASSERT_FALSE(t.next().is_null());
  t.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  const Json added = call_ji(t, 1, Json{{"action", "记忆"}, {"project_path", project.string()}, {"content", "Always run the tests"}, {"category", "规则"}});
  ASSERT_TRUE(added.contains("result")) << added.dump();
  EXPECT_EQ(added["result"]["isError"], false);
  // The generated ID sits in the middle of the text, so only the start and the end are compared.
  // The category sent as 规则 comes back as 规范.
  const std::string text = added["result"]["content"][0]["text"];
  EXPECT_TRUE(text.starts_with("✅ 记忆已添加，ID: ")) << text;
  EXPECT_TRUE(text.ends_with("\n📝 内容: Always run the tests\n📂 分类: 规范")) << text;
  EXPECT_TRUE(stdfs::exists(repo / ".tervane-memory/memories.json"));

  const Json recalled = call_ji(t, 2, Json{{"action", "回忆"}, {"project_path", project.string()}});
  EXPECT_EQ(recalled["result"]["content"][0]["text"], "📚 项目记忆总览: **规范**: Always run the tests") << recalled.dump();

  const Json bad = call_ji(t, 3, Json{{"action", "回忆"}, {"project_path", "/a|b"}});
  ASSERT_TRUE(bad.contains("error")) << bad.dump();
  EXPECT_EQ(bad["error"]["code"], -32602);
  EXPECT_EQ(bad["error"]["message"],
            "路径验证失败: 路径包含非法字符 '|': /a|b\n原始路径: /a|b\n请检查路径格式是否正确，特别是 Windows 路径应使用正确的盘符格式（如 C:\\path）");
  EXPECT_FALSE(bad["error"].contains("data"));
}

}  // namespace
}  // namespace tv::mcp
