// The `ji` tool: `handle_ji` runs one call from its already-read arguments and answers the text
// for the client or an error with its JSON-RPC code. With the `sou` switch on, a call also starts
// the project's code index in the background.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools/memory/memory.hpp"

namespace tv::mcp::tools::memory {

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct MemoryConfigUpdate {
  std::optional<double> similarity_threshold;
  std::optional<bool> dedup_on_startup;
  std::optional<bool> enable_dedup;
};

// The call's arguments as the dispatch read them (`category` already defaulted to "context").
struct JiArgs {
  std::string action;
  std::string project_path;
  std::string content;
  std::string category = "context";
  std::optional<MemoryConfigUpdate> config;
  std::optional<std::string> memory_id;
};

struct JiError {
  int code = kInternalError;
  std::string message;
};

// The path checks of a call, in order; the reason text on failure.
std::expected<void, std::string> check_project_path(std::string_view normalized);

std::expected<std::string, JiError> handle_ji(const JiArgs& args);

}  // namespace tv::mcp::tools::memory
