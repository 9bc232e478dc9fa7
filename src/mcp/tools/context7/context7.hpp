// The `context7` tool: library documentation from the outside documentation service, with
// suggestions from its search when the library is unknown there.
//
// `handle_context7` reads the settings afresh (the API key) and the service address (built in,
// or TERVANE_CONTEXT7_BASE_URL), then `lookup` does the work; `lookup` takes everything it
// needs as values so tests can point it at a loopback fake with short time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools/context7/tool.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp::context7 {

inline constexpr std::string_view kApiBase = "https://context7.com/api/v2";
inline constexpr std::string_view kSiteUrl = "https://context7.com";
// Test overrides: the API base, and the two time limits in milliseconds.
inline constexpr const char* kBaseUrlEnv = "TERVANE_CONTEXT7_BASE_URL";
inline constexpr const char* kDocsTimeoutEnv = "TERVANE_CONTEXT7_DOCS_TIMEOUT_MS";
inline constexpr const char* kSearchTimeoutEnv = "TERVANE_CONTEXT7_SEARCH_TIMEOUT_MS";

inline constexpr std::string_view kConfigFailed = "获取 Context7 配置失败: {}";
inline constexpr std::string_view kConfigReadFailed = "读取配置文件失败: {}";
inline constexpr std::string_view kLookupFailed = "Context7 查询失败: {}";
inline constexpr std::string_view kRequestFailed = "API 请求失败 (状态码: {}): {}";
inline constexpr std::string_view kUnreadableError = "无法读取错误信息";
inline constexpr std::string_view kBadKey = "API 密钥无效或已过期，请检查配置";
inline constexpr std::string_view kRateLimited = "速率限制已达上限，建议配置 API Key 以获得更高速率限制";
inline constexpr std::string_view kServerError = "Context7 服务器错误: {}";
inline constexpr std::string_view kNoDocs = "未找到相关文档。请尝试调整查询参数。";
inline constexpr std::string_view kSearchStatusFailed = "搜索请求失败: {}";
inline constexpr std::string_view kSearchParseFailed = "解析搜索响应失败: {}";
// Our own refusal of a library text that would climb out of the documentation path.
inline constexpr std::string_view kBadLibrary = "库标识符无效: {}";

struct SearchResult {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::uint64_t> stars;
  std::optional<double> trustScore;
  std::optional<double> benchmarkScore;
  static const json::RecordDesc<SearchResult>& record();
};

struct SearchResponse {
  std::vector<SearchResult> results;
  static const json::RecordDesc<SearchResponse>& record();
};

// The search answer's body as a `SearchResponse`, or the reader's message.
std::expected<SearchResponse, std::string> read_search_results(std::string_view text);

struct Settings {
  std::string base_url = std::string(kApiBase);
  std::string site_url = std::string(kSiteUrl);
  std::optional<std::string> api_key;
  std::chrono::milliseconds docs_timeout{30000};
  std::chrono::milliseconds search_timeout{15000};
};

// The built-in service address unless TERVANE_CONTEXT7_BASE_URL names another, the time limits'
// overrides from the environment, and the given key.
Settings settings_from_environment(std::optional<std::string> api_key);

// "{base}/docs/code/{library}" with every "/"-separated segment of the library percent-encoded;
// a "." or ".." segment is refused, so the text cannot re-target the request.
std::expected<std::string, std::string> docs_url(std::string_view base, std::string_view library);
// The keyword searched after a 404: the part after the last "/", or the whole text.
std::string search_keyword(std::string_view library);
// The answer texts.
std::string not_found_text(std::string_view library, std::string_view site_url);
std::string suggestions_text(std::string_view library, const std::vector<SearchResult>& results);
std::string docs_text(const Context7Request& request, std::string_view body);

// The lookup itself: a success or an error-flagged text; never a JSON-RPC error.
CallToolResult lookup(const Context7Request& request, const Settings& settings);

// The tool handler: settings from the settings file and the environment, then `lookup`.
// A settings file that cannot be read is the one JSON-RPC error (-32603).
std::expected<CallToolResult, ErrorData> handle_context7(const Context7Request& request);

}  // namespace tv::mcp::context7
