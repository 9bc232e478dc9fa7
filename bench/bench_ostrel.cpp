// Code index: collection, an unchanged run and one search, each against an anchor measured in
// the same run on the same machine.
//
//   (a) collect_code_files over 20k text files (~300 MB) beside an excluded node_modules of
//       50k files, against sha256sum over the same 20k files; peak memory of the collection
//       against the text size; node_modules files scanned (must be 0: the folder is never entered)
//   (b) index_codebase on the already indexed tree (no upload) against the collection
//   (c) search_context on a synced project of 50k names, p50, against the same POST sent by a
//       bare http::Client
//   (d) the page's get_ostrel_project_files_status on the indexed tree (read, split, hash and
//       look up every file) against the collection of (a)
//   (e) the page's get_all_ostrel_index_status through pendra's dispatcher with 1,000 projects
//       recorded, p99 of 200 calls on a file that has stayed the same (as the page polls between
//       runs) and of 50 calls each just after a write, against reading and parsing the same file
//       with nlohmann
//
// The tree is generated in a temp folder and removed at the end; the service is the loopback fake.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <optional>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/ostrel/ostrel.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/index_status/index_status.hpp"
#include "shell/fake.hpp"
#include "utils/fs/stamp.hpp"

#include <nlohmann/json.hpp>

namespace stdfs = std::filesystem;
namespace ostrel = tv::mcp::tools::ostrel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

const std::vector<std::string> kExtensions{".rs", ".ts", ".md", ".txt"};
const std::vector<std::string> kPatterns{"node_modules", "*.min.js"};

// TV_BENCH_OSTREL_FILES scales the tree down for quick looks; the figures above use 20000.
int text_file_count() {
  const char* v = std::getenv("TV_BENCH_OSTREL_FILES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 20000;
}

std::size_t generate(const stdfs::path& root) {
  std::mt19937 rng(42);
  std::size_t text = 0;
  const char* exts[] = {".rs", ".ts", ".md", ".txt"};
  std::string line;
  for (int i = 0, files = text_file_count(); i < files; ++i) {
    const stdfs::path dir = root / fmt::format("src/m{}/d{}", i % 40, i % 13);
    stdfs::create_directories(dir);
    std::ofstream out(dir / fmt::format("f{}{}", i, exts[i % 4]), std::ios::binary);
    const int target = 5000 + static_cast<int>(rng() % 20000);  // 5–25 KB, about 15 KB
    std::string body;
    body.reserve(target + 100);
    int n = 0;
    while (static_cast<int>(body.size()) < target) {
      line = fmt::format("    let value_{} = compute({}, \"{}\"); // step {}\n", n, rng() % 100000, i, n);
      body += line;
      ++n;
    }
    text += body.size();
    out << body;
  }
  for (int i = 0; i < 50000; ++i) {
    const stdfs::path dir = root / fmt::format("node_modules/p{}/lib", i % 500);
    if (i < 500) stdfs::create_directories(dir);
    std::ofstream(dir / fmt::format("x{}.ts", i)) << "export const x = " << i << ";\n";
  }
  return text;
}

// Runs `fn` in a child and returns its wall time and peak RSS (kB).
template <class F>
std::pair<double, long> in_child(F&& fn) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return {ms_since(t0), ru.ru_maxrss};
}

double sha256sum_ms(const stdfs::path& root) {
  const auto t0 = Clock::now();
  const std::string cmd = fmt::format(
      "cd '{}' && find src -type f -print0 | xargs -0 -n 5000 sha256sum > /dev/null", root.string());
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
  return ms_since(t0);
}

