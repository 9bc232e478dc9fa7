/*
 * Keeps one JSON file of chat entries per project and guards changes to it with a lock file.
 * Reading is forgiving: anything that cannot be used becomes an empty record and is at most
 * logged. add_chat_entry and clear_chat_history take the lock and hold it until save_chat_history
 * has returned. Saving takes no lock itself, so any other caller that loads, changes and saves
 * must hold one.
 */
#include "mcp/tools/enhance/history/history.hpp"

#include <system_error>

#include <fmt/format.h>

#include "contract/history/time_codec.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::enhance {

namespace {

using history::OptionalTimeCodec;
using history::TimeCodec;

// Carries no `last_updated`, unlike a history that was cleared, which is stamped with the time.
ChatHistoryFile empty_record(const ChatHistoryManager& m) { return ChatHistoryFile{m.project_path, {}, std::nullopt}; }

// Applies the same tests as load_chat_history: readable, valid UTF-8, parses. Keep the two in
// step, or a file that loads as empty could be overwritten without being set aside.
bool reads_cleanly(const std::expected<std::string, std::string>& text) {
  return text && text::is_valid_utf8(*text) && json::read_text<ChatHistoryFile>(*text).has_value();
}

// Turns "<key>.json" into "<key>.lock". The lock needs a file of its own because the history file
// may be set aside or replaced while it is held. Callers keep the returned value in a local until
// the save is done.
std::expected<fs::FileLock, std::string> lock_history(const ChatHistoryManager& m) {
  auto path = chat_history_file_path(m);
  path.replace_extension(".lock");
  return fs::FileLock::acquire(path);
}

}  // namespace

const json::RecordDesc<ChatEntry>& ChatEntry::record() {
  using E = ChatEntry;
  // The quoted names are the keys on disk. Renaming a required one makes existing files fail to
  // parse, so they load as empty and are set aside at the next save.
  static const json::RecordDesc<E> d{"struct ChatEntry", {
      json::required("id", &E::id),
      json::required("user_input", &E::user_input),
      json::required("ai_response_summary", &E::ai_response_summary),
      json::required<TimeCodec>("timestamp", &E::timestamp),
      json::required("source", &E::source),
  }};
  return d;
}

const json::RecordDesc<ChatHistoryFile>& ChatHistoryFile::record() {
  using F = ChatHistoryFile;
  static const json::RecordDesc<F> d{"struct ChatHistoryFile", {
      json::required("project_path", &F::project_path),
      json::required("entries", &F::entries),
      json::field<OptionalTimeCodec>("last_updated", &F::last_updated),
  }};
  return d;
}

std::filesystem::path chat_history_file_path(const ChatHistoryManager& manager) {
  auto home = fs::home_dir();
  // Without a home directory the history goes under the current working directory.
  std::filesystem::path base = home ? *home : std::filesystem::path(".");
  auto folder = base / ".tervane" / "chat_history";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / (manager.key + ".json");
}

ChatHistoryFile load_chat_history(const ChatHistoryManager& manager) {
  auto path = chat_history_file_path(manager);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return empty_record(manager);
  auto text = fs::read_file(path);
  // Recasting bad UTF-8 as a read error sends both failures through the one log and fallback
  // below.
  if (text && !text::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    TV_DEBUG(kHistoryTarget, "读取对话历史文件失败: {}", text.error());
    return empty_record(manager);
  }
  auto parsed = json::read_text<ChatHistoryFile>(*text);
  if (!parsed) {
    TV_DEBUG(kHistoryTarget, "解析对话历史文件失败: {}", parsed.error());
    return empty_record(manager);
  }
  return std::move(*parsed);
}

std::expected<void, std::string> save_chat_history(const ChatHistoryManager& manager, const ChatHistoryFile& file) {
  auto path = chat_history_file_path(manager);
  std::error_code ec;
  // This check has to precede the write. If the damaged file cannot be set aside, the save is
  // given up and that file stays where it is.
  if (std::filesystem::exists(path, ec) && !reads_cleanly(fs::read_file(path))) {
    // A damaged history is kept for inspection rather than replaced unseen.
    if (auto aside = fs::set_aside_corrupt(path); !aside) return std::unexpected(aside.error());
  }
  if (auto written = fs::write_atomic(path, json::to_pretty(json::to_ordered(file)), 0600); !written) return written;
  TV_DEBUG(kHistoryTarget, "对话历史已保存: {}", path.string());
  return {};
}

std::string response_summary(std::string_view response) {
  if (response.size() <= kSummaryBytes) return std::string(response);
  // response[cut] is the first byte dropped; while it is a continuation byte the cut lies inside a
  // character and moves back. With three-byte characters, byte 500 ends the 167th one, so the cut
  // falls to 498 and the result has 501 bytes.
  std::size_t cut = kSummaryBytes;
  while (cut > 0 && (static_cast<unsigned char>(response[cut]) & 0xC0) == 0x80) --cut;
  return std::string(response.substr(0, cut)) + "...";
}

std::expected<std::string, std::string> add_chat_entry(const ChatHistoryManager& manager, const std::string& user_input,
                                                        const std::string& ai_response, const std::string& source) {
  // Locking before the load matters: two writers that read the same file would otherwise each save
  // without the other's entry.
  auto lock = lock_history(manager);
  if (!lock) return std::unexpected(lock.error());
  auto file = load_chat_history(manager);
  const auto now = time::now();
  ChatEntry entry{history::new_entry_id(now), user_input, response_summary(ai_response), now, source};
  // Copied now because the entry is moved into the list on the next line.
  std::string id = entry.id;
  file.entries.push_back(std::move(entry));
  // Drops from the front, where the oldest entries are. A file that was already over the limit
  // shrinks to it in one go.
  if (file.entries.size() > manager.limit)
    file.entries.erase(file.entries.begin(), file.entries.end() - static_cast<std::ptrdiff_t>(manager.limit));
  file.last_updated = time::now();
  if (auto saved = save_chat_history(manager, file); !saved) return std::unexpected(saved.error());
  TV_INFO(kHistoryTarget, "对话历史已记录: id={}, source={}", id, source);
  return id;
}

std::expected<void, std::string> clear_chat_history(const ChatHistoryManager& manager) {
  auto lock = lock_history(manager);
  if (!lock) return std::unexpected(lock.error());
  // The old entries are not loaded, but saving still checks the file it replaces, so a damaged one
  // is set aside here too.
  if (auto saved = save_chat_history(manager, ChatHistoryFile{manager.project_path, {}, time::now()}); !saved)
    return saved;
  TV_INFO(kHistoryTarget, "对话历史已清空: project={}", manager.project_path);
  return {};
}

std::vector<ChatEntry> recent_chat_entries(const ChatHistoryManager& manager, std::size_t count) {
  auto file = load_chat_history(manager);
  auto& e = file.entries;
  // A count of 0 leaves nothing; a count at or above the size keeps everything.
  if (count < e.size()) e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(count));
  // `e` is a reference, so without the move the vector would be copied.
  return std::move(e);
}

}  // namespace tv::mcp::enhance
