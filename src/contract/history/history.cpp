/*
 * Keeps one JSON file of answered popups per project and treats a missing or unreadable one as an
 * empty history. A project path is reduced to a key that names both the data file and its lock
 * file, and the handle carries key, path and limit from one function to the next. Adding and
 * clearing take the lock first and keep it until the new text is written. Reading takes no lock
 * and relies on the file being replaced atomically. Saving does not lock either, so a caller that
 * loads, changes and saves must already hold the lock.
 */
#include "contract/history/history.hpp"
#include "contract/history/time_codec.hpp"

#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::history {

namespace {

// Leaves `last_updated` unset, which is how a history that was never stored differs from one that
// was cleared.
NarvHistoryFile empty_record(const HistoryHandle& handle) { return NarvHistoryFile{handle.project_path, {}, std::nullopt}; }

std::string file_text(const NarvHistoryFile& file) { return json::to_pretty(json::to_ordered(file)); }

// Held for a whole read-modify-write of one project's file: "<key>.lock" beside it. The flock
// serialises other pendra processes and, each holder opening its own descriptor, threads too.
std::expected<fs::FileLock, std::string> lock_history(const HistoryHandle& handle) {
  // The lock has a file of its own because saving can replace or move the data file, while a flock
  // belongs to the opened file and not to its name.
  auto path = narv_history_file_path(handle);
  path.replace_extension(".lock");
  return fs::FileLock::acquire(path);
}

}  // namespace

const json::RecordDesc<NarvHistoryEntry>& NarvHistoryEntry::record() {
  using E = NarvHistoryEntry;
  // The timestamp must parse as RFC 3339. One entry with a bad time fails the whole parse, so the
  // file then loads as empty and is set aside at the next save.
  static const json::RecordDesc<E> d{"struct NarvHistoryEntry", {
      json::required("id", &E::id),
      json::required("request_id", &E::request_id),
      json::required("prompt", &E::prompt),
      json::required("user_reply", &E::user_reply),
      json::required<TimeCodec>("timestamp", &E::timestamp),
      json::required("source", &E::source),
  }};
  return d;
}

const json::RecordDesc<NarvHistoryFile>& NarvHistoryFile::record() {
  using F = NarvHistoryFile;
  // `last_updated` goes through the optional codec: null reads as no time, and no time is written
  // as null.
  static const json::RecordDesc<F> d{"struct NarvHistoryFile", {
      json::required("project_path", &F::project_path),
      json::required("entries", &F::entries),
      json::field<OptionalTimeCodec>("last_updated", &F::last_updated),
  }};
  return d;
}

// Different spellings of one path must give one key: " C:\Work\App " and "c:/work/app" both hash
// as "c:/work/app". A trailing slash is kept and does change the key. Changing any step here would
// orphan the files already stored under the old keys.
std::string project_key(std::string_view project_path) {
  std::string trimmed(text::trim_unicode_space(project_path));
  std::string lowered;
  // The root locale keeps the key independent of the user's language; under Turkish rules "I"
  // would not lower to "i". `toUTF8String` appends, so `lowered` has to start empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  for (char& c : lowered)
    if (c == '\\') c = '/';
  auto digest = crypto::sha256(lowered);
  return crypto::hex_lower(digest.data(), 8);
}

HistoryHandle history_handle(std::string project_path) {
  HistoryHandle h;
  // The key is computed before the move, which may leave `project_path` without its text.
  h.key = project_key(project_path);
  h.project_path = std::move(project_path);
  return h;
}

std::filesystem::path narv_history_file_path(const HistoryHandle& handle) {
  auto home = fs::home_dir();
  // Without a home directory the history goes under the current working directory.
  std::filesystem::path base = home ? *home : std::filesystem::path(".");
  auto folder = base / ".tervane" / "narv_history";
  std::error_code ec;
  // The error code overload does not throw on a filesystem error. A folder that could not be made
  // shows up later, when the lock or the file is opened.
  std::filesystem::create_directories(folder, ec);
  return folder / (handle.key + ".json");
}

// The caller can't tell a missing history from a damaged one. Loading leaves a damaged file in
// place; it is the next save that moves it aside.
NarvHistoryFile load_narv_history(const HistoryHandle& handle) {
  auto path = narv_history_file_path(handle);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return empty_record(handle);
  auto text = fs::read_file(path);
  // Invalid UTF-8 is turned into a read error so that it takes the same exit as a failed read.
  if (text && !text::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    TV_DEBUG(kHistoryTarget, "读取 narv 历史文件失败: {}", text.error());
    return empty_record(handle);
  }
  auto parsed = json::read_text<NarvHistoryFile>(*text);
  if (!parsed) {
    TV_DEBUG(kHistoryTarget, "解析 narv 历史文件失败: {}", parsed.error());
    return empty_record(handle);
  }
  return std::move(*parsed);
}

