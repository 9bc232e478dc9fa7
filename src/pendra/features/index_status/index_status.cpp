#include "pendra/features/index_status/index_status.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "pendra/commands/registry.hpp"
#include "utils/glob/glob.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::app::inline_commands {

namespace stdfs = std::filesystem;

namespace {

// Compiled once per listing; a pattern that does not compile excludes nothing.
std::vector<glob::Pattern> compile_patterns(const std::optional<std::vector<std::string>>& patterns) {
  std::vector<glob::Pattern> out;
  if (!patterns) return out;
  for (const auto& p : *patterns)
    if (auto compiled = glob::compile_exclude(p)) out.push_back(std::move(*compiled));
  return out;
}

// A direct child's relative path is its one name, so matching the whole text and matching each
// part are the same test here.
bool excluded(const std::string& name, const std::vector<glob::Pattern>& globs) {
  return std::any_of(globs.begin(), globs.end(), [&](const glob::Pattern& g) { return g.matches(name); });
}

}  // namespace

Json fresh_index_status(const std::string& key) {
  return Json{{"project_root", key},       {"status", "idle"},          {"progress", 0},
              {"total_files", 0},          {"indexed_files", 0},        {"pending_files", 0},
              {"failed_files", 0},         {"last_success_time", nullptr}, {"last_failure_time", nullptr},
              {"last_error", nullptr},     {"directory_stats", Json::object()}, {"recent_indexed_files", Json::array()}};
}

// No index state is kept by this build, so every project reads as never indexed.
Json get_ostrel_index_status(const std::string& project_root_path) {
  return fresh_index_status(mcp::tools::ostrel::project_key(project_root_path));
}

Json get_all_ostrel_index_status() {
  TV_DEBUG(kOstrelCommandsTarget, fmt::runtime(kAllStatusStartLog));
  const Json projects = Json::object();
  TV_DEBUG(kOstrelCommandsTarget, fmt::runtime(kAllStatusCountLog), projects.size());
  return Json{{"projects", projects}};
}

std::optional<std::vector<std::string>> exclude_patterns(const std::expected<config::AppConfig, std::string>& settings) {
  if (settings && settings->mcp_config.ostrel_exclude_patterns) {
    const auto& configured = *settings->mcp_config.ostrel_exclude_patterns;
    if (configured.empty()) return std::nullopt;
    return configured;
  }
  return std::vector<std::string>{"node_modules", ".git", "target", "dist"};
}

std::expected<Json, std::string> get_ostrel_project_with_nested(const std::string& project_root_path,
                                                               const std::optional<std::vector<std::string>>& exclude) {
  std::error_code ec;
  if (!check_directory_exists(project_root_path) || !stdfs::is_directory(project_root_path, ec))
    return std::unexpected(fmt::format(fmt::runtime(kRootMissing), project_root_path));
  Json root_status = get_ostrel_index_status(project_root_path);

  stdfs::directory_iterator it(project_root_path, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kRootReadFailed), ec.message()));
  const std::vector<glob::Pattern> globs = compile_patterns(exclude);
  Json nested = Json::array();
  std::vector<std::string> regular;
  std::vector<std::pair<std::string, Json>> found;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kEntryReadFailed), ec.message()));
    const auto& entry = *it;
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec)) continue;  // links followed
    std::string name = entry.path().filename().string();
    if (!text::is_valid_utf8(name)) name.clear();
    if (name.starts_with(".") || excluded(name, globs)) continue;
    std::error_code git_ec;
    if (stdfs::is_directory(entry.path() / ".git", git_ec)) {
      std::string key = mcp::tools::ostrel::normalize_project_root(text::path_text(entry.path()));
      Json status = get_ostrel_index_status(key);
      const std::uint64_t count = status["status"] == "idle" ? 0 : status["total_files"].get<std::uint64_t>();
      found.emplace_back(name, Json{{"relative_path", name},
                                    {"absolute_path", key},
                                    {"is_git_repo", true},
                                    {"index_status", status},
                                    {"file_count", count}});
    } else {
      regular.push_back(name);
    }
  }
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kEntryReadFailed), ec.message()));
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(regular.begin(), regular.end());
  for (auto& [n, info] : found) nested.push_back(std::move(info));
  return Json{{"root_status", root_status}, {"nested_projects", nested}, {"regular_directories", regular}};
}

bool check_directory_exists(const std::string& directory_path) {
  std::error_code ec;
  stdfs::path p = stdfs::canonical(directory_path, ec);
  if (ec) p = directory_path;
  std::error_code dir_ec;
  return stdfs::is_directory(p, dir_ec);
}

namespace {
template <class T>
Json value_of(const T& record) {
  return Json::parse(json::to_compact(json::to_ordered(record)));
}
}  // namespace

Json get_icon_cache_stats() { return value_of(mcp::icon::get_icon_cache_stats()); }

Json clear_icon_cache(const ClearCacheRequest& request) { return value_of(mcp::icon::clear_icon_cache(request)); }

Json get_icon_config(const config::ConfigCell& cell) { return value_of(mcp::icon::get_icon_config(cell)); }

void serve_inline_commands(CommandRegistry& reg) {
  auto path = [](Invocation& c) { return c.args.text("projectRootPath"); };
  reg.serve("get_ostrel_index_status", [path](Invocation& c) -> CommandResult { return get_ostrel_index_status(path(c)); });
  reg.serve("get_all_ostrel_index_status", [](Invocation&) -> CommandResult { return get_all_ostrel_index_status(); });
  reg.serve("get_ostrel_project_with_nested", [path](Invocation& c) -> CommandResult {
    return get_ostrel_project_with_nested(path(c), exclude_patterns(config::load_standalone_config()));
  });
  reg.serve("check_directory_exists",
            [](Invocation& c) -> CommandResult { return check_directory_exists(c.args.text("directoryPath")); });
  reg.serve("get_icon_cache_stats", [](Invocation&) -> CommandResult { return get_icon_cache_stats(); });
  reg.check_record("clear_icon_cache", "request", record_check<ClearCacheRequest>());
  reg.serve("clear_icon_cache", [](Invocation& c) -> CommandResult {
    auto request = c.args.record<ClearCacheRequest>("request");
    if (!request) return std::unexpected(request.error());
    return inline_commands::clear_icon_cache(*request);
  });
  reg.serve("get_icon_config", [](Invocation& c) -> CommandResult { return get_icon_config(c.state->config); });
}

}  // namespace tv::app::inline_commands
