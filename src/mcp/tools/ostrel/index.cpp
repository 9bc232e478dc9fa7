/*
 * Brings one project's stored blob names in line with its files and uploads only the blobs whose
 * names are not stored yet. A run checks the settings, takes the project's lock, marks the project
 * as indexing, then collects, names, compares and uploads, and stores the names before it records
 * success. The manual trigger runs this on the calling thread; background starts run it on a
 * detached thread. A process-wide registry guarded by one mutex counts background runs and their
 * project keys, which stops duplicate starts and lets callers wait for idleness. Runs that still
 * meet are put in sequence by the project lock.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "mcp/tools/memory/memory.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

constexpr std::string_view kNoTextFiles = "未在项目中找到可索引的文本文件";
constexpr std::string_view kNoBlobs = "索引后未找到 blobs";
constexpr std::string_view kBadBaseUrl = "无效的 base_url，请填写完整的 http(s)://host[:port] 格式";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Returns a view into the caller's text, which must outlive it. The unsigned char casts matter
// because std::isspace is undefined for negative values, which UTF-8 bytes can be where char is
// signed.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only the run's own entry is marked: one removed while the run went on stays removed.
void mark_failed(const std::string& root, std::string_view error) {
  (void)update_recorded_project_status(root, [&](ProjectIndexStatus& s) {
    // Progress and the last success time stay as they were, and a failed write is ignored so that
    // the caller still returns the error that ended the run.
    s.status = IndexStatus::Failed;
    s.last_error = std::string(error);
    s.last_failure_time = time::now();
  });
}

// Formats 1-based batch numbers for logs and the status text: {1, 3} becomes "[1, 3]".
std::string batch_list(const std::vector<std::size_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", numbers[i]);
  return out + "]";
}

// Leaves a summary of the indexing settings in the project's memory. Failures are only logged,
// because the index is already stored when this is called.
void write_memory_note(const std::string& root, const std::vector<std::string>& extensions,
                       const std::vector<std::string>& patterns, std::uint32_t batch_size, std::uint32_t max_lines) {
  auto manager = memory::MemoryManager::open(root);
  if (!manager) {
    TV_DEBUG(kTarget, "创建记忆管理器失败（不影响索引）: {}", manager.error());
    return;
  }
  const std::string note =
      fmt::format("ostrel 代码索引已启用 - 配置摘要: 文件扩展名={}, 排除模式={}, 批次大小={}, 最大行数/块={}",
                  text::debug_list(extensions), text::debug_list(patterns), batch_size, max_lines);
  auto added = manager->add_memory(note, memory::MemoryCategory::Context);
  // Two layers of result: an error means the write failed, while a success holding no id means
  // similar content was already there.
  if (!added) TV_DEBUG(kTarget, "写入 ji 记忆失败（不影响索引）: {}", added.error());
  else if (*added) TV_INFO(kTarget, "已将索引配置写入 ji 记忆: id={}", **added);
  else TV_DEBUG(kTarget, "索引配置记忆已存在相似内容，未重复添加");
}

// Names every blob; large projects are hashed on several threads, since an unchanged project
// costs little more than reading and hashing it.
void hash_blobs(const std::vector<BlobItem>& blobs, std::vector<std::string>& names) {
  std::size_t bytes = 0;
  for (const auto& b : blobs) bytes += b.content.size();
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Below 8 MiB of content the calling thread works alone. Above it the smallest limit wins: 16
  // cores and 3 large blobs give 3 workers, which is 2 new threads plus the caller.
  const std::size_t workers = bytes < (8u << 20) ? 1 : std::min<std::size_t>({cores, 8, blobs.size()});
  // Hands out each blob index once. Relaxed order is enough, since workers write separate slots of
  // `names` and the joins below make those writes visible to the caller; `names` must already have
  // one slot per blob.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < blobs.size();)
      names[i] = blob_name(blobs[i].path, blobs[i].content);
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer threads than hoped for: the calling thread does the rest.
  }
  work();
  // Needed before the vector goes away: destroying a joinable std::thread terminates the process.
  for (auto& t : threads) t.join();
}

// Background runs of this process: counted so that tests and shutdown can tell, and kept per
// project so that a search does not start a second run while one it started has not yet marked
// itself "indexing" (the state files cannot tell that moment from no run at all).
struct Background {
  // Guards both `active` and `projects`, which have to change together.
  std::mutex mutex;
  std::condition_variable idle;
  // Can exceed the size of `projects`, because a scope opened with an empty root is counted
  // without a key.
  std::size_t active = 0;
  // A multiset, since a BackgroundRunScope adds its key even when a run of the same project is
  // already listed.
  std::multiset<std::string> projects;  // project keys of the runs going
};
Background& background() {
  static Background* b = new Background();  // never destroyed: detached runs may outlive main
  return *b;
}

// Counterpart of each registration; call it once per run. Erasing by iterator removes a single
// entry, where erasing by key would also drop other runs of the project.
void run_ended(const std::string& key) {
  Background& b = background();
  std::lock_guard lock(b.mutex);
  --b.active;
  if (!key.empty())
    if (auto it = b.projects.find(key); it != b.projects.end()) b.projects.erase(it);
  b.idle.notify_all();
}

}  // namespace

// Returns the kept names followed by the newly uploaded ones. Failed batches do not make the call
// fail as long as at least one name remains, so success can still mean a partial index.
std::expected<std::vector<std::string>, std::string> index_codebase(const OstrelConfig& config, const std::string& root,
                                                                    const RunOptions& options) {
  // 1. Settings; these failures leave both files alone.
  if (!config.base_url) return std::unexpected(std::string("未配置 base_url"));
  const std::string& base_url = *config.base_url;
  if (!(starts_with_nocase(base_url, "http://") || starts_with_nocase(base_url, "https://")) ||
      trim_ws(base_url).size() <= 8)
    return std::unexpected(std::string(kBadBaseUrl));
  if (!config.token) return std::unexpected(std::string("未配置 token"));
  const std::string& token = *config.token;

  // 2. Zero sizes would divide by zero or cut nothing: they act as the defaults.
  const std::uint32_t batch_size = config.batch_size.value_or(0) == 0 ? kDefaultBatchSize : *config.batch_size;
  const std::uint32_t max_lines =
      config.max_lines_per_blob.value_or(0) == 0 ? kDefaultMaxLines : *config.max_lines_per_blob;
  const std::vector<std::string> extensions = config.text_extensions.value_or(std::vector<std::string>{});
  const std::vector<std::string> patterns = config.exclude_patterns.value_or(std::vector<std::string>{});

  // The project's run lock, held to the end: runs of one project queue here.
  const std::string key = project_key(root);
  auto lock_path = project_lock_path(key);
  if (!lock_path) return std::unexpected(lock_path.error());
  // Waiting happens before the status is touched, so a queued run does not reset the progress of
  // the one ahead, and before the name map is read, so it sees the names that run stored. The lock
  // object releases on every return path.
  auto run_lock = fs::FileLock::acquire(*lock_path);
  if (!run_lock) return std::unexpected(fmt::format("无法锁定项目索引: {}", run_lock.error()));

  // 3. State that cannot be stored fails the run here: uploading would be repeated at every
  // search, and the search would never find the names.
  if (auto started = update_project_status(root, [](ProjectIndexStatus& s) {
        s.status = IndexStatus::Indexing;
        s.progress = 0;
      });
      !started)
    return std::unexpected(started.error());

  // 4.
  TV_INFO(kTarget, "=== 开始索引代码库 ===");
  TV_INFO(kTarget, "Ostrel配置: base_url={}, batch_size={}, max_lines_per_blob={}, text_exts数量={}, exclude_patterns数量={}",
          http::loggable_url(base_url), batch_size, max_lines, extensions.size(), patterns.size());
  TV_INFO(kTarget, "项目路径: {}", root);
  TV_INFO(kTarget, "开始收集代码文件...");

  // 5. – 7.
  auto collected = collect_code_files(root, extensions, patterns, max_lines);
  if (!collected) {
    // The entry now says Indexing, so failures from here on are recorded before returning;
    // otherwise it would keep that state. The exceptions are failures of the status writes
    // themselves.
    mark_failed(root, collected.error());
    return std::unexpected(collected.error());
  }
  std::vector<BlobItem> blobs = std::move(*collected);
  if (blobs.empty()) {
    mark_failed(root, kNoTextFiles);
    return std::unexpected(std::string(kNoTextFiles));
  }
  const std::size_t blob_count = blobs.size();
  if (auto counted = update_recorded_project_status(root, [&](ProjectIndexStatus& s) {
        // The total counts blobs, not files: a file cut into three chunks adds three.
        s.progress = 20;
        s.total_files = blob_count;
      });
      !counted)
    return std::unexpected(counted.error());

  // 8. – 10.
  const BlobNameMap map = load_blob_name_map();
  // The set answers lookups while the vector preserves the stored order; a name stored twice
  // enters both once.
  std::unordered_set<std::string> existing;
  std::vector<std::string> existing_order;
  if (auto it = map.find(key); it != map.end())
    for (const auto& n : it->second)
      if (existing.insert(n).second) existing_order.push_back(n);

  std::vector<std::string> names(blob_count);
  std::unordered_map<std::string, std::size_t> by_name;  // the later blob of a name stands for it
  by_name.reserve(blob_count);
  hash_blobs(blobs, names);
  for (std::size_t i = 0; i < blob_count; ++i) by_name[names[i]] = i;
  // Stored names that no present blob produces drop out here, which is how deleted and edited
  // files leave the index. With A, B, C stored and B, D, A found, A and B are kept and D is
  // uploaded.
  std::vector<std::string> kept;
  for (const auto& n : existing_order)
    if (by_name.contains(n)) kept.push_back(n);
  std::vector<std::size_t> upload;  // blob indexes, in walk order of their names
  std::unordered_set<std::string> queued;
  for (std::size_t i = 0; i < blob_count; ++i)
    if (!existing.contains(names[i]) && queued.insert(names[i]).second) upload.push_back(by_name[names[i]]);
  const std::size_t new_count = queued.size();

  TV_INFO(kTarget, "=== 索引统计 ===");
  TV_INFO(kTarget, "收集到blobs总数: {}, 既有blobs: {}, 新增blobs: {}, 需要上传: {}", blob_count, kept.size(), new_count,
          upload.size());

  // 11.
  auto client = build_ostrel_http_client(config, options.request_timeout);
  if (!client) {
    mark_failed(root, client.error());
    return std::unexpected(client.error());
  }

  // 12. – 14.
  std::vector<std::string> uploaded;
  std::vector<std::size_t> failed_batches;
  std::uint64_t pending = 0;
  if (upload.empty()) {
    TV_INFO(kTarget, "没有新的blob需要上传，使用已有索引");
  } else {
    const std::size_t n = upload.size();
    // Rounds up, relying on a nonzero batch size: 25 blobs at 10 per batch give (25 + 9) / 10 = 3
    // batches, covering 0–9, 10–19 and 20–24.
    const std::size_t batches = (n + batch_size - 1) / batch_size;
    TV_INFO(kTarget, "=== 开始批量上传代码索引 ===");
    TV_INFO(kTarget, "目标端点: {}/batch-upload, 总批次: {}, 每批上限: {}, 总blobs: {}", http::loggable_url(base_url),
            batches, batch_size, n);
    TV_INFO(kTarget, "=== 批量上传代码索引 ===");
    // A failed batch does not stop the loop; later batches are still sent. Numbers start at 1
    // because they appear in logs and in the recorded error.
    for (std::size_t b = 1; b <= batches; ++b) {
      const std::size_t from = (b - 1) * batch_size;
      const std::size_t to = std::min(b * batch_size, n);
      std::vector<BlobItem> batch;
      batch.reserve(to - from);
      std::size_t approx = 0;
      for (std::size_t j = from; j < to; ++j) {
        // `upload` holds positions in `blobs`, and the item is copied rather than moved because
        // its path is read again for the recent files list.
        const BlobItem& item = blobs[upload[j]];
        batch.push_back(item);
        approx += item.path.size() + item.content.size();
      }
      TV_INFO(kTarget, "上传批次 {}/{}: url={}, blobs={}", b, batches,
              http::loggable_url(fmt::format("{}/batch-upload", base_url)), batch.size());
      for (std::size_t j = 0; j < batch.size(); ++j)
        TV_DEBUG(kTarget, "  批次 {} - Blob {}/{}: path={}, content_length={}", b, j + 1, batch.size(), batch[j].path,
                 batch[j].content.size());
      TV_DEBUG(kTarget, "批次载荷概要: blobs={}, approx_chars={}", batch.size(), approx);
      auto answer = upload_batch(*client, base_url, token, batch, options.sleep);
      bool ok = false;
      if (!answer) {
        TV_INFO(kTarget, "批次 {} 上传失败: {}", b, answer.error());
      } else {
        const auto it = answer->is_object() ? answer->find("blob_names") : answer->end();
        if (answer->is_object() && it != answer->end() && it->is_array()) {
          std::vector<std::string> got;
          // Entries that are not strings are skipped; if none is left, the batch counts as failed
          // just like one without the field.
          for (const auto& v : *it)
            if (v.is_string()) got.push_back(v.get<std::string>());
          if (got.empty()) {
            TV_INFO(kTarget, "批次 {} 返回了空的blob名称列表", b);
          } else {
            ok = true;
            TV_INFO(kTarget, "批次 {} 上传成功，获得 {} 个blob名称", b, got.size());
            for (std::size_t k = 0; k < got.size(); ++k)
              TV_DEBUG(kTarget, "  批次 {} - 上传成功 Blob {}/{}: name={}", b, k + 1, got.size(), got[k]);
            // The names from the answer are stored, not the local ones. The next run compares them
            // with blob_name results, so the two must agree or the same blobs would be uploaded
            // again.
            for (auto& g : got) uploaded.push_back(std::move(g));
          }
        } else {
          TV_INFO(kTarget, "批次 {} 响应中缺少blob_names字段", b);
        }
      }
      if (!ok) {
        failed_batches.push_back(b);
        // Counts blobs, whereas failed_batches holds batch numbers.
        pending += batch.size();
      }
    }
    TV_INFO(kTarget, "=== 上传结果总结 ===");
    if (!failed_batches.empty())
      TV_INFO(kTarget, "上传完成，但有失败的批次: {}, 成功上传blobs: {}", batch_list(failed_batches), uploaded.size());
    else
      TV_INFO(kTarget, "所有批次上传成功，共上传 {} 个blobs", uploaded.size());
  }

  // 15. Only this project's list is replaced, in the file as it stands now.
  std::vector<std::string> final_list = kept;
  // Names from failed batches are absent, which makes the next run find them missing and offer
  // them again.
  final_list.insert(final_list.end(), uploaded.begin(), uploaded.end());
  if (auto stored = update_blob_names(key, final_list, true); !stored) {
    mark_failed(root, stored.error());
    return std::unexpected(stored.error());
  }

  // 16.
  if (final_list.empty()) {
    TV_INFO(kTarget, "索引后未找到 blobs，项目路径: {}", key);
    mark_failed(root, kNoBlobs);
    return std::unexpected(std::string(kNoBlobs));
  }

  // 17. – 18.
  std::vector<std::string> recent;
  for (std::size_t i : upload) {
    const std::string& p = blobs[i].path;
    // Chunks of one file share the path before "#chunk", so cutting there and removing duplicates
    // lists the file once. Sorting comes first because std::unique only drops neighbours; the five
    // kept are the first by path.
    const auto cut = p.find("#chunk");
    recent.push_back(cut == std::string::npos ? p : p.substr(0, cut));
  }
  std::sort(recent.begin(), recent.end());
  recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
  if (recent.size() > 5) recent.resize(5);

  bool had_success = false;
  auto saved = update_recorded_project_status(root, [&](ProjectIndexStatus& s) {
    // Must be read before last_success_time is overwritten below, as it decides whether the memory
    // note is written.
    had_success = s.last_success_time.has_value();
    s.status = IndexStatus::Synced;
    s.progress = 100;
    s.pending_files = pending;
    // The min keeps the unsigned subtraction from wrapping. With 120 new blobs in batches of 50
    // and the second batch failed, 50 are pending and 70 indexed.
    s.indexed_files = blob_count - std::min<std::uint64_t>(pending, blob_count);
    s.last_success_time = time::now();
    // A partial upload is no complete index: say which batches the next run must offer again.
    s.last_error = failed_batches.empty() ? std::nullopt
                                          : std::optional<std::string>(fmt::format("部分批次上传失败: {}", batch_list(failed_batches)));
    // A run with nothing to upload keeps the earlier list.
    if (!recent.empty()) s.recent_indexed_files = recent;
  });
  if (!saved) return std::unexpected(saved.error());

  // 19.
  if (!had_success) write_memory_note(root, extensions, patterns, batch_size, max_lines);

  // 20.
  TV_INFO(kTarget, "索引更新完成，共 {} 个 blobs", final_list.size());
  return final_list;
}

// The outcome is only logged; the returned names are not used, as no caller waits for them.
void background_index_task(const OstrelConfig& config, const std::string& root) {
  TV_INFO(kTarget, "后台索引任务启动: project_root={}", root);
  auto result = index_codebase(config, root);
  if (result) TV_INFO(kTarget, "后台索引成功: project_root={}", root);
  else TV_INFO(kTarget, "后台索引失败: project_root={}, error={}", root, result.error());
}

void start_background_index(const OstrelConfig& config, const std::string& root) {
  Background& b = background();
  const std::string key = project_key(root);
  {
    // Check and registration share one lock, so two simultaneous callers cannot both start a run.
    // Registering before the thread exists also lets a waiter see the run at once.
    std::lock_guard lock(b.mutex);
    if (b.projects.contains(key)) {
      TV_DEBUG(kTarget, "项目已有进行中的后台索引任务，跳过重复启动: project_root={}", root);
      return;
    }
    ++b.active;
    b.projects.insert(key);
  }
  try {
    // Everything is captured by value because the detached thread can outlive the caller's
    // references.
    std::thread([config, root, key] {
      // An exception leaving a thread function would terminate the process. Catching them all also
      // ensures that run_ended below is reached.
      try {
        background_index_task(config, root);
      } catch (const std::exception& e) {
        TV_INFO(kTarget, "后台索引失败: project_root={}, error={}", root, e.what());
      } catch (...) {
        TV_INFO(kTarget, "后台索引失败: project_root={}, error={}", root, "unknown");
      }
      run_ended(key);
    }).detach();
  } catch (const std::exception& e) {
    // The thread never started, so its registration is undone here; otherwise waiters would never
    // see zero and the project would stay blocked.
    run_ended(key);
    TV_INFO(kTarget, "后台索引失败: project_root={}, error={}", root, e.what());
  }
}

// Starts a run for any state other than Synced or Indexing. The state may be out of date by the
// time it is used; the registry then catches a duplicate background start.
void ensure_background_index(const OstrelConfig& config, const std::string& root) {
  const IndexState state = project_index_state(root);
  if (state != IndexState::Synced && state != IndexState::Indexing) start_background_index(config, root);
}

// Registers a run carried out by the scope's owner without refusing duplicates. While it lives,
// start_background_index skips the same project; an empty root is counted but blocks none.
BackgroundRunScope::BackgroundRunScope(std::string_view root) : key_(root.empty() ? std::string() : project_key(root)) {
  Background& b = background();
  std::lock_guard lock(b.mutex);
  ++b.active;
  if (!key_.empty()) b.projects.insert(key_);
}

BackgroundRunScope::~BackgroundRunScope() { run_ended(key_); }

std::size_t background_runs_active() {
  Background& b = background();
  std::lock_guard lock(b.mutex);
  return b.active;
}

// Returns true at once when nothing is running and false if runs remain at the timeout. The
// predicate is needed because each ending run notifies, even while others continue.
bool wait_background_runs(std::chrono::milliseconds timeout) {
  Background& b = background();
  std::unique_lock lock(b.mutex);
  return b.idle.wait_for(lock, timeout, [&] { return b.active == 0; });
}

std::expected<void, std::string> check_project_root(std::string_view root) {
  // Tested first, since a system call would end the path at the NUL and examine a different one.
  if (root.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("路径包含非法字符 '\\0': {}", root));
  std::error_code ec;
  // Follows symbolic links, so a link to a directory is accepted. The error_code overload reports
  // failures through `ec` instead of throwing.
  const stdfs::file_status st = stdfs::status(stdfs::path(std::string(root)), ec);
  if (root.empty() || ec || !stdfs::exists(st)) return std::unexpected(fmt::format("项目路径不存在: {}", root));
  if (!stdfs::is_directory(st)) return std::unexpected(fmt::format("项目路径不是目录: {}", root));
  return {};
}

// Blocks the caller for the whole run, including any wait for the project lock, and does not enter
// the background registry, so wait_background_runs does not wait for it.
std::expected<std::string, std::string> trigger_index_update(const std::string& root) {
  TV_INFO(kTarget, "手动触发索引更新: project_root_path={}", root);
  if (auto checked = check_project_root(root); !checked)
    return std::unexpected(fmt::format("索引更新失败: {}", checked.error()));
  auto config = load_ostrel_config();
  if (!config) return std::unexpected(config.error());
  auto result = index_codebase(*config, root);
  if (!result) return std::unexpected(fmt::format("索引更新失败: {}", result.error()));
  return fmt::format("索引更新成功，共 {} 个 blobs", result->size());
}

}  // namespace tv::mcp::tools::ostrel
