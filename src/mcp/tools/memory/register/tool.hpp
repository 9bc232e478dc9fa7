// The `ji` tool as the server sees it: its argument record, its definition and its entry. Kept
// apart from the store so that the desktop program links the store without the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/server/table.hpp"
#include "mcp/tools/memory/ji/ji.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp {

inline constexpr std::string_view kJiDisabled = "记忆管理工具已被禁用";

struct MemoryConfigRequest {
  std::optional<double> similarity_threshold;
  std::optional<bool> dedup_on_startup;
  std::optional<bool> enable_dedup;
  static const json::RecordDesc<MemoryConfigRequest>& record();
};

std::string default_category();  // "context"

struct JiyiRequest {
  std::string action;
  std::string project_path;
  std::string content;
  std::string category = default_category();
  std::optional<MemoryConfigRequest> config;
  std::optional<std::string> memory_id;
  static const json::RecordDesc<JiyiRequest>& record();
};

ToolDefinition ji_tool();

// The argument record as the store's handler takes it.
tools::memory::JiArgs ji_args(const JiyiRequest& request);
// A handler's answer as the tool result or JSON-RPC error the client sees.
ToolOutcome ji_outcome(const std::expected<std::string, tools::memory::JiError>& answer);

// Behind the `ji` switch.
ToolEntry ji_entry();

}  // namespace tv::mcp
