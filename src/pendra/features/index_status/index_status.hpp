// Commands of the page answered inline, on the thread that delivers the call: the code-index
// status queries, the icon cache and icon settings, and the folder check (the watch queries are
// served by pendra/features/watching).
//
// No project has a stored index status here yet (a fresh idle status). The folder listing of
// `get_ostrel_project_with_nested`, `check_directory_exists`, the icon cache and
// `get_icon_config` are the real thing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/icon/commands/commands.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::app::inline_commands {

using json::Json;

inline constexpr std::string_view kOstrelCommandsTarget = "tervane::mcp::tools::ostrel::commands";
inline constexpr std::string_view kOstrelMcpTarget = "tervane::mcp::tools::ostrel::mcp";

inline constexpr std::string_view kRootMissing = "项目根目录不存在: {}";
inline constexpr std::string_view kRootReadFailed = "读取项目根目录失败: {}";
inline constexpr std::string_view kEntryReadFailed = "读取目录条目失败: {}";
inline constexpr std::string_view kAllStatusStartLog = "📋 [get_all_ostrel_index_status] 开始获取所有项目索引状态";
inline constexpr std::string_view kAllStatusCountLog = "📊 [get_all_ostrel_index_status] 返回项目数: {}";


// The status of a project without a stored entry.
Json fresh_index_status(const std::string& key);

Json get_ostrel_index_status(const std::string& project_root_path);
Json get_all_ostrel_index_status();

// The exclusion patterns: configured non-empty list; none for a configured empty list; the four
// defaults when the settings cannot be read or do not say.
std::optional<std::vector<std::string>> exclude_patterns(const std::expected<config::AppConfig, std::string>& settings);
std::expected<Json, std::string> get_ostrel_project_with_nested(
    const std::string& project_root_path, const std::optional<std::vector<std::string>>& exclude);

bool check_directory_exists(const std::string& directory_path);

// The icon search cache of this process and the workshop settings (mcp/tools/icon/commands).
using ClearCacheRequest = mcp::icon::ClearCacheRequest;
Json get_icon_cache_stats();
Json clear_icon_cache(const ClearCacheRequest& request);
Json get_icon_config(const config::ConfigCell& cell);

// Serves the commands above.
void serve_inline_commands(CommandRegistry& registry);

}  // namespace tv::app::inline_commands
