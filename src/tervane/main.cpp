// Tervane: the MCP server an AI coding client starts over stdio.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/config.hpp"
#include "mcp/server/server.hpp"
#include "mcp/server/stdio.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "tervane/switches.hpp"
#include "tervane/tools.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"

namespace {

constexpr const char* kServerTarget = "tervane::mcp::server";

std::expected<tv::mcp::SwitchMap, std::string> read_switches() {
  static tv::tervane::SwitchCache cache;
  return cache.read();
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away mid-answer must not kill the server: writes then fail with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  tv::log::auto_init_logger(argc, argv);
  TV_INFO("Tervane", "启动 MCP 服务器");

  // A search starts watching its project.
  tv::mcp::tools::ostrel::watcher::install_watch_hook();
  auto tools = tv::mcp::ToolTable::make(tv::tervane::tervane_tools());
  if (!tools) {
    std::fprintf(stderr, "Error: %s\n", tools.error().c_str());
    return 1;
  }

  tv::mcp::SwitchMap enabled_tools;
  if (auto switches = read_switches()) {
    enabled_tools = std::move(*switches);
  } else {
    TV_WARN(kServerTarget, "无法加载配置文件，使用默认工具配置: {}", switches.error());
    enabled_tools = tv::config::default_mcp_tools();
  }

  tv::mcp::McpToolServer server(std::move(enabled_tools), read_switches, std::move(*tools));

  int code = 0;
  try {
    auto served = tv::mcp::serve_stdio(server);
    if (!served) {
      std::fprintf(stderr, "Error: %s\n", served.error().debug().c_str());
      code = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    code = 1;
  }
  // Popups still open when the client has gone: end their process groups and delete their
  // request files, so no window outlives the session.
  tv::process::terminate_all();
  std::fflush(stdout);
  std::fflush(stderr);
  // Calls still running on their own threads hold references into this frame, and background
  // index runs use the process's statics: end without unwinding. A run cut short leaves its state
  // files whole (each write is a rename) and its project lock free, so it reads as interrupted.
  if (tv::mcp::long_calls_running() > 0 || tv::mcp::tools::ostrel::background_runs_active() > 0) std::_Exit(code);
  return code;
}
