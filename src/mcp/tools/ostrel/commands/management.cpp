/*
 * Answers the index-management commands: it reports the index state of files and projects, sorts a
 * root's direct subdirectories into nested git projects and plain directories, and runs searches
 * for debugging or as tool calls. The record() descriptors name the JSON keys of the result
 * structs, and most failures travel as std::expected errors holding display text. Both search
 * entry points receive the search as a callable and pass its answer through as_tool_result, so
 * they work on the same JSON an MCP client would get. The project list keeps one mutex-guarded
 * answer between calls and corrects interrupted runs only on the copy it returns.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "mcp/server/tool.hpp"
#include "mcp/tools/ostrel/commands/commands.hpp"
#include "mcp/tools/ostrel/register/register.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::tools::ostrel::commands {

namespace stdfs = std::filesystem;

const json::RecordDesc<FileIndexStatus>& FileIndexStatus::record() {
  // Built on the first call and shared afterwards; C++ runs a function-local static's
  // initialisation once even when several threads arrive together.
  static const json::RecordDesc<FileIndexStatus> d{"struct FileIndexStatus", {
      json::field("path", &FileIndexStatus::path),
      json::field("status", &FileIndexStatus::status),
  }};
  return d;
}

const json::RecordDesc<ProjectFilesStatus>& ProjectFilesStatus::record() {
  static const json::RecordDesc<ProjectFilesStatus> d{"struct ProjectFilesStatus", {
      json::field("project_root", &ProjectFilesStatus::project_root),
      json::field("files", &ProjectFilesStatus::files),
  }};
  return d;
}

const json::RecordDesc<NestedProjectInfo>& NestedProjectInfo::record() {
  using N = NestedProjectInfo;
  static const json::RecordDesc<N> d{"struct NestedProjectInfo", {
      json::field("relative_path", &N::relative_path),
      json::field("absolute_path", &N::absolute_path),
      json::field("is_git_repo", &N::is_git_repo),
      json::field("index_status", &N::index_status),
      json::field("file_count", &N::file_count),
  }};
  return d;
}

const json::RecordDesc<ProjectWithNestedStatus>& ProjectWithNestedStatus::record() {
  using P = ProjectWithNestedStatus;
  static const json::RecordDesc<P> d{"struct ProjectWithNestedStatus", {
      json::field("root_status", &P::root_status),
      json::field("nested_projects", &P::nested_projects),
      json::field("regular_directories", &P::regular_directories),
  }};
  return d;
}

const json::RecordDesc<DebugSearchResult>& DebugSearchResult::record() {
  using D = DebugSearchResult;
  static const json::RecordDesc<D> d{"struct DebugSearchResult", {
      json::field("success", &D::success),
      json::field("result", &D::result),
      json::field("error", &D::error),
      json::field("request_time", &D::request_time),
      json::field("response_time", &D::response_time),
      json::field("total_duration_ms", &D::total_duration_ms),
      json::field("result_count", &D::result_count),
      json::field("project_path", &D::project_path),
      json::field("query", &D::query),
  }};
  return d;
}

// A failed state lookup is passed on unchanged. The path strings are moved out of the local
// states, so they must not be read again after the loop.
std::expected<ProjectFilesStatus, std::string> get_ostrel_project_files_status(const std::string& project_root) {
  auto states = collect_project_file_states(project_root);
  if (!states) return std::unexpected(states.error());
  ProjectFilesStatus out;
  out.project_root = std::move(states->project_key);
  out.files.reserve(states->files.size());
  for (auto& f : states->files) out.files.push_back(FileIndexStatus{std::move(f.path), f.pending ? "pending" : "indexed"});
  return out;
}

namespace {

std::string_view status_name(IndexStatus s) {
  switch (s) {
    case IndexStatus::Idle: return "Idle";
    case IndexStatus::Indexing: return "Indexing";
    case IndexStatus::Synced: return "Synced";
    case IndexStatus::Failed: return "Failed";
  }
  // Reached only when the value matches none of the enumerators.
  return "Idle";
}

std::string debug_time(const std::optional<time::TimePoint>& t) {
  return t ? fmt::format("Some({})", time::to_rfc3339(*t, false)) : std::string("None");
}

}  // namespace

json::Json get_all_ostrel_index_status() {
  TV_DEBUG(kCommandsTarget, "📋 [get_all_ostrel_index_status] 开始获取所有项目索引状态");
  const std::shared_ptr<const ProjectsIndexStatus> all = projects_status_snapshot();
  TV_DEBUG(kCommandsTarget, "📊 [get_all_ostrel_index_status] 返回项目数: {}", all->projects.size());

  // The answer built from the snapshot the state files keep while the file stays the same: kept
  // once that snapshot comes back a second time (a file just written is read anew each time and
  // is not worth the copy).
  struct Answer {
    // Guards the three fields below. The JSON is built outside the lock, so two first callers may
    // both do that work, which costs time but not correctness.
    std::mutex mutex;
    // Weak on purpose: remembering a snapshot that was seen once does not keep it in memory.
    std::weak_ptr<const ProjectsIndexStatus> seen;
    // The snapshot that value was built from. Holding it strongly keeps its address from being
    // reused, so the pointer comparison cannot match a different snapshot by chance.
    std::shared_ptr<const ProjectsIndexStatus> source;
    // Holds the statuses as recorded, before interrupted runs are corrected.
    json::Json value;
  };
  static Answer* last = new Answer();  // never destroyed: commands may run while the program ends
  json::Json out;
  bool built = false;
  {
    std::lock_guard lock(last->mutex);
    if (last->source == all) {
      out = last->value;
      built = true;
    }
  }
  if (!built) {
    out = json::to_value(json::to_ordered(*all));
    std::lock_guard lock(last->mutex);
    // For one unchanged snapshot, the first call builds the JSON and sets seen, the second builds
    // it again and stores it, and the third copies the stored value. A new snapshot starts this
    // count again.
    if (last->seen.lock() == all) {
      last->source = all;
      last->value = out;
    } else {
      last->seen = all;
    }
  }

  // A run killed mid-way must not show as running for ever in the list either.
  std::set<std::string> interrupted;
  // Runs after the cache step on each call, because a run recorded as Indexing can turn out to be
  // interrupted later while the snapshot stays the same.
  for (const auto& [key, recorded] : all->projects) {
    if (recorded.status != IndexStatus::Indexing) continue;
    // The snapshot is const and shared with other readers, so the correction is made on a copy.
    ProjectIndexStatus status = recorded;
    settle_interrupted_run(key, status);
    // Still Indexing after the check, so the entry already in the answer stands.
    if (status.status == IndexStatus::Indexing) continue;
    out["projects"][key] = json::to_value(json::to_ordered(status));
    interrupted.insert(key);
  }
  // The level is tested once up front so that the loop over the projects is skipped when its lines
  // would not be logged.
  if (log::enabled(log::Level::Debug))
    for (const auto& [key, status] : all->projects)
      TV_DEBUG(kCommandsTarget, "📁 [get_all_ostrel_index_status] 项目: path={}, status={}, total_files={}, last_success_time={}",
               key, status_name(interrupted.contains(key) ? IndexStatus::Failed : status.status), status.total_files,
               debug_time(status.last_success_time));
  return out;
}

// canonical() fails for a path that does not exist; the path is then tested as given. Both calls
// use error codes, so a missing or unreadable path gives false instead of an exception.
bool check_directory_exists(const std::string& directory_path) {
  std::error_code ec;
  stdfs::path p = stdfs::canonical(directory_path, ec);
  if (ec) p = directory_path;
  std::error_code dir_ec;
  return stdfs::is_directory(p, dir_ec);
}

// A configured list wins even when it is empty, which means no patterns at all; the defaults apply
// only when the settings failed to load or hold no list.
std::vector<std::string> nested_exclude_patterns(const std::expected<config::AppConfig, std::string>& settings) {
  if (settings && settings->mcp_config.ostrel_exclude_patterns) return *settings->mcp_config.ostrel_exclude_patterns;
  return default_exclude_patterns();
}

std::expected<ProjectWithNestedStatus, std::string> get_ostrel_project_with_nested(
    const std::string& project_root, const std::vector<std::string>& exclude_patterns) {
  const std::string missing = fmt::format("项目根目录不存在: {}", project_root);
  std::error_code ec;
  if (!check_directory_exists(project_root) || !stdfs::is_directory(project_root, ec)) return std::unexpected(missing);

  ProjectWithNestedStatus out;
  out.root_status = get_project_status(project_root);
  const std::vector<glob::Pattern> globs = build_exclude_matcher(exclude_patterns);

  stdfs::directory_iterator it(project_root, ec);
  if (ec) return std::unexpected(fmt::format("读取项目根目录失败: {}", ec.message()));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    // Errors about a single entry go into their own error codes. Stored in ec, they would end the
    // loop and fail the whole listing.
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec)) continue;  // links followed
    std::string name = entry.path().filename().string();
    // Keeps bytes that are not UTF-8 out of the names that go into the JSON answer.
    if (!text::is_valid_utf8(name)) name.clear();
    if (name.starts_with(".") || is_path_excluded(name, globs)) continue;
    std::error_code git_ec;
    // Only a .git directory counts. Where .git is a file, as in git worktrees and submodules, the
    // entry is listed as a regular directory.
    if (stdfs::is_directory(entry.path() / ".git", git_ec)) {
      NestedProjectInfo info;
      info.relative_path = name;
      // The normalised path is also the key for the status lookup below, so it has to be set
      // first.
      info.absolute_path = normalize_project_root(text::path_text(entry.path()));
      info.index_status = get_project_status(info.absolute_path);
      // An Idle project reports 0 files whatever its total says; a Synced one with a total of 42
      // reports 42.
      info.file_count = info.index_status->status == IndexStatus::Idle ? 0 : info.index_status->total_files;
      out.nested_projects.push_back(std::move(info));
    } else {
      out.regular_directories.push_back(std::move(name));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops by its own
  // condition and the error is still in ec here. The call then fails rather than returning a
  // partial list.
  if (ec) return std::unexpected(fmt::format("读取目录条目失败: {}", ec.message()));
  // Directory iteration has no defined order; sorting gives the page a stable one.
  std::sort(out.nested_projects.begin(), out.nested_projects.end(),
            [](const NestedProjectInfo& a, const NestedProjectInfo& b) { return a.relative_path < b.relative_path; });
  std::sort(out.regular_directories.begin(), out.regular_directories.end());
  return out;
}

namespace {

// The search's answer as the MCP client would see it: the tool result, or the error's text.
std::expected<json::OrderedJson, std::string> as_tool_result(const std::expected<SearchAnswer, std::string>& answer) {
  auto outcome = sou_outcome(answer);
  if (!outcome) return std::unexpected(outcome.error().to_string());
  return outcome->to_json();
}

}  // namespace

DebugSearchResult debug_ostrel_search(const std::string& project_root, const std::string& query, const SearchRun& search) {
  DebugSearchResult out;
  out.project_path = project_root;
  out.query = query;
  out.request_time = time::utc_millis_text(time::now());
  // The steady clock measures the duration, so a change of the system time between the two
  // wall-clock stamps cannot distort it.
  const auto started = std::chrono::steady_clock::now();
  TV_INFO(kCommandsTarget, "[调试搜索] 开始执行: project={}, query={}", project_root, query);
  const auto result = as_tool_result(search(OstrelRequest{project_root, query}));
  out.response_time = time::utc_millis_text(time::now());
  out.total_duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  TV_INFO(kCommandsTarget, "[调试搜索] 执行完成: 耗时 {}ms", out.total_duration_ms);
  // Times and duration are filled in before this check, so a failed search reports them too.
  if (!result) {
    out.error = fmt::format("执行失败: {}", result.error());
    TV_ERROR(kCommandsTarget, "[调试搜索] 错误: {}", *out.error);
    return out;
  }
  out.success = true;
  std::string gathered;
  const auto content = result->find("content");
  if (content != result->end() && content->is_array()) {
    // Counts the content items of every type, while the text below comes only from items of type
    // "text" with a string. Two text items and one image give a count of 3 and the two texts
    // joined without a separator.
    out.result_count = content->size();
    for (const auto& item : *content) {
      const auto type = item.find("type");
      const auto text = item.find("text");
      if (type != item.end() && *type == "text" && text != item.end() && text->is_string())
        gathered += text->get_ref<const std::string&>();
    }
  }
  out.result = std::move(gathered);
  return out;
}

// Fails in two ways: an unknown tool, a missing argument or an unreadable result is an unexpected
// value, while a search that ran and failed is a normal return with status "error". Callers have
// to check both.
std::expected<json::Json, std::string> execute_ostrel_tool(const std::string& tool_name, const json::Json& arguments,
                                                           const SearchRun& search) {
  if (tool_name != "search_context") return std::unexpected(fmt::format("未知的工具: {}", tool_name));
  // A missing key, a value that is not a string and arguments that are not an object look the same
  // to the caller. An empty string counts as present.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto root = text_member("project_root_path");
  if (!root) return std::unexpected(std::string("缺少project_root_path参数"));
  const auto query = text_member("query");
  if (!query) return std::unexpected(std::string("缺少query参数"));
  const auto result = as_tool_result(search(OstrelRequest{*root, *query}));
  if (!result) return json::Json{{"status", "error"}, {"error", result.error()}};
  // Dumping and parsing again turns the ordered JSON type into the plain one this function
  // returns.
  auto value = json::parse(result->dump());
  if (!value) return std::unexpected(std::string("结果序列化失败"));
  return json::Json{{"status", "success"}, {"result", std::move(*value)}};
}

}  // namespace tv::mcp::tools::ostrel::commands
