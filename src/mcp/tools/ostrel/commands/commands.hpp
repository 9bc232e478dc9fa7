// The settings page's commands of the code index, apart from the page's command table:
//
//   settings     get / save the ostrel_* settings, test the service, the log's tail
//   management   one or all stored statuses, the per-file states, nested repositories, the
//                folder check, a search by hand with its timings
//   maintenance  update, rebuild, forget one project (and its watch), forget every project
//
// Commands that take the settings get the held tree (`config::ConfigCell`); a save goes through
// the caller's `SettingsChange`, so the program keeps one order of saves. (watch.hpp: the watch
// commands.) The token and the proxy
// password leave only through `get_ostrel_config`: never in a log line or an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/ostrel/commands/watch.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp::tools::ostrel::commands {

// ---------------------------------------------------------------- settings

struct OstrelConfigResponse {
  std::optional<std::string> base_url;
  std::optional<std::string> token;
  std::uint32_t batch_size = kDefaultBatchSize;
  std::uint32_t max_lines_per_blob = kDefaultMaxLines;
  std::vector<std::string> text_extensions;
  std::vector<std::string> exclude_patterns;
  std::uint64_t watch_debounce_ms = 0;
  bool proxy_enabled = false;
  std::string proxy_host;
  std::uint16_t proxy_port = 0;
  std::string proxy_type;
  std::string proxy_username;
  std::string proxy_password;
  static const json::RecordDesc<OstrelConfigResponse>& record();
};

inline constexpr std::uint64_t kDefaultDebounceMs = 180000;
const std::vector<std::string>& default_text_extensions();
const std::vector<std::string>& default_exclude_patterns();

// The settings with every default filled in.
OstrelConfigResponse ostrel_config_response(const config::McpConfig& mcp);
OstrelConfigResponse get_ostrel_config(const config::ConfigCell& cell);

struct SaveOstrelConfigArgs {
  std::string base_url;
  std::string token;
  std::uint32_t batch_size = 0;
  std::uint32_t max_lines_per_blob = 0;
  std::vector<std::string> text_extensions;
  std::vector<std::string> exclude_patterns;
  std::optional<std::uint64_t> watch_debounce_ms;
  std::optional<bool> proxy_enabled;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  static const json::RecordDesc<SaveOstrelConfigArgs>& record();
};

inline constexpr std::string_view kEmptyBaseUrl = "base_url 不能为空";

// Blanks trimmed; "https://" before an address without a scheme (warned); a scheme in any case
// written lower case; trailing "/" removed. Nothing left of the address: "base_url 不能为空".
std::expected<std::string, std::string> normalize_saved_base_url(std::string_view given);

// Changes the held tree under its lock and saves it; the error is the whole rejection text.
using SettingsChange = std::function<std::expected<void, std::string>(const std::function<void(config::AppConfig&)>&)>;

// Stores the thirteen members; an omitted optional member removes its key. The switch of
// automatic indexing and everything else stay.
std::expected<void, std::string> save_ostrel_config(const SaveOstrelConfigArgs& args, const SettingsChange& change);

struct TestOstrelArgs {
  std::string base_url;
  std::string token;
  static const json::RecordDesc<TestOstrelArgs>& record();
};

struct TestConnectionResult {
  bool success = false;
  std::string message;
  static const json::RecordDesc<TestConnectionResult>& record();
};

