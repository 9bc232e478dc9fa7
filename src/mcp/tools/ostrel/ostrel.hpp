// The code index: projects collected into hashed pieces, uploaded to the outside code-index
// service, and searched there; linked into both programs.
//
// State: `~/.ostrel/data/projects.json` (project key -> blob names) and `projects_status.json`
// (project key -> ProjectIndexStatus). Every load -> change -> save runs under the state lock
// (`~/.ostrel/locks/state.lock`, `update_project_status`, `update_blob_names`); reads take no
// lock and write nothing. A run holds its project's lock (`~/.ostrel/locks/<hash>.lock`) from
// start to end, so runs of one project queue, and a stored "indexing" whose lock is free reads
// as "failed" (the run was killed).
//
// Entry points:
//   index_codebase(config, root)        one indexing run, on the calling thread
//   start_background_index(config, root) the same on a thread of its own (detached, counted)
//   search_context(request, hooks)      the `sou` search: state, wait, retrieval, hint
//   project_index_state(root)           Missing / Idle / Synced / Indexing / Failed
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "utils/fs/fs.hpp"
#include "utils/glob/glob.hpp"
#include "utils/http/http.hpp"
#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::tools::ostrel {

namespace stdfs = std::filesystem;
using json::Json;

inline constexpr std::string_view kTarget = "tervane::mcp::tools::ostrel::mcp";
inline constexpr std::string_view kNoHome = "无法确定用户主目录";
inline constexpr std::string_view kInterrupted = "索引进程已中断";
// A run whose project record was removed while it went on: the removal stands.
inline constexpr std::string_view kRecordRemoved = "项目索引记录已在索引期间被删除，本次结果未保存";

// ---------------------------------------------------------------- state files

enum class IndexStatus { Idle, Indexing, Synced, Failed };
// Derived for the search; the numbers are the codes other modules speak of.
enum class IndexState { Missing = 0, Idle = 1, Synced = 2, Indexing = 3, Failed = 4 };
std::string_view index_state_name(IndexState state);

struct ProjectIndexStatus {
  std::string project_root;
  IndexStatus status = IndexStatus::Idle;
  std::uint8_t progress = 0;
  std::uint64_t total_files = 0;
  std::uint64_t indexed_files = 0;
  std::uint64_t pending_files = 0;
  std::uint64_t failed_files = 0;
  std::optional<time::TimePoint> last_success_time;
  std::optional<time::TimePoint> last_failure_time;
  std::optional<std::string> last_error;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> directory_stats;
  std::vector<std::string> recent_indexed_files;
  static const json::RecordDesc<ProjectIndexStatus>& record();
};

struct ProjectsIndexStatus {
  std::map<std::string, ProjectIndexStatus> projects;
  static const json::RecordDesc<ProjectsIndexStatus>& record();
};

using BlobNameMap = std::map<std::string, std::vector<std::string>>;

// Drops a leading "//?/" or "\\?\" and turns every "\" into "/".
std::string normalize_project_root(std::string_view path);
// The canonical path (the path as given when it cannot be resolved), invalid text replaced,
// then normalised. The key of both state files.
std::string project_key(std::string_view path);
ProjectIndexStatus fresh_status(const std::string& key);

// ~/.ostrel; an error when the home folder is unknown.
std::expected<stdfs::path, std::string> ostrel_dir();
// The two files' paths; their folder is created first (a failure shows later).
std::expected<stdfs::path, std::string> projects_file_path();
std::expected<stdfs::path, std::string> projects_status_file_path();

// Never fail: a missing or unreadable file reads as empty.
BlobNameMap load_blob_name_map();
ProjectsIndexStatus load_projects_status();
// The status file as parsed, shared and never changed: the same object comes back for as long as
// the file keeps a stamp that had settled when it was read (readers poll it far more often than
// runs write it), a new one after every change.
std::shared_ptr<const ProjectsIndexStatus> projects_status_snapshot();
// Pretty JSON (two blanks), written atomically 0600. The caller holds the state lock.
std::expected<void, std::string> save_projects_status(const ProjectsIndexStatus& all);
std::string serialize_projects_status(const ProjectsIndexStatus& all);

// The lock every load -> change -> save of the two files holds.
std::expected<fs::FileLock, std::string> acquire_state_lock();
// Load the status file, change the project's entry (a fresh one is inserted), save; all under
// the state lock. An unreadable file is set aside before it is replaced.
std::expected<void, std::string> update_project_status(std::string_view root,
                                                       const std::function<void(ProjectIndexStatus&)>& change);
// The same for an entry that is still there: one removed meanwhile stays removed (kRecordRemoved).
std::expected<void, std::string> update_recorded_project_status(std::string_view root,
                                                                const std::function<void(ProjectIndexStatus&)>& change);
// Re-reads projects.json under the state lock and replaces the one project's list; with
// `only_if_recorded`, only while the project still has its status entry (else kRecordRemoved).
// A failed write is "写入 projects.json 失败: {} (路径: {})" (the status file's likewise).
std::expected<void, std::string> update_blob_names(const std::string& key, const std::vector<std::string>& names,
                                                   bool only_if_recorded = false);

