// Load and save of a settings file holding 50 prompts and every secret, in a private home.
// Prints the median of each; the save includes the fsync of the file and its folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "config/config.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times each call to f separately and returns the middle time in microseconds. `runs` must be at
// least 1, since the result is read from index runs / 2; for 200 runs that is index 100, the upper
// of the two middle values.
template <class F>
double median_us(int runs, F&& f) {
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Only the middle element has to land in its sorted place, so a full sort is not needed.
  std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
  return t[runs / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tv-bench-config-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  using namespace tv::config;
  AppConfig config = default_app_config();
  auto& prompts = config.custom_prompt_config.prompts;
  while (prompts.size() < 50) {
    // Copied by value, because the push_back below may reallocate the vector. The list must
    // already hold 12 prompts for the index to be valid: at size 13 this copies prompt 1 as
    // custom_13 with sort_order 14.
    CustomPrompt p = prompts[prompts.size() % 12];
    p.id = "custom_" + std::to_string(prompts.size());
    p.sort_order = static_cast<int>(prompts.size()) + 1;
    prompts.push_back(std::move(p));
  }
  config.telegram_config.bot_token = "123456789:bench-token";
  config.mcp_config.ostrel_token = "bench-token";
  config.mcp_config.ostrel_proxy_password = "bench-pass";
  config.mcp_config.context7_api_key = "bench-key";
  ConfigCell cell(config);

  int failures = 0;
  // Saving goes first, so the loads and file_size below find a file.
  const double save = median_us(200, [&] { failures += !save_config(cell); });
  const double load = median_us(500, [&] { failures += !load_standalone_config(); });
  const auto size = std::filesystem::file_size(root / "cfg" / "tervane" / "config.json");
  std::filesystem::remove_all(root);

  std::printf("config file: %zu bytes, 50 prompts, 4 secrets\n", static_cast<std::size_t>(size));
  std::printf("load median: %.1f us (target <= 1000 us) %s\n", load, load <= 1000 ? "ok" : "OVER");
  std::printf("save median: %.1f us (target <= 5000 us) %s\n", save, save <= 5000 ? "ok" : "OVER");
  // A missed target prints OVER but leaves the exit code alone; only failed calls change it.
  return failures == 0 ? 0 : 1;
}
