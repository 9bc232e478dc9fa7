// The settings pages' watch commands: the automatic-indexing switch, the watched projects, and
// starting and stopping a project's watch. Each is one operation of the process-wide watcher
// registry; only the switch setter and the start read or change the settings the program holds.
//
//   auto st = commands::start_project_watching("/work/app", cell);   // "启动监听失败: ..." etc.
//   commands::set_auto_index_enabled(false, cell, [&] { return config::save_config(cell); });
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"

namespace tv::mcp::tools::ostrel::commands {

inline constexpr std::string_view kCommandsTarget = "tervane::mcp::tools::ostrel::commands";
inline constexpr std::string_view kLoadOstrelFailed = "获取 ostrel 配置失败: {}";
inline constexpr std::string_view kStartFailed = "启动监听失败: {}";

using SaveConfig = std::function<std::expected<void, std::string>()>;

bool get_auto_index_enabled(const watcher::WatcherManager& manager = watcher::watcher_manager());
// The switch first (it keeps its new value when the save fails), then the settings, then the file.
std::expected<void, std::string> set_auto_index_enabled(bool enabled, config::ConfigCell& cell, const SaveConfig& save,
                                                        watcher::WatcherManager& manager = watcher::watcher_manager());
std::vector<std::string> get_watching_projects(const watcher::WatcherManager& manager = watcher::watcher_manager());
bool is_project_watching(const std::string& project_root_path,
                         const watcher::WatcherManager& manager = watcher::watcher_manager());
// With the saved `ostrel_watch_debounce_ms` (180000 ms when none is saved).
std::expected<void, std::string> start_project_watching(const std::string& project_root_path,
                                                        const config::ConfigCell& cell,
                                                        watcher::WatcherManager& manager = watcher::watcher_manager());
void stop_project_watching(const std::string& project_root_path,
                           watcher::WatcherManager& manager = watcher::watcher_manager());
void stop_all_watching(watcher::WatcherManager& manager = watcher::watcher_manager());

}  // namespace tv::mcp::tools::ostrel::commands
