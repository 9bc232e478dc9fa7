/*
 * Removes the index records of one project or of all, and starts index runs. A purge takes the
 * state lock and then handles two JSON files in turn: load_for_purge reads one, the project is
 * erased in memory, and write_for_purge replaces the file. A rebuild is a purge that leaves the
 * watch alone, followed by an ordinary update, while a removal is a purge that also stops the
 * watch. Clearing the cache deletes the whole data folder under the same lock instead of editing
 * records.
 */
#include <system_error>

#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "mcp/tools/ostrel/watcher/watcher.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::commands {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kPurge = "[purge_project_index_records]";

// One state file as the purge sees it: absent, read (possibly to be reset), or failed.
template <class T>
struct Loaded {
  bool exists = false;
  // Set when the content did not parse. `value` is then empty, and the file is replaced even if no
  // project was found.
  bool reset = false;
  T value{};
};

// A missing or unparsable file is no error here. A failed read is one, so a file whose content
// could not be seen is not overwritten.
template <class T>
std::expected<Loaded<T>, std::string> load_for_purge(const stdfs::path& path, std::string_view name) {
  Loaded<T> out;
  std::error_code ec;
  if (!stdfs::exists(path, ec)) {
    TV_WARN(kCommandsTarget, "{} {} 文件不存在: {}", kPurge, name, text::path_text(path));
    return out;
  }
  out.exists = true;
  auto content = fs::read_file(path);
  if (!content) return std::unexpected(fmt::format("读取 {} 失败: {} (路径: {})", name, content.error(), text::path_text(path)));
  auto parsed = json::read_text<T>(*content);
  if (!parsed) {
    TV_WARN(kCommandsTarget, "{} {} 解析失败，将重置文件: {}", kPurge, name, parsed.error());
    out.reset = true;
    return out;
  }
  out.value = std::move(*parsed);
  return out;
}

template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

// A file that did not parse is kept aside before its empty replacement is written.
std::expected<void, std::string> write_for_purge(const stdfs::path& path, std::string_view name, bool reset,
                                                 const json::OrderedJson& value) {
  // Turned into text before the disk is touched: a value that cannot be serialized leaves the old
  // file in place.
  std::string text;
  try {
    text = json::to_pretty(value);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("序列化 {} 失败: {} (路径: {})", name, e.what(), text::path_text(path)));
  }
  if (reset)
    if (auto moved = fs::set_aside_corrupt(path); !moved)
      return std::unexpected(fmt::format("写入 {} 失败: {} (路径: {})", name, moved.error(), text::path_text(path)));
  // Mode 0600 lets only the owner read and write the file.
  if (auto st = fs::write_atomic(path, text, 0600); !st)
    return std::unexpected(fmt::format("写入 {} 失败: {} (路径: {})", name, st.error(), text::path_text(path)));
  return {};
}

}  // namespace

