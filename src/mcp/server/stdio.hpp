// The MCP stdio transport: newline-delimited JSON-RPC 2.0 on two descriptors.
//
// `serve_stdio` runs the handshake (initialize request -> answer -> initialized notification),
// then reads one message per line until end of input. Every request is handled in a task of its
// own on an Asio thread pool (one worker per logical CPU unless TERVANE_WORKERS says otherwise);
// a tools/call whose table entry is declared `Runs::Long` gets a thread of its own instead, so a
// call that waits without limit (a desktop popup, a script, an outside service) never holds a worker. Answers are written
// whole, one line each, under one writer lock, in the order they are ready. A line that is no
// JSON answers -32700 (id null); a request that throws answers -32603; notifications are not
// answered.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "mcp/server/server.hpp"

namespace tv::mcp {

inline constexpr std::string_view kClosedDuringInit =
    "启动服务器失败：初始化阶段连接已关闭。通常是未通过 MCP 客户端以 stdio 管道启动，或客户端启动后立即退出。请检查 MCP 客户端配置（command/args/stdio），不要直接双击运行。";
inline constexpr std::string_view kStartFailed = "启动服务器失败: {}";

struct ServeOptions {
  int in_fd = 0;
  int out_fd = 1;
  std::size_t workers = 0;  // 0: TERVANE_WORKERS, else one per logical CPU
};

struct ServeError {
  enum class Kind {
    ClosedDuringInit,  // input ended before the handshake finished
    Handshake,         // an unexpected or invalid handshake message
    Transport,         // reading the input failed
  } kind;
  std::string text;
  // The form main prints after "Error: ".
  std::string debug() const;
};

// Returns once the input has ended and the requests in the pool have been answered; calls
// still running on their own threads are left behind (see `long_calls_running`).
std::expected<void, ServeError> serve_stdio(const McpToolServer& server, const ServeOptions& options = {});

// Long calls (own threads) still under way; main ends the process without unwinding when > 0.
std::size_t long_calls_running();

std::size_t default_worker_count();

}  // namespace tv::mcp