// The lock file a run of this project holds.
std::expected<stdfs::path, std::string> project_lock_path(const std::string& key);
// True when no process holds the project's run lock.
bool project_lock_is_free(const std::string& key);

// The stored entry (a fresh one when there is none); an "indexing" entry whose run lock is free
// comes back "failed" with "索引进程已中断". Nothing is written.
ProjectIndexStatus get_project_status(std::string_view root);
// That rule applied to one stored entry under its key.
void settle_interrupted_run(const std::string& key, ProjectIndexStatus& status);
IndexState project_index_state(std::string_view root);

// ---------------------------------------------------------------- service client

struct OstrelConfig {
  std::optional<std::string> base_url;
  std::optional<std::string> token;
  std::optional<std::uint32_t> batch_size;
  std::optional<std::uint32_t> max_lines_per_blob;
  std::optional<std::vector<std::string>> text_extensions;
  std::optional<std::vector<std::string>> exclude_patterns;
  std::optional<bool> proxy_enabled;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> smart_wait_range;
};

inline constexpr std::uint32_t kDefaultBatchSize = 10;
inline constexpr std::uint32_t kDefaultMaxLines = 800;

OstrelConfig ostrel_config_from(const config::McpConfig& mcp);
// Reads config.json afresh; "读取配置文件失败: {}" when it cannot be read.
std::expected<OstrelConfig, std::string> load_ostrel_config();

// Whole-request limit 60 s, no redirects, the configured proxy (credentials apart from the URL).
std::expected<http::Client, std::string> build_ostrel_http_client(
    const OstrelConfig& config, std::chrono::milliseconds timeout = std::chrono::seconds(60));

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds ms);
using Attempt = std::function<std::expected<Json, std::string>()>;
// Up to three attempts; a failure whose text holds "timeout", "connection", "network" or
// "temporary" waits base × 2^(n−1) seconds and tries again.
std::expected<Json, std::string> retry_request(const Attempt& attempt, double base_delay_seconds, const Sleeper& sleep);
bool is_retryable(std::string_view message);

struct BlobItem {
  std::string path;
  std::string content;
};

// Compact JSON bodies exactly as the service expects them.
std::expected<std::string, std::string> upload_body(const std::vector<BlobItem>& blobs);
std::expected<std::string, std::string> retrieval_body(const std::vector<std::string>& names, std::string_view query);

// One POST of a JSON body with the bearer token; the status line is logged with `status_log`
// ("HTTP响应状态: {}"). A non-2xx answer is "HTTP {} {}" with the status and body.
std::expected<Json, std::string> post_json(const http::Client& client, const std::string& url, const std::string& token,
                                           const std::string& body, std::string_view status_log);
std::expected<Json, std::string> upload_batch(const http::Client& client, const std::string& base_url,
                                              const std::string& token, const std::vector<BlobItem>& blobs,
                                              const Sleeper& sleep);
std::expected<Json, std::string> retrieve_context(const http::Client& client, const std::string& base_url,
                                                  const std::string& token, std::string_view query,
                                                  const std::vector<std::string>& names, const Sleeper& sleep);

// ---------------------------------------------------------------- collection

std::string blob_name(std::string_view path, std::string_view content);

struct CollectStats {
  std::size_t scanned = 0;
  std::size_t indexed = 0;
  std::size_t blobs = 0;
  std::size_t excluded = 0;
};

// Valid patterns only; each invalid one is logged ("无效的排除模式，跳过: {}") and left out.
std::vector<glob::Pattern> build_exclude_matcher(const std::vector<std::string>& patterns);
// `rel_path` uses "/": excluded when a glob matches it whole or matches one of its parts.
bool is_path_excluded(std::string_view rel_path, const std::vector<glob::Pattern>& globs);
std::optional<glob::Gitignore> build_gitignore_matcher(const stdfs::path& root);
enum class TextDecoding { Utf8, Gbk, Windows1252, Utf8Lossy };
struct DecodedText {
  std::string text;
  TextDecoding decoding = TextDecoding::Utf8;
};
// A file's bytes as text: UTF-8 (a byte-order mark honoured), else GBK, else Windows-1252, else
// UTF-8 with replacement characters.
DecodedText decode_file_text(std::string bytes);
// Nothing for a file that cannot be read or is no regular file (a FIFO, a device).
std::optional<std::string> read_file_with_encoding(const stdfs::path& file);
// `max_lines` 0 acts as 800.
std::vector<BlobItem> split_into_blobs(const std::string& rel_path, const std::string& text, std::uint32_t max_lines);
// The blob names of those pieces, without copying them out.
std::vector<std::string> blob_names_of(const std::string& rel_path, const std::string& text, std::uint32_t max_lines);
// The extension test: ".{ext}" lower-cased, compared exactly with the list.
bool has_text_extension(std::string_view file_name, const std::vector<std::string>& extensions);

