// UI/UX engine: the one-time build over the embedded tables, uiux_search latency (p50/p99) and
// uiux_design_system latency (median), each against its target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mcp/tools/uiux/engine/engine.hpp"
#include "mcp/tools/uiux/tools/tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace ux = tv::mcp::uiux;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A missed target only prints OVER; it does not change the exit code.
void report(const char* what, double value, double target) {
  std::printf("%-36s %9.3f ms   target <= %.0f ms   %s\n", what, value, target, value <= target ? "ok" : "OVER");
}

}  // namespace

int main() {
  // First use in this process: the shared engine is built here.
  auto t = Clock::now();
  const ux::UiuxEngine& engine = ux::uiux_engine();
  const double first = ms_since(t);
  std::vector<double> builds;
  for (int i = 0; i < 10; ++i) {
    t = Clock::now();
    // Builds a separate engine each time, leaving the shared one alone. It is destroyed after the
    // sample is taken, so teardown is not timed.
    auto e = ux::build_uiux_engine(ux::embedded_tables());
    builds.push_back(ms_since(t));
  }
  report("engine build on first use", first, 50);
  report("engine build (median of 10 more)", percentile(builds, 0.5), 50);

  const std::vector<std::string> queries{"glassmorphism dashboard", "fintech banking app", "line chart trend", "font pairing elegant",
                                         "accessibility keyboard focus", "hero section pricing cta", "react suspense waterfall",
                                         "dark mode palette", "e-commerce luxury boutique", "设计 系统 dashboard"};
  ux::UiuxDefaults defaults;
  std::vector<double> search;
  // 300 rounds of 10 queries give 3000 samples, half in the default output format and half as
  // text.
  for (int round = 0; round < 300; ++round)
    for (const auto& q : queries) {
      tv::mcp::UiuxSearchRequest r;
      r.query = q;
      r.max_results = 5;
      if (round % 2) r.output_format = tv::mcp::OutputFormat::Text;
      // Started after the request is filled in, so only the handler is timed.
      t = Clock::now();
      auto answer = ux::handle_uiux_search(engine, r, defaults);
      search.push_back(ms_since(t));
      if (!answer) return 1;
    }
  std::printf("uiux_search p50 %.3f ms\n", percentile(search, 0.5));
  report("uiux_search p99", percentile(search, 0.99), 1);

  std::vector<double> ds;
  for (int round = 0; round < 50; ++round)
    for (const auto& q : queries) {
      tv::mcp::UiuxDesignSystemRequest r;
      r.query = q;
      // Odd rounds switch both the format and the output format, so the median covers 250 calls of
      // each kind.
      if (round % 2) {
        r.format = "markdown";
        r.output_format = tv::mcp::OutputFormat::Text;
      }
      t = Clock::now();
      auto answer = ux::handle_uiux_design_system(engine, r, defaults);
      ds.push_back(ms_since(t));
      // Any failed query ends the benchmark with exit code 1 before this median is printed.
      if (!answer) return 1;
    }
  report("uiux_design_system median", percentile(ds, 0.5), 5);
  return 0;
}