double best_of(int n, const std::function<double()>& f) {
  double best = 1e18;
  for (int i = 0; i < n; ++i) best = std::min(best, f());
  return best;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// One page command through pendra's dispatcher; the answer's text, or nothing on a refusal.
std::optional<std::string> dispatch(const tv::app::CommandRegistry& reg, tv::shell::FakeApp& app, const std::string& name,
                                    tv::json::Json args) {
  std::promise<std::pair<bool, std::string>> done;
  auto answer = done.get_future();
  tv::shell::CommandCall c;
  c.name = name;
  c.payload.value = std::move(args);
  c.window_label = "main";
  c.reply = tv::shell::Reply([&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
  if (!tv::app::dispatch_command(reg, app, c)) return std::nullopt;
  auto [ok, text] = answer.get();
  if (!ok) {
    std::printf("%s refused: %s\n", name.c_str(), text.c_str());
    return std::nullopt;
  }
  return text;
}

}  // namespace

int main() {
  const stdfs::path base = stdfs::temp_directory_path() / fmt::format("bench-ostrel-{}", ::getpid());
  stdfs::create_directories(base / "home");
  stdfs::create_directories(base / "config" / "tervane");
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  const stdfs::path root = base / "proj";

  std::printf("generating %d text files and 50k node_modules files ...\n", text_file_count());
  std::fflush(stdout);
  const std::size_t text_bytes = generate(root);
  std::printf("text: %.1f MB\n", text_bytes / 1048576.0);

  // (a) Both read warm files: one untimed pass of each first.
  (void)sha256sum_ms(root);
  ostrel::CollectStats stats;
  (void)ostrel::collect_code_files(root.string(), kExtensions, kPatterns, 800, &stats);
  const double anchor = best_of(3, [&] { return sha256sum_ms(root); });
  const double collect = best_of(3, [&] {
    const auto t0 = Clock::now();
    auto blobs = ostrel::collect_code_files(root.string(), kExtensions, kPatterns, 800, &stats);
    return ms_since(t0);
  });
  const auto [child_ms, rss_kb] = in_child([&] {
    auto blobs = ostrel::collect_code_files(root.string(), kExtensions, kPatterns, 800);
    if (!blobs || blobs->empty()) std::_Exit(1);
  });
  (void)child_ms;
  const double rss_mb = rss_kb / 1024.0;
  const double rss_limit = 1.5 * (text_bytes / 1048576.0) + 40;
  std::printf("(a) collection %.0f ms vs sha256sum %.0f ms: %.2fx (limit 2.00x)\n", collect, anchor, collect / anchor);
  std::printf("    peak RSS %.0f MB vs 1.5 x text + 40 MB = %.0f MB: %.2fx of the limit\n", rss_mb, rss_limit,
              rss_mb / rss_limit);
  const std::size_t expected = static_cast<std::size_t>(text_file_count());
  std::printf("    files scanned %zu (%zu expected), node_modules files scanned %zu, excluded entries %zu\n",
              stats.scanned, expected, stats.scanned > expected ? stats.scanned - expected : 0, stats.excluded);

  // (b) A first run uploads everything to the fake; the timed second run finds nothing new.
  tv::fakes::FakeOstrel fake;
  ostrel::OstrelConfig c;
  c.base_url = fake.base_url();
  c.token = "bench";
  c.batch_size = 200;
  c.text_extensions = kExtensions;
  c.exclude_patterns = kPatterns;
  ostrel::RunOptions o;
  o.request_timeout = std::chrono::seconds(120);
  auto first = ostrel::index_codebase(c, root.string(), o);
  if (!first) {
    std::printf("first run failed: %s\n", first.error().c_str());
    return 1;
  }
  const std::size_t uploads_before = fake.count("/batch-upload");
  const double unchanged = best_of(3, [&] {
    const auto t0 = Clock::now();
    auto r = ostrel::index_codebase(c, root.string(), o);
    if (!r) std::printf("unchanged run failed: %s\n", r.error().c_str());
    return ms_since(t0);
  });
  std::printf("(b) unchanged run %.0f ms vs collection %.0f ms: %.2fx (limit 1.30x), uploads %zu (0 expected)\n",
              unchanged, collect, unchanged / collect, fake.count("/batch-upload") - uploads_before);

  tv::shell::FakeApp app;
  app.state().manage(std::make_shared<tv::app::AppState>());
  tv::app::CommandRegistry reg = tv::app::make_command_table();
  tv::app::inline_commands::serve_inline_commands(reg);
  tv::app::inline_commands::serve_code_index_commands(reg);

  // (d) The settings the collection used, as the page saved them; the tree is indexed by (b).
  std::ofstream(base / "config" / "tervane" / "config.json")
      << nlohmann::json{{"mcp_config", {{"ostrel_text_extensions", kExtensions}, {"ostrel_exclude_patterns", kPatterns},
                                        {"ostrel_max_lines_per_blob", 800}}}}.dump();
  std::size_t indexed = 0, listed = 0;
  const tv::json::Json files_args = {{"projectRootPath", root.string()}};
  (void)dispatch(reg, app, "get_ostrel_project_files_status", files_args);  // warm, as (a) is
  const double files_status = best_of(3, [&] {
    const auto t0 = Clock::now();
    auto text = dispatch(reg, app, "get_ostrel_project_files_status", files_args);
    const double ms = ms_since(t0);
    const auto v = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
    listed = indexed = 0;
    if (v.is_object() && v.contains("files"))
      for (const auto& f : v["files"]) {
        ++listed;
        indexed += f.value("status", "") == "indexed";
      }
    return ms;
  });
  std::printf("(d) get_ostrel_project_files_status %.0f ms vs collection %.0f ms: %.2fx (limit 1.20x), %zu files, %zu indexed\n",
              files_status, collect, files_status / collect, listed, indexed);

  // (e) 1,000 recorded projects, each with a few recent files.
  ostrel::ProjectsIndexStatus many;
  for (int i = 0; i < 1000; ++i) {
    auto st = ostrel::fresh_status(fmt::format("/work/projects/p{:04}", i));
    st.status = i % 10 == 0 ? ostrel::IndexStatus::Failed : ostrel::IndexStatus::Synced;
    st.progress = 100;
    st.total_files = st.indexed_files = 100 + i;
    st.last_success_time = tv::time::now();
    if (i % 10 == 0) st.last_error = "HTTP 503 Service Unavailable upstream connection reset";
    for (int k = 0; k < 5; ++k) st.recent_indexed_files.push_back(fmt::format("src/module_{}/file_{}.rs", k, i));
    st.directory_stats["src"] = {100 + i, 100 + i};
    many.projects[st.project_root] = std::move(st);
  }
  const stdfs::path status_file = base / "home" / ".ostrel" / "data" / "projects_status.json";
  auto read_and_parse = [&] {
    const auto t0 = Clock::now();
    std::ifstream in(status_file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parsed = nlohmann::json::parse(raw, nullptr, false);
    if (!parsed.is_object()) std::printf("status file did not parse\n");
    return ms_since(t0);
  };
  std::size_t answered = 0;
  auto all_status = [&] {
    const auto t0 = Clock::now();
    auto text = dispatch(reg, app, "get_all_ostrel_index_status", tv::json::Json::object());
    const double ms = ms_since(t0);
    if (text && text->size() > 1000) ++answered;
    return ms;
  };
  // Just after a run wrote the file: every call reads and parses it again (50 writes, one call each).
  std::vector<double> fresh_ms, fresh_parse_ms;
  for (int i = 0; i < 50; ++i) {
    many.projects.begin()->second.total_files = 100 + i;
    if (auto saved = ostrel::save_projects_status(many); !saved) std::printf("status save failed: %s\n", saved.error().c_str());
    fresh_ms.push_back(all_status());
    fresh_parse_ms.push_back(read_and_parse());
  }
  // As the page polls it, between runs: the file has stayed the same for a while.
  std::this_thread::sleep_for(std::chrono::nanoseconds(tv::fs::kStampSettleNs) + std::chrono::milliseconds(200));
  std::vector<double> all_ms, parse_ms;
  for (int i = 0; i < 200; ++i) {
    all_ms.push_back(all_status());
    parse_ms.push_back(read_and_parse());
  }
  std::printf("(e) get_all_ostrel_index_status, 1000 projects, polled: p99 %.2f ms (limit 20 ms), p50 %.2f ms; "
              "read + nlohmann parse of the file p99 %.2f ms: %.2fx\n",
              p99(all_ms), p50(all_ms), p99(parse_ms), p99(all_ms) / p99(parse_ms));
  std::printf("    just after each of 50 writes: p99 %.2f ms, p50 %.2f ms; read + nlohmann parse p99 %.2f ms: %.2fx; "
              "%zu/250 answered\n",
              p99(fresh_ms), p50(fresh_ms), p99(fresh_parse_ms), p99(fresh_ms) / p99(fresh_parse_ms), answered);

  // (c) 50k recorded names for a small synced project.
  const stdfs::path small = base / "small";
  stdfs::create_directories(small);
  std::ofstream(small / "a.rs") << "fn a() {}\n";
  std::vector<std::string> names;
  for (int i = 0; i < 50000; ++i) names.push_back(tv::fakes::fake_blob_name("n", std::to_string(i)));
  (void)ostrel::update_blob_names(ostrel::project_key(small.string()), names);
  (void)ostrel::update_project_status(small.string(), [](ostrel::ProjectIndexStatus& s) {
    s.status = ostrel::IndexStatus::Synced;
    s.total_files = 1;
  });
  std::ofstream(base / "config" / "tervane" / "config.json")
      << fmt::format(R"({{"mcp_config":{{"ostrel_base_url":"{}","ostrel_token":"bench","ostrel_text_extensions":[".rs"]}}}})",
                     fake.base_url());
  const std::string body = *ostrel::retrieval_body(names, "where is the parser");
  tv::http::ClientOptions bare_options;
  bare_options.proxy_mode = tv::http::ProxyMode::Direct;
  const tv::http::Client bare(bare_options);
  std::vector<double> bare_ms, sou_ms;
  for (int i = 0; i < 21; ++i) {
    tv::http::Request r;
    r.method = "POST";
    r.url = fake.base_url() + "/agents/codebase-retrieval";
    r.headers = {{"Authorization", "Bearer bench"}, {"Content-Type", "application/json"}};
    r.body = body;
    auto t0 = Clock::now();
    auto answer = bare.send(r);
    bare_ms.push_back(ms_since(t0));
    if (!answer || !answer->is_success()) std::printf("bare POST failed\n");

    ostrel::SearchHooks hooks;
    hooks.watch = ostrel::WatchHook{};
    t0 = Clock::now();
    auto found = ostrel::search_context({small.string(), "where is the parser"}, hooks);
    sou_ms.push_back(ms_since(t0));
    if (!found || found->is_error) std::printf("search failed: %s\n", found ? found->text.c_str() : found.error().c_str());
  }
  const double bare_p50 = p50(bare_ms), sou_p50 = p50(sou_ms);
  std::printf("(c) sou p50 %.1f ms vs bare POST p50 %.1f ms: +%.1f ms (limit +30 ms)\n", sou_p50, bare_p50,
              sou_p50 - bare_p50);

  fake.stop();
  std::error_code ec;
  stdfs::remove_all(base, ec);
  return 0;
}