// The address and token typed on the page when they are not blank, else the saved ones; the
// saved proxy. GET /health, then the retrieval endpoint with an empty blob list; every request
// at most `timeout`. Only an unusable proxy address or client rejects the call.
std::expected<TestConnectionResult, std::string> test_ostrel_connection(
    const TestOstrelArgs& args, const config::ConfigCell& cell,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The last 1000 lines of <config dir>/tervane/log/ostrel.log, oldest first; bytes that are no
// UTF-8 replaced. A missing file is an empty list.
std::expected<std::vector<std::string>, std::string> read_ostrel_logs();

// ---------------------------------------------------------------- file states

struct FileState {
  std::string path;  // below the root, "/" separators
  bool pending = true;
};

struct ProjectFileStates {
  std::string project_key;
  std::vector<FileState> files;  // walk order
};

// Every file an indexing run would take, and whether every blob name of its current content is
// recorded for the project. Reads and hashes; sends and writes nothing.
std::expected<ProjectFileStates, std::string> collect_project_file_states(const std::string& project_root);

// ---------------------------------------------------------------- management

// {"project_root", "files": [{"path", "status": "indexed"|"pending"}]}
struct FileIndexStatus {
  std::string path;
  std::string status;
  static const json::RecordDesc<FileIndexStatus>& record();
};
struct ProjectFilesStatus {
  std::string project_root;
  std::vector<FileIndexStatus> files;
  static const json::RecordDesc<ProjectFilesStatus>& record();
};
std::expected<ProjectFilesStatus, std::string> get_ostrel_project_files_status(const std::string& project_root);

// Every stored status, with the rule for runs that were killed applied, as the page gets it. The
// value is built once per read of the status file and reused while the file stays the same; only
// the runs it records as going are looked at again on each call.
json::Json get_all_ostrel_index_status();

bool check_directory_exists(const std::string& directory_path);

struct NestedProjectInfo {
  std::string relative_path;
  std::string absolute_path;
  bool is_git_repo = true;
  std::optional<ProjectIndexStatus> index_status;
  std::uint64_t file_count = 0;
  static const json::RecordDesc<NestedProjectInfo>& record();
};
struct ProjectWithNestedStatus {
  ProjectIndexStatus root_status;
  std::vector<NestedProjectInfo> nested_projects;
  std::vector<std::string> regular_directories;
  static const json::RecordDesc<ProjectWithNestedStatus>& record();
};

// The patterns of the nested listing: a configured non-empty list; none for a configured empty
// list; the four defaults when the settings cannot be read or do not say.
std::vector<std::string> nested_exclude_patterns(const std::expected<config::AppConfig, std::string>& settings);
// One level below the root: folders holding a `.git` folder, and the other folders; hidden and
// excluded ones left out; both sorted by bytes.
std::expected<ProjectWithNestedStatus, std::string> get_ostrel_project_with_nested(
    const std::string& project_root, const std::vector<std::string>& exclude_patterns);

struct DebugSearchResult {
  bool success = false;
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::string request_time;
  std::string response_time;
  std::uint64_t total_duration_ms = 0;
  std::optional<std::uint64_t> result_count;
  std::string project_path;
  std::string query;
  static const json::RecordDesc<DebugSearchResult>& record();
};

// The search as `sou` runs it (it may start watching and indexing), with its timings.
using SearchRun = std::function<std::expected<SearchAnswer, std::string>(const OstrelRequest&)>;
DebugSearchResult debug_ostrel_search(const std::string& project_root, const std::string& query, const SearchRun& search);
// {"status": "success", "result": <tool result>} or {"status": "error", "error": <text>}.
std::expected<json::Json, std::string> execute_ostrel_tool(const std::string& tool_name, const json::Json& arguments,
                                                           const SearchRun& search);

// ---------------------------------------------------------------- maintenance

// Removes the project from projects.json (stored keys resolved again) and projects_status.json
// (exact key) under the state lock; an unreadable file is set aside and written back empty. With
// `stop_watch` the project's watch stops too. "已清理项目索引记录: {}" or
// "项目索引记录可能已不存在: {}".
std::expected<std::string, std::string> purge_project_index_records(const std::string& project_root, bool stop_watch);

std::expected<std::string, std::string> trigger_ostrel_index_update(const std::string& project_root);
std::expected<std::string, std::string> trigger_ostrel_index_rebuild(const std::string& project_root);
std::expected<std::string, std::string> remove_ostrel_project_index(const std::string& project_root);
// Deletes and re-creates ~/.ostrel/data under the state lock; answers its path. Without a known
// home it deletes nothing.
std::expected<std::string, std::string> clear_ostrel_cache();

}  // namespace tv::mcp::tools::ostrel::commands