// The files are written one after the other, so an error at the second leaves the first already
// changed. Calling again is possible: a project already gone from projects.json only causes a
// warning.
std::expected<std::string, std::string> purge_project_index_records(const std::string& project_root, bool stop_watch) {
  const std::string target = project_key(project_root);
  TV_INFO(kCommandsTarget, "{} 开始清理项目索引记录", kPurge);
  TV_INFO(kCommandsTarget, "{} 原始路径: {}", kPurge, project_root);
  TV_INFO(kCommandsTarget, "{} 规范化后路径: {}", kPurge, target);

  // Both paths are resolved before the lock is taken and anything is changed, so an unknown
  // location ends the call with both files as they were.
  auto blobs_path = projects_file_path();
  if (!blobs_path) return std::unexpected(fmt::format("读取 projects.json 失败: {} (路径: {})", blobs_path.error(), "~/.ostrel/data/projects.json"));
  auto status_path = projects_status_file_path();
  if (!status_path)
    return std::unexpected(fmt::format("读取 projects_status.json 失败: {} (路径: {})", status_path.error(), "~/.ostrel/data/projects_status.json"));
  // Runs write these files under the same lock: a purge never loses a run's write or is undone by it.
  auto lock = acquire_state_lock();
  if (!lock) return std::unexpected(fmt::format("读取 projects.json 失败: {} (路径: {})", lock.error(), text::path_text(*blobs_path)));

  bool blobs_written = false;
  auto blobs = load_for_purge<BlobNameMap>(*blobs_path, "projects.json");
  if (!blobs) return std::unexpected(blobs.error());
  if (blobs->exists) {
    TV_INFO(kCommandsTarget, "{} projects.json 中现有项目: {}", kPurge, text::debug_list(keys_of(blobs->value)));
    bool found = false;
    // Stored keys may be spelled differently from what project_key gives now, so each is
    // normalized for the comparison; a plain lookup of `target` could miss it. The loop must end
    // after the erase, which invalidates the iterator.
    for (auto it = blobs->value.begin(); it != blobs->value.end(); ++it) {
      if (project_key(it->first) != target) continue;
      TV_INFO(kCommandsTarget, "{} 找到匹配的 key: {}", kPurge, it->first);
      blobs->value.erase(it);
      found = true;
      break;
    }
    if (!found) {
      if (blobs->reset) TV_WARN(kCommandsTarget, "{} 未找到匹配项目，但 projects.json 已被重置", kPurge);
      else TV_WARN(kCommandsTarget, "{} ✗ 在 projects.json 中未找到匹配的项目，规范化路径: {}", kPurge, target);
    }
    // A file that parsed but lacks the project is not rewritten. One to be reset is written even
    // without a match, as an empty object.
    if (found || blobs->reset) {
      json::OrderedJson o = json::OrderedJson::object();
      for (const auto& [k, v] : blobs->value) o[k] = v;
      if (auto st = write_for_purge(*blobs_path, "projects.json", blobs->reset, o); !st) return std::unexpected(st.error());
      blobs_written = true;
    }
  }

  bool status_written = false;
  auto status = load_for_purge<ProjectsIndexStatus>(*status_path, "projects_status.json");
  if (!status) return std::unexpected(status.error());
  if (status->exists) {
    TV_INFO(kCommandsTarget, "{} projects_status.json 中现有项目: {}", kPurge, text::debug_list(keys_of(status->value.projects)));
    const bool found = status->value.projects.erase(target) > 0;
    if (found) TV_INFO(kCommandsTarget, "{} ✓ 已从 projects_status.json 删除项目: {}", kPurge, target);
    else if (status->reset) TV_WARN(kCommandsTarget, "{} 未找到匹配项目，但 projects_status.json 已被重置", kPurge);
    else TV_WARN(kCommandsTarget, "{} ✗ 在 projects_status.json 中未找到匹配的项目，规范化路径: {}", kPurge, target);
    if (found || status->reset) {
      if (auto st = write_for_purge(*status_path, "projects_status.json", status->reset, json::to_ordered(status->value)); !st)
        return std::unexpected(st.error());
      status_written = true;
    }
  }

  // Reached only when both files were handled: any error above returns first and leaves the watch
  // running. `target` is the normalized key, not the path as given.
  if (stop_watch) watcher::watcher_manager().stop_watching(target);

  // Finding nothing is a success with another text, so a rebuild also works for a project that was
  // never indexed. A file that was reset counts as written, even if the project was not in it.
  if (!blobs_written && !status_written) {
    TV_WARN(kCommandsTarget, "{} 未能从任何文件中删除项目，可能路径不匹配", kPurge);
    return fmt::format("项目索引记录可能已不存在: {}", target);
  }
  TV_INFO(kCommandsTarget, "{} 清理完成: projects.json={}, status.json={}", kPurge, blobs_written, status_written);
  return fmt::format("已清理项目索引记录: {}", target);
}

std::expected<std::string, std::string> trigger_ostrel_index_update(const std::string& project_root) {
  return trigger_index_update(project_root);
}

// The purge has returned, and its lock has gone out of scope, before the update starts. If the
// purge fails no update runs, since it would meet the old records.
std::expected<std::string, std::string> trigger_ostrel_index_rebuild(const std::string& project_root) {
  if (auto purged = purge_project_index_records(project_root, false); !purged)
    return std::unexpected(fmt::format("全量重建前清理索引记录失败: {}", purged.error()));
  return trigger_index_update(project_root);
}

std::expected<std::string, std::string> remove_ostrel_project_index(const std::string& project_root) {
  return purge_project_index_records(project_root, true);
}

// Drops the records of every project at once. Watches are not stopped here.
std::expected<std::string, std::string> clear_ostrel_cache() {
  auto dir = ostrel_dir();
  // Never "." in place of an unknown home: this deletes a folder with everything in it.
  if (!dir) return std::unexpected(fmt::format("删除缓存目录失败: {} (路径: {})", dir.error(), "~/.ostrel/data"));
  // Only this subfolder is deleted; anything else in the folder from ostrel_dir stays.
  const stdfs::path data = *dir / "data";
  const std::string shown = text::path_text(data);
  auto lock = acquire_state_lock();
  if (!lock) return std::unexpected(fmt::format("删除缓存目录失败: {} (路径: {})", lock.error(), shown));
  std::error_code ec;
  if (stdfs::exists(data, ec)) {
    // A failure may come midway, with part of the content already gone; the call then ends without
    // re-creating the folder.
    stdfs::remove_all(data, ec);
    if (ec) return std::unexpected(fmt::format("删除缓存目录失败: {} (路径: {})", ec.message(), shown));
  }
  // Also runs when there was nothing to delete, so the folder exists after each successful call.
  stdfs::create_directories(data, ec);
  if (ec) return std::unexpected(fmt::format("创建缓存目录失败: {} (路径: {})", ec.message(), shown));
  TV_INFO(kCommandsTarget, "ostrel缓存已清除: {}", shown);
  return shown;
}

}  // namespace tv::mcp::tools::ostrel::commands