// What the project walk reports: every file (excluded ones marked) and every excluded folder,
// which is not entered. `rel` uses "/" and is valid UTF-8; `full` is the path as the file system
// is asked for it.
struct WalkItem {
  const std::string& full;
  const std::string& rel;
  const std::string& name;
  bool is_dir;
  bool excluded;
};
// Depth first with a stack of folders: a listing is gone through in the file system's order and
// the last folder found is walked next. Ignored entries (root `.gitignore`) are not reported;
// folders that cannot be listed, and folders entered before (link cycles), are passed over.
void walk_project_tree(const std::string& root, const std::vector<glob::Pattern>& globs,
                       const std::optional<glob::Gitignore>& gitignore, const std::function<void(const WalkItem&)>& visit);

std::expected<std::vector<BlobItem>, std::string> collect_code_files(const std::string& root,
                                                                     const std::vector<std::string>& extensions,
                                                                     const std::vector<std::string>& patterns,
                                                                     std::uint32_t max_lines,
                                                                     CollectStats* stats = nullptr);

// ---------------------------------------------------------------- indexing run

struct RunOptions {
  Sleeper sleep = real_sleep;  // the retries' waits
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
};

// Brings the project's index up to date and returns the recorded blob names.
std::expected<std::vector<std::string>, std::string> index_codebase(const OstrelConfig& config, const std::string& root,
                                                                    const RunOptions& options = {});
void background_index_task(const OstrelConfig& config, const std::string& root);
// `background_index_task` on a thread of its own; the search and `ji` never wait for it. Nothing
// is started while a run of the same project started here (or counted by a scope naming it) is
// still going.
void start_background_index(const OstrelConfig& config, const std::string& root);
// Starts a background run unless the project is synced or being indexed; returns at once.
void ensure_background_index(const OstrelConfig& config, const std::string& root);
// Background runs still going in this process.
std::size_t background_runs_active();
// Counts a run made on some other thread (the watcher's re-index loop) as a background run
// while it lives, so that shutdown and `wait_background_runs` see it too.
class BackgroundRunScope {
 public:
  // With a project root, a background run of that project is not started while the scope lives.
  explicit BackgroundRunScope(std::string_view root = {});
  ~BackgroundRunScope();
  BackgroundRunScope(const BackgroundRunScope&) = delete;
  BackgroundRunScope& operator=(const BackgroundRunScope&) = delete;

 private:
  std::string key_;
};
// Waits until no background run is going (tests, orderly shutdown); false on timeout.
bool wait_background_runs(std::chrono::milliseconds timeout);
// A root the index takes: an existing folder, no NUL ("项目路径不存在: {}", "项目路径不是目录: {}",
// "路径包含非法字符 '\0': {}"). Anything else is refused before a record is written, so a typo
// never becomes a permanent failed project. A relative path resolves against the working folder.
std::expected<void, std::string> check_project_root(std::string_view root);
// A refused root answers "索引更新失败: " with the check's text.
std::expected<std::string, std::string> trigger_index_update(const std::string& root);

// ---------------------------------------------------------------- search

struct OstrelRequest {
  std::string project_root_path;
  std::string query;
};

// The watcher's side of a search; a search with no hook skips watching.
struct WatchHook {
  std::function<bool(const std::string& root)> is_watching;
  std::function<std::expected<void, std::string>(const OstrelConfig&, const std::string& root)> start_watching;
};
// Process-wide: the watcher sets it when it starts up.
void set_watch_hook(WatchHook hook);

struct SearchHooks {
  Sleeper sleep = real_sleep;
  // Uniform whole number in [lo, hi].
  std::function<std::uint64_t(std::uint64_t lo, std::uint64_t hi)> random;
  std::function<void(const OstrelConfig&, const std::string& root)> start_background = start_background_index;
  std::optional<WatchHook> watch;  // nothing: the process-wide hook
};

struct SearchAnswer {
  std::string text;
  bool is_error = false;
};

inline constexpr std::string_view kHintBackground =
    "\n\n💡 提示：当前项目索引尚未完全初始化，已在后台启动索引，稍后搜索结果会更完整。";
inline constexpr std::string_view kHintWaited = "\n\n💡 提示：检测到索引正在进行中，已等待 {} 秒以获取更完整的搜索结果。";
inline constexpr std::string_view kNotIndexed = "项目尚未索引或索引为空，请先执行索引操作";
inline constexpr std::string_view kNoResult = "No relevant code context found for your query.";

// `s` begins with `scheme` ("http://"), letters compared without ASCII case.
bool starts_with_scheme(std::string_view s, std::string_view scheme);

// "https://" before a scheme-less address (schemes compared without case), blanks and
// trailing "/" removed.
std::string normalize_search_base_url(std::string_view base_url);

// A tool answer, or the -32603 message when the settings cannot be read.
std::expected<SearchAnswer, std::string> search_context(const OstrelRequest& request, const SearchHooks& hooks = {});

}  // namespace tv::mcp::tools::ostrel

template <>
struct tv::json::EnumVariants<tv::mcp::tools::ostrel::IndexStatus> {
  using S = tv::mcp::tools::ostrel::IndexStatus;
  static constexpr std::array<std::pair<std::string_view, S>, 4> list{
      {{"idle", S::Idle}, {"indexing", S::Indexing}, {"synced", S::Synced}, {"failed", S::Failed}}};
};
