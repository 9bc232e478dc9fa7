// The icon workshop against the loopback icon-service fake.
//
// (a) A search answered with 50 icons of about 2 KB of SVG each: cold (the cache emptied before
//     every search) and cached, p50 and p99. Anchor: a bare http::Client POST of the same form to
//     the same fake, in the same run.
// (b) save_icons of those 50 icons in both formats at 64 and 1024 px, whole, and split into the
//     detail fetch, the clean-up and the rendering. Anchor: rsvg-convert on the same 50 SVG files,
//     one process each (as a user would run it), in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "fakes/icons/fake_icons.hpp"
#include "mcp/tools/icon/api/api.hpp"
#include "mcp/tools/icon/commands/commands.hpp"
#include "utils/http/http.hpp"
#include "utils/process/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace icon = tv::mcp::icon;
namespace stdfs = std::filesystem;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Stats {
  double p50, p99;
};
Stats stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[std::min(t.size() - 1, static_cast<std::size_t>(q * (t.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.99)};
}

}  // namespace

int main() {
  tv::fakes::FakeIcons fake;
  ::setenv(icon::kBaseUrlEnv, fake.base_url().c_str(), 1);
  char tmpl[] = "/tmp/tv-bench-icons-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const stdfs::path root = tmpl;

  // ---- (a) search ----
  icon::IconSearchRequest request;
  request.query = "bench";
  constexpr int kRuns = 200;
  std::vector<double> anchor, cold, cached;
  tv::http::ClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.proxy_mode = tv::http::ProxyMode::Direct;
  tv::http::Request bare;
  bare.method = "POST";
  bare.url = fake.base_url() + "/api/icon/search.json";
  bare.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  bare.body = "q=bench&sortType=relate&page=1&pageSize=50";
  icon::IconCache cache;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto r = tv::http::Client(options).send(bare);
    anchor.push_back(ms_since(t0));
    if (!r || !r->is_success()) return std::fprintf(stderr, "anchor request failed\n"), 1;
    cache.clear(false);
    t0 = Clock::now();
    auto s = icon::search_icon_service(request, cache);
    cold.push_back(ms_since(t0));
    if (!s || s->icons.size() != 50) return std::fprintf(stderr, "search failed\n"), 1;
  }
  for (int i = 0; i < kRuns * 10; ++i) {
    auto t0 = Clock::now();
    auto s = icon::search_icon_service(request, cache);
    cached.push_back(ms_since(t0));
    if (!s) return 1;
  }
  const auto a = stats(anchor), c = stats(cold), h = stats(cached);
  std::printf("search, 50 icons of ~2 KB SVG (%d runs)\n", kRuns);
  std::printf("  anchor bare POST     p50 %8.3f ms  p99 %8.3f ms\n", a.p50, a.p99);
  std::printf("  cold search          p50 %8.3f ms  p99 %8.3f ms  (p99 - anchor p99 = %+.3f ms; target <= +20)\n", c.p50,
              c.p99, c.p99 - a.p99);
  std::printf("  cached search        p50 %8.3f ms  p99 %8.3f ms  (target p99 <= 1 ms)\n", h.p50, h.p99);

  // ---- (b) save ----
  auto found = icon::search_icon_service(request, cache);
  const auto icons = found->icons;
  const stdfs::path svg_dir = root / "svg";
  stdfs::create_directories(svg_dir);
  for (const auto& i : icons) std::ofstream(svg_dir / (std::to_string(i.id) + ".svg")) << *i.svg_content;

  std::printf("save_icons, 50 icons, both formats\n");
  for (std::uint32_t size : {64u, 1024u}) {
    // Split: the detail fetch, the clean-up, the rendering, each over the 50 icons.
    auto t0 = Clock::now();
    for (const auto& i : icons)
      if (!icon::fetch_icon_svg(i.id, std::nullopt)) return std::fprintf(stderr, "fetch failed\n"), 1;
    const double fetch = ms_since(t0);
    t0 = Clock::now();
    std::size_t sink = 0;
    for (const auto& i : icons) sink += icon::clean_svg(*i.svg_content).size();
    const double clean = ms_since(t0);
    t0 = Clock::now();
    for (const auto& i : icons)
      if (!icon::svg_to_png_bytes(*i.svg_content, size)) return std::fprintf(stderr, "render failed\n"), 1;
    const double render = ms_since(t0);

    const stdfs::path out = root / ("out-" + std::to_string(size));
    icon::IconSaveRequest save{icons, out.string(), icon::IconFormat::Both, size};
    t0 = Clock::now();
    auto saved = icon::save_icons(save);
    const double whole = ms_since(t0);
    if (!saved || saved->success_count != 50) return std::fprintf(stderr, "save failed\n"), 1;
    // The same without carried drawings: every icon's SVG comes from the detail endpoint.
    auto bare_icons = icons;
    for (auto& i : bare_icons) i.svg_content.reset();
    icon::IconSaveRequest fetched{bare_icons, (out / "fetched").string(), icon::IconFormat::Both, size};
    t0 = Clock::now();
    auto saved_fetched = icon::save_icons(fetched);
    const double whole_fetched = ms_since(t0);
    if (!saved_fetched || saved_fetched->success_count != 50) return 1;

    t0 = Clock::now();
    bool anchor_ok = true;
    for (const auto& i : icons) {
      auto r = tv::process::run({"rsvg-convert", {"-w", std::to_string(size), "-h", std::to_string(size), "-o",
                                                  (root / "anchor.png").string(),
                                                  (svg_dir / (std::to_string(i.id) + ".svg")).string()}});
      anchor_ok = anchor_ok && r && r->success();
    }
    const double rsvg = ms_since(t0);
    std::printf("  %4u px  whole %8.1f ms (target <= 2000 at 64 px), with detail fetches %8.1f ms\n", size, whole,
                whole_fetched);
    std::printf("          fetch %8.1f ms  clean %6.2f ms  render %8.1f ms  | anchor rsvg-convert x50 %8.1f ms%s  render/anchor %.2f (target <= 1.5)\n",
                fetch, clean, render, rsvg, anchor_ok ? "" : " (rsvg-convert failed)", render / rsvg);
    (void)sink;
  }
  stdfs::remove_all(root);
  return 0;
}
