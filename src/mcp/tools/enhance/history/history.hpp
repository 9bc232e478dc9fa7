// The enhancement chat history: ~/.tervane/chat_history/<project key>.json, at most 20 entries,
// oldest first. The key is the popup history's, so one project has one name in both folders.
// Both programs add entries, so every read-modify-write holds "<key>.lock" beside the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/history/history.hpp"
#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::enhance {

inline constexpr std::string_view kHistoryTarget = "tervane::mcp::tools::enhance::history";
inline constexpr std::size_t kSummaryBytes = 500;
// Entries `get_chat_history` answers when the page names no count.
inline constexpr std::size_t kHistoryCountDefault = 20;

struct ChatEntry {
  std::string id;
  std::string user_input;
  std::string ai_response_summary;
  time::TimePoint timestamp{};
  std::string source;
  static const json::RecordDesc<ChatEntry>& record();
};

struct ChatHistoryFile {
  std::string project_path;
  std::vector<ChatEntry> entries;
  std::optional<time::TimePoint> last_updated;
  static const json::RecordDesc<ChatHistoryFile>& record();
};

// The handle is the popup history's: same key rule, same 20-entry limit.
using ChatHistoryManager = history::HistoryHandle;
inline ChatHistoryManager chat_history_new(std::string project_path) { return history::history_handle(std::move(project_path)); }

// <home>/.tervane/chat_history/<key>.json; creates the folders (failures show on use).
std::filesystem::path chat_history_file_path(const ChatHistoryManager& manager);
// Never fails: a missing, unreadable or malformed file reads as an empty history.
ChatHistoryFile load_chat_history(const ChatHistoryManager& manager);
// Atomic write, 0600; a file already there that does not read cleanly is set aside first.
std::expected<void, std::string> save_chat_history(const ChatHistoryManager& manager, const ChatHistoryFile& file);
// At most 500 bytes, cut on a character boundary, then "..." when anything was cut.
std::string response_summary(std::string_view response);
// Appends one entry under the file's lock and keeps the newest 20; the new id.
std::expected<std::string, std::string> add_chat_entry(const ChatHistoryManager& manager, const std::string& user_input,
                                                        const std::string& ai_response, const std::string& source);
// Replaces the history with an empty one stamped now, under the file's lock; the old file is
// not read.
std::expected<void, std::string> clear_chat_history(const ChatHistoryManager& manager);
// The newest `count` entries, oldest first.
std::vector<ChatEntry> recent_chat_entries(const ChatHistoryManager& manager, std::size_t count);

}  // namespace tv::mcp::enhance
