// The real settings page in a real pendra window switches ji off, and a Tervane that was running
// all along leaves ji out of its next tools/list.
#include <gtest/gtest.h>

#include "shell/driver.hpp"
#include "support/tervane_pipe.hpp"

namespace tv::testing {
namespace {

// Asks for the tool list over the open connection. The caller supplies the request id and uses a
// new one for each request.
std::vector<std::string> tool_names(TervanePipe& server, int id) {
  std::vector<std::string> names;
  json r = server.request(id, "tools/list");
  for (const auto& t : r["result"]["tools"]) names.push_back(t["name"].get<std::string>());
  return names;
}

bool contains(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// One server process is asked before and after the click, so the second answer can change only if
// the server picks up the new config while running.
TEST(ToolSwitchWindow, SwitchingJiOffHidesItFromARunningServer) {
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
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

  // Started after the variables are set, because a child process gets its environment at launch.
  TervanePipe server(stdfs::path(bin) / "Tervane");
  json init = {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}, {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
  // The protocol's handshake comes first: initialize, its answer, then the initialized
  // notification, and only then tools/list.
  ASSERT_FALSE(server.request(0, "initialize", init).is_null());
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Without this starting point, ji missing at the end would prove nothing.
  ASSERT_TRUE(contains(tool_names(server, 1), "ji"));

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
    // The card may appear some time after the tab click, so the switch is awaited before it is
    // clicked.
    ASSERT_TRUE(win.wait_for("return !!" + sw));
    win.sync(sw + ".click(); return true");
    // The config file is read only after this notice shows, so the check below does not race the
    // click.
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=reconnect-notice]')"));
  }
  auto saved = json::parse(read_text(dir / "home/.config/tervane/config.json"));
  EXPECT_EQ(saved["mcp_config"]["tools"]["ji"], false);
  auto names = tool_names(server, 2);
  EXPECT_FALSE(contains(names, "ji"));
  // narv still being listed shows that the second answer is a real list and not an empty one.
  EXPECT_TRUE(contains(names, "narv"));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::testing
