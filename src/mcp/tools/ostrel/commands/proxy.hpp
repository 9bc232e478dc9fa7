// The code-search page's proxy commands: finding local proxies for the code-index service
// (`detect_ostrel_proxy`, every candidate probed at once) and measuring the service through a
// proxy against a direct connection (`test_ostrel_proxy_speed`: ping, searches, a single-file
// and a project upload, with `speed_test_progress` events as it goes).
//
// Nothing here writes: neither the settings nor the index state files. Proxy credentials go to
// the HTTP library only; no result, event or log line holds a password.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "pendra/features/network/network.hpp"
#include "utils/http/http.hpp"
#include "utils/json/json.hpp"

namespace tv::mcp::tools::ostrel::commands {

inline constexpr std::string_view kProxyTarget = "tervane::mcp::tools::ostrel::commands";
inline constexpr std::string_view kProgressEvent = "speed_test_progress";

// ---------------------------------------------------------------- detection

struct ProxyCandidate {
  std::uint16_t port;
  std::string kind;  // "http" / "socks5"
  bool operator==(const ProxyCandidate&) const = default;
};
// The six usual ports, then each extra port (0 skipped) as http and socks5, no pair twice.
std::vector<ProxyCandidate> proxy_candidates(const std::optional<std::vector<std::uint16_t>>& extra_ports);

inline constexpr std::size_t kMaxParallelProbes = 32;
// Every candidate that works, fastest probe first (equal times in finishing order).
std::vector<network::DetectedProxy> detect_ostrel_proxy(const std::optional<std::vector<std::uint16_t>>& extra_ports,
                                                        const network::ProbeLimits& limits = {},
                                                        std::size_t max_parallel = kMaxParallelProbes);

// ---------------------------------------------------------------- speed test

struct SearchResultSnippet {
  std::string file_path;
  std::string snippet;
  std::optional<std::uint32_t> line_number;
};
struct SearchResultPreview {
  std::uint64_t total_matches = 0;
  std::vector<SearchResultSnippet> snippets;
  std::uint64_t response_length = 0;
};
// The match count and a few snippets of a search answer, whatever its shape.
SearchResultPreview build_search_preview(std::string_view body);

struct SpeedTestMetric {
  std::string name;
  std::string metric_type;
  std::optional<std::uint64_t> proxy_time_ms;
  std::optional<std::uint64_t> direct_time_ms;
  bool success = true;
  std::optional<std::string> error;
  std::optional<SearchResultPreview> search_result_preview;  // key left out when absent
  // Marks the metric failed and adds a note on a line of its own.
  void fail(const std::string& note);
};

struct ProxySpeedTestResult {
  std::string mode;
  std::optional<network::DetectedProxy> proxy_info;
  std::vector<SpeedTestMetric> metrics;
  std::string timestamp;
  std::string recommendation;
  bool success = true;
};

json::Json to_json(const SearchResultPreview& preview);
json::Json to_json(const SpeedTestMetric& metric);
json::Json to_json(const ProxySpeedTestResult& result);

// 1024-based: "512B", "1.50KB", "2.00MB", "1.00GB".
std::string format_byte_size(std::uint64_t bytes);
// At most `limit` bytes, never splitting a character; "..." added when cut.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit);
// The query when at most 30 bytes, else its first 30 bytes and "...".
std::string query_label(std::string_view query);

struct TestQueries {
  std::vector<std::string> queries;
  bool truncated = false;  // more than five were given
};
// Split at line breaks, then at ";", trimmed, empty pieces dropped; the first five kept; none:
// the single query "代码搜索测试".
TestQueries split_test_queries(std::string_view text);

// Verdict and summary of the recommendation.
std::string speed_test_recommendation(const std::string& mode, bool test_proxy, bool test_direct,
                                      const std::vector<SpeedTestMetric>& metrics);

struct SpeedTestArgs {
  std::string test_mode;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::string test_query;
  std::string project_root_path;
  std::optional<std::string> project_upload_mode;
  std::optional<std::uint32_t> project_upload_max_files;
};

struct SpeedTestProxy {
  std::string kind = "http";
  std::string host = "127.0.0.1";
  std::uint16_t port = 7890;
  std::optional<std::string> username;
  std::optional<std::string> password;
};
// The proxied client (with `proxy`) or the direct one: 10 s to connect, 120 s per request
// unless the request says otherwise, no redirects.
std::expected<http::Client, std::string> build_speed_test_client(const std::optional<SpeedTestProxy>& proxy);

using FileLister = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& root)>;

struct SpeedTestDeps {
  const config::ConfigCell* settings = nullptr;
  // Sends one event to the page; a failure is ignored.
  std::function<void(std::string_view, const json::Json&)> emit;
  // The project's indexable files, relative paths in walk order.
  FileLister list_files;
  // A uniform whole number in [0, n).
  std::function<std::size_t(std::size_t n)> pick;
};

std::expected<ProxySpeedTestResult, std::string> test_ostrel_proxy_speed(const SpeedTestArgs& args,
                                                                         const SpeedTestDeps& deps);

// The relative paths of the project's indexable files in walk order (the file states' list).
std::expected<std::vector<std::string>, std::string> project_file_list(const std::string& root);

}  // namespace tv::mcp::tools::ostrel::commands
