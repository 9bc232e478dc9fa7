// One enhancement against the chat service that also serves the code index: its base URL and
// token come from the code-index settings, read afresh for every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tools/enhance/core/core.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/http/http.hpp"

namespace tv::mcp::enhance {

inline constexpr std::string_view kNoBaseUrl = "未配置 Ostrel base_url";
inline constexpr std::string_view kNoToken = "未配置 Ostrel token";
inline constexpr std::string_view kNotExtracted = "未能从响应中提取增强结果";
inline constexpr auto kEnhanceTimeout = std::chrono::seconds(120);

struct PromptEnhancer {
  std::string base_url;  // normalised
  std::string token;     // as stored
  http::Client client;
  std::optional<std::string> project_root;
};

// Fails with the settings' own error, "未配置 Ostrel base_url" or "未配置 Ostrel token".
std::expected<PromptEnhancer, std::string> enhancer_from_config(
    const tools::ostrel::OstrelConfig& config, std::chrono::milliseconds timeout = kEnhanceTimeout);
std::expected<PromptEnhancer, std::string> new_prompt_enhancer();

struct ProjectBlobs {
  std::vector<std::string> names;
  std::optional<std::string> source_root;  // the projects.json key they came from
};
// The names the indexing run stored for the project; never fails (nothing found: none).
ProjectBlobs load_project_blob_names(const PromptEnhancer& enhancer);

struct EnhanceRequest {
  std::string prompt{};
  std::optional<std::string> project_root_path{};
  std::optional<std::string> current_file_path{};
  bool include_history = true;
  std::optional<std::vector<std::string>> selected_history_ids{};
};

struct BuiltRequest {
  json::Json body;
  std::size_t history_count = 0;
};
BuiltRequest build_enhance_request(const PromptEnhancer& enhancer, const EnhanceRequest& request,
                                   const std::vector<std::string>& blob_names);

struct EnhanceResponse {
  std::string enhanced_prompt;
  std::string original_prompt;
  bool success = false;
  std::optional<std::string> error;
  std::uint64_t blob_count = 0;
  std::uint64_t history_count = 0;
  std::optional<std::string> project_root_path;
  std::optional<std::string> blob_source_root;
};

// The answer as the page gets it; absent optional fields are left out.
json::Json to_json(const EnhanceResponse& response);

// One report of a streaming enhancement ("enhance-stream"): "chunk" for every new piece of the
// answer (progress 2 per piece so far, at most 90), then "complete" (100) or "error" (0).
struct EnhanceStreamEvent {
  std::string event_type{};
  std::optional<std::string> chunk{};
  std::optional<std::string> accumulated_text{};
  std::optional<std::string> enhanced_prompt{};
  std::optional<std::string> error{};
  std::uint8_t progress = 0;
};
// The event's payload; its texts are moved, not copied (a chunk event repeats the whole answer).
json::Json to_json(EnhanceStreamEvent event);

inline constexpr std::string_view kChunkEvent = "chunk";
inline constexpr std::string_view kCompleteEvent = "complete";
inline constexpr std::string_view kErrorEvent = "error";
inline constexpr std::uint8_t kChunkProgressStep = 2;
inline constexpr std::uint8_t kChunkProgressCap = 90;
inline constexpr std::string_view kReadFailure = "读取流式响应失败: {}";

using EventSink = std::function<void(EnhanceStreamEvent event)>;

// Posts to "<base>/chat-stream" and reads the answer as it streams. The error is a failure
// before the answer's head (no connection, the time limit, TLS); a non-2xx status or an answer
// without an enhanced prompt is `success` false.
//
// Without `events` the exchange is silent. With them it reports each piece, the completion and
// every failure after the head; a failure while the body streams is then reported, the rest of
// the line buffer is dropped and what arrived so far is still searched for the enhanced prompt.
std::expected<EnhanceResponse, std::string> run_enhancement(const PromptEnhancer& enhancer,
                                                             const EnhanceRequest& request,
                                                             const EventSink& events = {});

}  // namespace tv::mcp::enhance
