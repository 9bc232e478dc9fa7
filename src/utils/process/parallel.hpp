// A loop spread over a few threads of this process.
#pragma once

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tv::process {

// Runs body(i) for i in [0, count) on up to `threads` threads (the caller's included); each index
// runs once. A thread that cannot be started leaves its share to the others.
template <class Body>
void parallel_for(std::size_t count, std::size_t threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& t : pool) t.join();
}

}  // namespace tv::process
