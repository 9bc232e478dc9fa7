/*
 * Answers a code search from the blob names already recorded for a project; it collects no files
 * itself. `search_context` loads the settings, checks the root, starts the watcher if needed, then
 * lets the index state decide between searching at once, waiting and starting a background run.
 * `retrieve` then looks up the names and sends the query with them. The watch hook is shared by
 * the whole process under a mutex.
 */
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
WatchHook& global_hook() {
  static WatchHook h;
  return h;
}

std::uint64_t default_random(std::uint64_t lo, std::uint64_t hi) {
  // Concurrent searches share one engine, so a draw takes the lock; lo must not exceed hi, and
  // both ends can come out.
  static std::mutex m;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(m);
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(engine);
}

std::expected<std::string, std::string> retrieve(const OstrelConfig& config, const OstrelRequest& request,
                                                 const SearchHooks& hooks) {
  if (!config.base_url) return std::unexpected(std::string("未配置 base_url"));
  if (!config.token) return std::unexpected(std::string("未配置 token"));
  const BlobNameMap map = load_blob_name_map();
  const auto it = map.find(project_key(request.project_root_path));
  // A project with no entry and one with an empty list get the same answer: without names there is
  // nothing to search in.
  if (it == map.end() || it->second.empty()) return std::unexpected(std::string(kNotIndexed));
  const std::vector<std::string>& names = it->second;

  TV_INFO(kTarget, "=== 开始代码检索（仅搜索模式） ===");
  const std::string url = fmt::format("{}/agents/codebase-retrieval", *config.base_url);
  TV_INFO(kTarget, "检索请求: url={}, 使用blobs数量={}, 查询内容={}", http::loggable_url(url), names.size(), request.query);
  auto client = build_ostrel_http_client(config);
  if (!client) return std::unexpected(client.error());
  auto answer = retrieve_context(*client, *config.base_url, *config.token, request.query, names, hooks.sleep);
  if (!answer) return std::unexpected(answer.error());
  std::string text;
  // An answer of another shape, or with the field missing or empty, ends as the no-result text and
  // not as an error.
  if (answer->is_object()) {
    auto f = answer->find("formatted_retrieval");
    if (f != answer->end() && f->is_string()) text = f->get<std::string>();
  }
  if (text.empty()) {
    TV_INFO(kTarget, "搜索返回空结果");
    return std::string(kNoResult);
  }
  TV_INFO(kTarget, "搜索成功，返回文本长度: {}", text.size());
  return text;
}

}  // namespace

void set_watch_hook(WatchHook hook) {
  std::lock_guard lock(hook_mutex());
  global_hook() = std::move(hook);
}

// Only `s` is folded to lower case, so `scheme` must be passed in lower case.
bool starts_with_scheme(std::string_view s, std::string_view scheme) {
  if (s.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::string normalize_search_base_url(std::string_view base_url) {
  std::string_view s = text::trim_unicode_space(base_url);
  // Callers append a path that starts with "/", so trailing ones must go: `host/api//` gains the
  // https scheme and then loses both slashes.
  std::string out = (starts_with_scheme(s, "http://") || starts_with_scheme(s, "https://")) ? std::string(s) : fmt::format("https://{}", s);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::expected<SearchAnswer, std::string> search_context(const OstrelRequest& request, const SearchHooks& hooks) {
  const std::string& root = request.project_root_path;
  TV_INFO(kTarget, "Ostrel搜索请求（仅搜索模式）: project_root_path={}, query={}", root, request.query);
  auto loaded = load_ostrel_config();
  if (!loaded) return std::unexpected(fmt::format("获取ostrel配置失败: {}", loaded.error()));
  OstrelConfig config = std::move(*loaded);
  if (config.base_url) config.base_url = normalize_search_base_url(*config.base_url);
  // Before any watch or run: a mistyped root must not become a recorded project.
  if (auto checked = check_project_root(root); !checked)
    return SearchAnswer{fmt::format("Ostrel搜索失败: {}", checked.error()), true};

  WatchHook watch;
  if (hooks.watch) {
    watch = *hooks.watch;
  } else {
    std::lock_guard lock(hook_mutex());
    // Copied so that the hook's functions run after the lock is released; a slow watcher start
    // does not hold up other searches.
    watch = global_hook();
  }
  // Without a watcher in this program there is nothing to start.
  if (watch.is_watching && watch.start_watching && !watch.is_watching(root)) {
    TV_DEBUG(kTarget, "首次搜索，尝试启动文件监听");
    if (auto started = watch.start_watching(config, root); !started)
      TV_DEBUG(kTarget, "启动文件监听失败（不影响搜索）: {}", started.error());
  }

  const IndexState state = project_index_state(root);
  TV_DEBUG(kTarget, "项目索引状态: {}", index_state_name(state));
  std::string hint;
  switch (state) {
    case IndexState::Synced:
      TV_DEBUG(kTarget, "项目索引已完成，直接执行搜索");
      break;
    case IndexState::Indexing: {
      const auto [lo, hi] = config.smart_wait_range.value_or(std::pair<std::uint64_t, std::uint64_t>{1, 5});
      const std::uint64_t seconds = hooks.random ? hooks.random(lo, hi) : default_random(lo, hi);
      TV_INFO(kTarget, "检测到索引正在进行中，智能等待 {} 秒后执行搜索", seconds);
      // `retrieve` loads the names only after this wait, so a run that ends meanwhile already
      // counts. A draw of 3 sleeps 3 seconds, and the hint names 3.
      hooks.sleep(std::chrono::seconds(seconds));
      hint = fmt::format(fmt::runtime(kHintWaited), seconds);
      break;
    }
    case IndexState::Missing:
    case IndexState::Idle:
    case IndexState::Failed: {
      // Read again right before starting, since a run may have begun after the first reading.
      const IndexState again = project_index_state(root);
      if (again != IndexState::Synced && again != IndexState::Indexing && hooks.start_background)
        hooks.start_background(config, root);
      hint = std::string(kHintBackground);
      break;
    }
  }

  auto text = retrieve(config, request, hooks);
  if (!text) return SearchAnswer{fmt::format("Ostrel搜索失败: {}", text.error()), true};
  // The hint goes with a successful answer only; a project with no names yet fails above and shows
  // just its error.
  return SearchAnswer{*text + hint, false};
}

}  // namespace tv::mcp::tools::ostrel
