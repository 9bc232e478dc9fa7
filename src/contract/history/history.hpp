// The per-project history of answered popups: ~/.tervane/narv_history/<project key>.json, at most
// 20 entries, oldest first. Only pendra writes these files; both programs read them, so a file
// that does not read cleanly counts as an empty history rather than an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::history {

inline constexpr std::string_view kHistoryTarget = "tervane::mcp::tools::interaction::narv_history";
inline constexpr std::string_view kAddFailed = "添加历史记录失败: {}";
inline constexpr std::string_view kClearFailed = "清空历史失败: {}";
inline constexpr std::string_view kManagerFailed = "创建历史管理器失败: {}";
inline constexpr std::string_view kDefaultSource = "popup";
inline constexpr std::size_t kHistoryLimit = 20;

struct NarvHistoryEntry {
  std::string id;
  std::string request_id;
  std::string prompt;
  std::string user_reply;
  time::TimePoint timestamp{};
  std::string source;
  static const json::RecordDesc<NarvHistoryEntry>& record();
};

struct NarvHistoryFile {
  std::string project_path;
  std::vector<NarvHistoryEntry> entries;
  std::optional<time::TimePoint> last_updated;
  static const json::RecordDesc<NarvHistoryFile>& record();
};

// First 8 bytes of SHA-256 of the path trimmed, lower-cased (Unicode, root locale) and with "\"
// turned into "/", as 16 hex digits. Shared with the enhancement's chat history.
std::string project_key(std::string_view project_path);

// One project's history: its key, the path as given, and the entry limit.
struct HistoryHandle {
  std::string key;
  std::string project_path;
  std::size_t limit = kHistoryLimit;
};
HistoryHandle history_handle(std::string project_path);

// <home>/.tervane/narv_history/<key>.json; creates the two folders (failures ignored).
std::filesystem::path narv_history_file_path(const HistoryHandle& handle);

// Never fails: missing, unreadable or malformed files read as an empty record of the handle.
NarvHistoryFile load_narv_history(const HistoryHandle& handle);
// Whole-file atomic write, mode 0600. A file already there that does not read cleanly is first
// set aside ("<name>.corrupt-<stamp>").
std::expected<void, std::string> save_narv_history(const HistoryHandle& handle, const NarvHistoryFile& file);
// The last `count` entries, oldest first.
std::vector<NarvHistoryEntry> recent_narv_history(const HistoryHandle& handle, std::size_t count);

// "<unix millis>_<random u32>"
std::string new_entry_id(time::TimePoint now);

// Adds one answered entry to the handle's history, keeping at most `handle.limit`; the new id.
// The read-modify-write holds the history file's lock ("<key>.lock" beside it), so overlapping
// adds from threads or processes never lose an entry.
std::expected<std::string, std::string> add_history_entry(const HistoryHandle& handle, const std::string& request_id,
                                                           const std::string& prompt, const std::string& user_reply,
                                                           const std::optional<std::string>& source);

// The page's commands.
std::expected<std::string, std::string> add_narv_history(const std::string& project_root_path,
                                                          const std::string& request_id, const std::string& prompt,
                                                          const std::string& user_reply,
                                                          const std::optional<std::string>& source);
std::vector<NarvHistoryEntry> get_narv_history(const std::string& project_root_path,
                                               std::optional<std::uint64_t> count);
std::expected<void, std::string> clear_narv_history(const std::string& project_root_path);

// Entries as the page receives them (times as in the file).
json::Json entries_to_json(const std::vector<NarvHistoryEntry>& entries);

}  // namespace tv::mcp::history
