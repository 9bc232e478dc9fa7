/*
 * Passes each watch request to the given WatcherManager and keeps no state of its own. Queries and
 * stops go straight through, while the switch setter also writes the ConfigCell and calls the save
 * callback. A start combines the cell's debounce value with an ostrel configuration loaded for
 * that call. Failures come back as text set into the header's message templates.
 */
#include "mcp/tools/ostrel/commands/watch.hpp"

#include <fmt/format.h>

#include "utils/logger/logger.hpp"

namespace tv::mcp::tools::ostrel::commands {

bool get_auto_index_enabled(const watcher::WatcherManager& manager) { return manager.is_auto_index_enabled(); }

std::expected<void, std::string> set_auto_index_enabled(bool enabled, config::ConfigCell& cell, const SaveConfig& save,
                                                        watcher::WatcherManager& manager) {
  manager.set_auto_index_switch(enabled);
  cell.with([enabled](config::AppConfig& c) { c.mcp_config.ostrel_auto_index_enabled = enabled; });
  // An empty callback is accepted: the change then lives in memory only and the call reports
  // success.
  if (save)
    if (auto saved = save(); !saved) return std::unexpected(fmt::format(fmt::runtime(config::kSaveFailed), saved.error()));
  return {};
}

std::vector<std::string> get_watching_projects(const watcher::WatcherManager& manager) {
  return manager.watched_project_keys();
}

bool is_project_watching(const std::string& project_root_path, const watcher::WatcherManager& manager) {
  return manager.is_watching(project_root_path);
}

std::expected<void, std::string> start_project_watching(const std::string& project_root_path,
                                                        const config::ConfigCell& cell,
                                                        watcher::WatcherManager& manager) {
  // Copied out of the cell before the configuration is loaded; an unset value travels on as
  // nullopt, so no default is filled in here.
  const std::optional<std::uint64_t> debounce =
      cell.with([](const config::AppConfig& c) { return c.mcp_config.ostrel_watch_debounce_ms; });
  // Loaded anew for each start, and before the manager is touched, so a failure here begins no
  // watch.
  auto config = load_ostrel_config();
  if (!config) return std::unexpected(fmt::format(fmt::runtime(kLoadOstrelFailed), config.error()));
  TV_INFO(kCommandsTarget, "启动项目监听: path={}, debounce_ms={}", project_root_path,
          debounce ? fmt::format("Some({})", *debounce) : std::string("None"));
  if (auto started = manager.start_watching(*config, project_root_path, debounce); !started)
    return std::unexpected(fmt::format(fmt::runtime(kStartFailed), started.error()));
  return {};
}

void stop_project_watching(const std::string& project_root_path, watcher::WatcherManager& manager) {
  manager.stop_watching(project_root_path);
}

void stop_all_watching(watcher::WatcherManager& manager) { (void)manager.stop_all_watchers(); }

}  // namespace tv::mcp::tools::ostrel::commands