std::expected<void, std::string> save_narv_history(const HistoryHandle& handle, const NarvHistoryFile& file) {
  auto path = narv_history_file_path(handle);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    // Keep a damaged history for inspection instead of silently replacing it.
    auto old = fs::read_file(path);
    // These are the same checks that loading makes, so a file that loaded as empty because of
    // damage is recognised here. Testing `old` first keeps a failed read from being dereferenced.
    bool readable = old && text::is_valid_utf8(*old) && json::read_text<NarvHistoryFile>(*old).has_value();
    if (!readable) {
      // If the damaged file can't be set aside, the save stops here, before the write would
      // replace it.
      if (auto aside = fs::set_aside_corrupt(path); !aside) return std::unexpected(aside.error());
    }
  }
  if (auto written = fs::write_atomic(path, file_text(file), 0600); !written) return written;
  TV_DEBUG(kHistoryTarget, "narv 历史已保存: {}", path.string());
  return {};
}

std::vector<NarvHistoryEntry> recent_narv_history(const HistoryHandle& handle, std::size_t count) {
  auto file = load_narv_history(handle);
  auto& e = file.entries;
  // With 20 entries and a count of 5, the first 15 are erased and the newest 5 stay; a count of 0
  // erases them all. The guard keeps `end() - count` from running past the beginning.
  if (count < e.size()) e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(count));
  return std::move(e);
}

// The random part separates entries made within the same millisecond.
std::string new_entry_id(time::TimePoint now) { return fmt::format("{}_{}", time::unix_millis(now), crypto::random_u32()); }

std::expected<std::string, std::string> add_history_entry(const HistoryHandle& handle, const std::string& request_id,
                                                           const std::string& prompt, const std::string& user_reply,
                                                           const std::optional<std::string>& source) {
  std::string from = source.value_or(std::string(kDefaultSource));
  // Must come before the load: two adders that read the same list would each write it back with
  // just their own entry. `lock` lives until the function returns, so it covers the save too.
  auto lock = lock_history(handle);
  if (!lock) return std::unexpected(fmt::format(fmt::runtime(kAddFailed), lock.error()));
  auto file = load_narv_history(handle);
  const auto now = time::now();
  NarvHistoryEntry entry{new_entry_id(now), request_id, prompt, user_reply, now, from};
  // Copied now because the entry is moved into the list on the next line.
  std::string id = entry.id;
  file.entries.push_back(std::move(entry));
  // Normally one entry goes: 21 become 20. A file that already held 25 has 26 after the push and
  // loses its 6 oldest at once.
  if (file.entries.size() > handle.limit)
    file.entries.erase(file.entries.begin(),
                       file.entries.end() - static_cast<std::ptrdiff_t>(handle.limit));
  file.last_updated = time::now();
  if (auto saved = save_narv_history(handle, file); !saved)
    return std::unexpected(fmt::format(fmt::runtime(kAddFailed), saved.error()));
  TV_INFO(kHistoryTarget, "[NarvHistory] 历史已记录: id={}, source={}", id, from);
  return id;
}

std::expected<std::string, std::string> add_narv_history(const std::string& project_root_path,
                                                          const std::string& request_id, const std::string& prompt,
                                                          const std::string& user_reply,
                                                          const std::optional<std::string>& source) {
  return add_history_entry(history_handle(project_root_path), request_id, prompt, user_reply, source);
}

std::vector<NarvHistoryEntry> get_narv_history(const std::string& project_root_path,
                                               std::optional<std::uint64_t> count) {
  auto handle = history_handle(project_root_path);
  std::uint64_t n = count.value_or(kHistoryLimit);
  // The clamp matters where `size_t` is narrower than 64 bits; a plain cast there could turn a
  // huge count into a small one.
  return recent_narv_history(handle, n > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(n));
}

std::expected<void, std::string> clear_narv_history(const std::string& project_root_path) {
  auto handle = history_handle(project_root_path);
  auto lock = lock_history(handle);
  if (!lock) return std::unexpected(fmt::format(fmt::runtime(kClearFailed), lock.error()));
  // Clearing writes an empty record instead of deleting the file, so the time of clearing is kept.
  // Since it goes through the normal save, a damaged file is set aside here as well.
  NarvHistoryFile fresh{handle.project_path, {}, time::now()};
  if (auto saved = save_narv_history(handle, fresh); !saved)
    return std::unexpected(fmt::format(fmt::runtime(kClearFailed), saved.error()));
  TV_INFO(kHistoryTarget, "[NarvHistory] 历史已清空: project={}", handle.project_path);
  return {};
}

json::Json entries_to_json(const std::vector<NarvHistoryEntry>& entries) {
  json::Json out = json::Json::array();
  // Goes through text to turn the ordered JSON of the record into the `Json` type, with times
  // already written as strings by the codec.
  for (const auto& e : entries) out.push_back(json::Json::parse(json::to_ordered(e).dump()));
  return out;
}

}  // namespace tv::mcp::history
