#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp::tools::ostrel::commands {

std::vector<ProxyCandidate> proxy_candidates(const std::optional<std::vector<std::uint16_t>>& extra_ports) {
  std::vector<ProxyCandidate> out;
  for (const auto& entry : network::kLocalProxyTable)
    out.push_back({entry.port, std::string(network::proxy_type_text(entry.type))});
  if (!extra_ports) return out;
  for (std::uint16_t port : *extra_ports) {
    if (port == 0) continue;
    for (const char* kind : {"http", "socks5"}) {
      ProxyCandidate c{port, kind};
      // The search covers the table's entries as well as earlier extras. Extras 0, 9999 and 9999
      // add at most two pairs, 9999 as http and as socks5.
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<network::DetectedProxy> detect_ostrel_proxy(const std::optional<std::vector<std::uint16_t>>& extra_ports,
                                                        const network::ProbeLimits& limits, std::size_t max_parallel) {
  TV_INFO(kProxyTarget, "🔍 开始检测本地代理...");
  const auto candidates = proxy_candidates(extra_ports);
  std::mutex mutex;
  std::vector<network::DetectedProxy> found;  // in the order the probes finish
  std::atomic<std::size_t> next{0};

  auto probe_one = [&](const ProxyCandidate& c) -> std::optional<network::DetectedProxy> {
    const network::ProxyInfo proxy{network::proxy_type_from(c.kind), "127.0.0.1", c.port};
    const auto started = std::chrono::steady_clock::now();
    if (!network::probe_proxy(proxy, limits)) return std::nullopt;
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    TV_INFO(kProxyTarget, "✅ 检测到可用代理: 127.0.0.1:{} ({}), 响应时间: {}ms", c.port, c.kind, ms);
    return network::DetectedProxy{"127.0.0.1", c.port, c.kind, ms};
  };
  // Up to `max_parallel` probes at a time: extra ports are the user's, and unbounded.
  auto worker = [&] {
    // The atomic increment hands each index to one worker. With 3 candidates and 2 threads,
    // indexes 0 to 2 are probed, and the draws of 3 and 4 end the workers.
    for (std::size_t i = next++; i < candidates.size(); i = next++) {
      // An exception leaving a thread function would terminate the program. Catching it inside the
      // loop loses one candidate and lets the worker go on.
      try {
        if (auto hit = probe_one(candidates[i])) {
          std::lock_guard lock(mutex);
          found.push_back(std::move(*hit));
        }
      } catch (const std::exception& e) {
        TV_DEBUG(kProxyTarget, "代理检测任务异常（忽略，不影响整体结果）: {}", e.what());
      }
    }
  };
  // 12 candidates with a limit of 32 give 12 threads; a limit of 0 still gives one.
  const std::size_t threads = std::max<std::size_t>(1, std::min(max_parallel, candidates.size()));
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  } catch (const std::exception& e) {
    // Fewer threads than asked: the ones running take the rest.
    TV_DEBUG(kProxyTarget, "代理检测任务异常（忽略，不影响整体结果）: {}", e.what());
    // No thread could be started, so the calling thread probes the whole list itself.
    if (pool.empty()) worker();
  }
  // Workers use this function's locals by reference, and destroying a joinable std::thread
  // terminates the program, so this must run after a failed start too.
  for (auto& t : pool) t.join();

  std::stable_sort(found.begin(), found.end(), [](const network::DetectedProxy& a, const network::DetectedProxy& b) {
    // An absent time sorts last.
    if (!a.response_time_ms || !b.response_time_ms) return a.response_time_ms.has_value() && !b.response_time_ms;
    return *a.response_time_ms < *b.response_time_ms;
  });
  TV_INFO(kProxyTarget, "🔍 代理检测完成，找到 {} 个可用代理", found.size());
  return found;
}

}  // namespace tv::mcp::tools::ostrel::commands
