// Proxy detection and the code-index speed test, in a network namespace of this process's own
// (the fixed proxy ports are free there and nothing leaves the machine).
//
// (a) detect_ostrel_proxy over the six usual ports and 10 extra ones with nothing listening
//     (target ≤ 0.5 s), against detect_available_proxy over the six ports one after another in
//     the same run (target ≤ 1.9 s); then with one extra port that accepts and never answers
//     (target ≤ 3.5 s: one probe limit, not one per candidate).
// (b) test_ostrel_proxy_speed in mode "compare" through the proxy fake against the code-index
//     fake holding every answer 50 ms: each ping, search and single-file upload must measure
//     50-65 ms, and the whole test at most 1.2 × the fake's summed delays plus the time to read
//     and split the sample (measured apart in the same run).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "fakes/proxy/fake_proxy.hpp"
#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "pendra/features/network/commands.hpp"
#include "pendra/features/network/support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;
namespace proxy = tv::mcp::tools::ostrel::commands;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool check(bool ok, const char* what) {
  std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

bool detection() {
  std::printf("(a) detection\n");
  std::vector<std::uint16_t> extra;
  for (std::uint16_t p = 20000; p < 20010; ++p) extra.push_back(p);
  auto t = Clock::now();
  auto sequential = tv::network::detect_local_proxy();
  const double seq_ms = ms_since(t);
  t = Clock::now();
  auto parallel = proxy::detect_ostrel_proxy(extra);
  const double par_ms = ms_since(t);
  std::printf("  detect_ostrel_proxy, 26 candidates, nothing listening: %8.1f ms   (anchor) detect_available_proxy, 6 in turn: %8.1f ms\n",
              par_ms, seq_ms);
  bool ok = check(!sequential && parallel.empty(), "nothing found");
  ok &= check(par_ms <= 500, "detect_ostrel_proxy ≤ 500 ms");
  ok &= check(seq_ms <= 1900, "detect_available_proxy ≤ 1900 ms");

  tv::fakes::FakePort silent(tv::fakes::PortBehaviour::Silent, 20001);
  t = Clock::now();
  auto with_silent = proxy::detect_ostrel_proxy(extra);
  const double silent_ms = ms_since(t);
  std::printf("  the same with port 20001 accepting and never answering: %8.1f ms   (probe limit 3300 ms)\n", silent_ms);
  ok &= check(with_silent.empty() && silent_ms <= 3500, "one silent port ≤ 3500 ms");
  return ok;
}

bool speed_test(const stdfs::path& dir) {
  std::printf("(b) speed test, mode compare, every answer held 50 ms\n");
  const stdfs::path project = dir / "project";
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    const std::string rel = "src/file" + std::to_string(i) + ".ts";
    stdfs::create_directories((project / rel).parent_path());
    std::ofstream out(project / rel);
    for (int line = 0; line < 200; ++line) out << "export const value" << line << " = " << i * line << ";\n";
    files.push_back(rel);
  }
  // The anchor of the local work: reading and splitting the sample, once per side.
  auto t = Clock::now();
  std::size_t blobs = 0;
  for (int side = 0; side < 2; ++side)
    for (const auto& rel : files) {
      auto text = tv::mcp::tools::ostrel::read_file_with_encoding(project / rel);
      if (text) blobs += tv::mcp::tools::ostrel::split_into_blobs(rel, *text, 800).size();
    }
  const double reading_ms = ms_since(t);

  tv::fakes::FakeOstrelScript script;
  script.delay = std::chrono::milliseconds(50);
  tv::fakes::FakeOstrel ostrel(script);
  tv::fakes::FakeProxyOptions po;
  po.probe_status.reset();
  tv::fakes::FakeProxy fake_proxy(po);

  tv::config::AppConfig settings = tv::config::default_app_config();
  settings.mcp_config.ostrel_base_url = ostrel.base_url();
  settings.mcp_config.ostrel_token = "bench-token";
  tv::config::ConfigCell cell(settings);
  proxy::SpeedTestArgs args;
  args.test_mode = "compare";
  args.proxy_host = "127.0.0.1";
  args.proxy_port = static_cast<std::uint16_t>(fake_proxy.port());
  args.proxy_type = "http";
  args.test_query = "查找入口";
  args.project_root_path = project.string();
  proxy::SpeedTestDeps deps;
  deps.settings = &cell;
  deps.list_files = [&](const std::string&) -> std::expected<std::vector<std::string>, std::string> { return files; };
  deps.pick = [](std::size_t) { return std::size_t{0}; };

  t = Clock::now();
  auto result = proxy::test_ostrel_proxy_speed(args, deps);
  const double whole_ms = ms_since(t);
  if (!check(result.has_value(), "the test ran")) return false;
  const std::size_t requests = ostrel.requests().size();
  const double delays_ms = 50.0 * static_cast<double>(requests);
  bool ok = check(result->success, "every metric succeeded");
  for (const auto& m : result->metrics) {
    std::printf("  %-44s proxy %5s ms  direct %5s ms\n", m.name.c_str(),
                m.proxy_time_ms ? std::to_string(*m.proxy_time_ms).c_str() : "-",
                m.direct_time_ms ? std::to_string(*m.direct_time_ms).c_str() : "-");
    if (m.metric_type == "upload_project") continue;
    for (const auto& v : {m.proxy_time_ms, m.direct_time_ms})
      ok &= check(v && *v >= 50 && *v <= 65, ("  within 50-65 ms: " + m.name).c_str());
  }
  const double bound = 1.2 * delays_ms + reading_ms;
  std::printf("  whole test: %8.1f ms   (anchor) %zu answers × 50 ms = %.0f ms, reading the sample twice %.1f ms (%zu blobs); bound %.1f ms, ratio %.2f\n",
              whole_ms, requests, delays_ms, reading_ms, blobs, bound, whole_ms / (delays_ms + reading_ms));
  ok &= check(whole_ms <= bound, "whole test ≤ 1.2 × delays + reading");
  return ok;
}

}  // namespace

int main() {
  const std::string problem = tv::network::testing::enter_private_netns();
  if (!problem.empty()) {
    std::printf("no private network namespace (%s): the fixed proxy ports cannot be measured here\n", problem.c_str());
    return 1;
  }
  tv::network::testing::loopback_only(tv::network::testing::closed_url("/generate_204"), tv::network::testing::closed_url(""));
  const stdfs::path dir = stdfs::temp_directory_path() / ("tv-bench-network-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const bool a = detection();
  const bool b = speed_test(dir);
  stdfs::remove_all(dir);
  return a && b ? 0 : 1;
}
