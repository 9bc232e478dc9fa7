// Prompt enhancement against the chat service's loopback fake, for an answer of 2,000 pieces of
// 10 bytes, sent in one burst and paced 1 ms apart: how long after the fake's last byte the
// streaming command has put its "complete" event into the shell's event queue, and how many bytes
// of script its "enhance-stream" events make for the page (each repeats the answer so far).
// Anchor: the same stream read by the bare HTTP client, from the same last byte to the end of
// reading, in the same run. Medians of 15 runs (paced: 5) after 2 warm-ups.
//
//   bench_enhance               both figures against an in-process fake
//   bench_enhance --anchor URL  against the fake at URL, one JSON line: the anchor and the bytes
//                               the command's events carry for that stream (the real-window
//                               benchmark, bench/enhance.sh, sets its figure beside them)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/enhance/core/enhancer.hpp"
#include "pendra/features/enhance/enhance.hpp"
#include "shell/channel.hpp"
#include "shell/shell.hpp"
#include "utils/http/http.hpp"

namespace {

namespace core = tv::mcp::enhance;
using tv::json::Json;

constexpr int kPieces = 2000;
constexpr int kPieceBytes = 10;
constexpr int kWarmups = 2;
constexpr int kRuns = 15;
constexpr double kTargetMs = 100;

// All pieces in one burst, so every event is made after the last byte; and paced 1 ms apart, as
// a fast service streams them.
const std::string kBurst = fmt::format("[[pieces:{}:{}]]", kPieces, kPieceBytes);
const std::string kPaced = fmt::format("[[pieces:{}:{}:1]]", kPieces, kPieceBytes);

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// When the fake wrote the last byte of its latest chat answer.
double last_byte_ms(const std::string& base) {
  tv::http::Request r;
  r.url = base + "/_log";
  auto log = tv::http::Client().send(r);
  if (!log) return 0;
  auto all = Json::parse(log->body, nullptr, false);
  double at = 0;
  if (all.is_array())
    for (const auto& s : all)
      if (s.value("path", "") == "/chat-stream") at = s.value("finished_ms", 0.0);
  return at;
}

// The bare client: POST the marker and read the stream to its end; ms after the last byte.
double anchor_once(const std::string& base, const std::string& marker = kBurst) {
  tv::http::Request r;
  r.method = "POST";
  r.url = base + "/chat-stream";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = Json{{"message", marker}}.dump();
  std::size_t bytes = 0;
  r.on_chunk = [&](std::string_view chunk) {
    bytes += chunk.size();
    return true;
  };
  auto done = tv::http::Client().send(r);
  const double end = epoch_ms();
  if (!done || bytes == 0) return -1;
  return end - last_byte_ms(base);
}

// The application as the command sees it: every event goes into the shell's own event queue,
// written as the window would get it; notes when the last one was queued.
class BenchApp final : public tv::shell::App {
 public:
  std::shared_ptr<tv::shell::Window> get_window(std::string_view) override { return nullptr; }
  tv::shell::Status emit(std::string_view event, const Json& payload) override {
    if (auto queued = queue_.push(event, payload); !queued) return std::unexpected(queued.error());
    ++events;
    if (payload.value("event_type", "") == "complete") completed_ms = epoch_ms();
    return {};
  }
  void exit(int) override {}
  tv::shell::Runtime& runtime() override { return runtime_; }
  // What the page would be handed, in bytes of script.
  std::size_t delivered_bytes() {
    queue_.set_ready(true);
    std::size_t n = 0;
    for (const auto& s : queue_.take_scripts()) n += s.size();
    return n;
  }

  std::size_t events = 0;
  double completed_ms = 0;

 private:
  tv::shell::EventQueue queue_;
  tv::shell::Runtime runtime_{1};
};

struct CommandRun {
  double after_last_byte_ms = -1;
  std::size_t bytes = 0, events = 0;
};

CommandRun command_once(const std::string& base, const core::PromptEnhancer& enhancer,
                        const std::string& marker = kBurst) {
  BenchApp app;
  auto r = tv::app::enhance::enhance_streaming(enhancer, {.prompt = marker}, app);
  if (!r || !(*r)["success"].get<bool>()) return {};
  return {app.completed_ms - last_byte_ms(base), app.delivered_bytes(), app.events};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--anchor") == 0) {
    const std::string base = argv[2];
    std::vector<double> runs;
    for (int i = 0; i < kWarmups + kRuns; ++i)
      if (double ms = anchor_once(base); i >= kWarmups && ms >= 0) runs.push_back(ms);
    tv::mcp::tools::ostrel::OstrelConfig config;
    config.base_url = base;
    config.token = "bench";
    auto enhancer = core::enhancer_from_config(config);
    if (runs.empty() || !enhancer) return 1;
    CommandRun c = command_once(base, *enhancer);
    std::printf("{\"anchor_ms\": %.3f, \"events\": %zu, \"event_bytes\": %zu}\n", median(runs), c.events, c.bytes);
    return 0;
  }

  tv::fakes::FakeOstrel fake;
  tv::mcp::tools::ostrel::OstrelConfig config;
  config.base_url = fake.base_url();
  config.token = "bench";
  auto enhancer = core::enhancer_from_config(config);
  if (!enhancer) return 1;

  struct Figures {
    double anchor, command;
    CommandRun last;
  };
  auto measure = [&](const std::string& marker, int runs) -> std::optional<Figures> {
    std::vector<double> anchor, command;
    CommandRun last;
    for (int i = 0; i < kWarmups + runs; ++i) {
      double a = anchor_once(fake.base_url(), marker);
      CommandRun c = command_once(fake.base_url(), *enhancer, marker);
      if (i < kWarmups) continue;
      if (a < 0 || c.after_last_byte_ms < 0) return std::nullopt;
      anchor.push_back(a);
      command.push_back(c.after_last_byte_ms);
      last = c;
    }
    return Figures{median(anchor), median(command), last};
  };
  auto burst = measure(kBurst, kRuns);
  auto paced = measure(kPaced, 5);
  if (!burst || !paced) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("enhance stream of %d pieces of %d bytes, median of %d runs (paced: 5)\n", kPieces, kPieceBytes, kRuns);
  for (const auto& [label, f] : {std::pair{"burst", *burst}, std::pair{"paced 1 ms", *paced}}) {
    std::printf("  %-10s anchor: bare HTTP client, last byte -> end of reading     %8.2f ms\n", label, f.anchor);
    std::printf("  %-10s enhance_prompt_stream, last byte -> \"complete\" queued  %8.2f ms  (%.1fx anchor, target <= %.0f ms)\n",
                label, f.command, f.anchor > 0 ? f.command / f.anchor : 0.0, kTargetMs);
  }
  std::printf("  events: %zu, handed to the page as %zu bytes of script (%.1f MB) for an answer of %d bytes\n",
              burst->last.events, burst->last.bytes, static_cast<double>(burst->last.bytes) / 1e6, kPieces * kPieceBytes);
  if (burst->command > kTargetMs || paced->command > kTargetMs) std::printf("  above target\n");
  return 0;
}
