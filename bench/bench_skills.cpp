// tools/list with 50 project skills installed (plus 5 in ~/.codex/skills): the server's request
// handler with the real settings reads and skill discovery, 2,000 calls, p50/p99/max in ms,
// against the same list without skills in the same run. Target: p99 <= 5 ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "mcp/server/server.hpp"
#include "tervane/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

struct Figures {
  double p50, p99, max;
  std::size_t tools;
};

Figures measure(const tv::mcp::McpToolServer& server, int calls) {
  std::vector<double> ms;
  std::size_t tools = 0;
  for (int i = 0; i < calls + 50; ++i) {
    auto t0 = Clock::now();
    auto answer = server.handle_request("tools/list", tv::json::Json());
    auto t1 = Clock::now();
    if (!answer) std::abort();
    if (i == 0) tools = tv::json::Json::parse(*answer)["tools"].size();
    if (i >= 50) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // after warm-up
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), tools};
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tv-bench-skills-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  const fs::path project = base / "project", bare = base / "bare";
  fs::create_directories(bare);
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  write(base / "config/tervane/config.json", R"({"mcp_config": {"tools": {"sou": true, "enhance": true}}})");
  const char* folders[] = {".claude/skills", ".codex/skills", ".cursor/skills", "skills", ".agent/skills"};
  for (int i = 0; i < 50; ++i) {
    const fs::path dir = project / folders[i % 5] / fmt::format("skill-{:02}", i);
    write(dir / "SKILL.md", fmt::format("---\nname: Skill {:02}\ndescription: \"Benchmark skill number {}\"\n---\n\n# Body\n\n{}\n", i, i,
                                        std::string(2000, 'x')));
    if (i % 2 == 0) write(dir / "skill.config.json", R"({"default_action": "go", "actions": [{"name": "go", "entry": "scripts/go.py", "args_template": ["{query}"]}]})");
    write(dir / "scripts/go.py", "print('go')\n");
  }
  for (int i = 0; i < 5; ++i) write(base / "home/.codex/skills" / fmt::format("home-{}", i) / "SKILL.md", "# home\n");

  auto read_switches = []() -> std::expected<tv::mcp::SwitchMap, std::string> {
    auto c = tv::config::load_standalone_config();
    if (!c) return std::unexpected(c.error());
    return c->mcp_config.tools;
  };
  tv::mcp::McpToolServer server(tv::config::default_mcp_tools(), read_switches, *tv::mcp::ToolTable::make(tv::tervane::tervane_tools()));

  const int calls = 2000;
  if (::chdir(bare.c_str()) != 0) return 1;
  const Figures none = measure(server, calls);
  if (::chdir(project.c_str()) != 0) return 1;
  const Figures fifty = measure(server, calls);
  fs::remove_all(base);

  std::printf("tools/list without skills:   p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu tools)\n", none.p50, none.p99, none.max, none.tools);
  std::printf("tools/list with 55 skills:   p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu tools)\n", fifty.p50, fifty.p99, fifty.max, fifty.tools);
  std::printf("ratio with/without (p99):    %.1fx\n", fifty.p99 / none.p99);
  const bool ok = fifty.p99 <= 5.0;
  std::printf("target p99 <= 5 ms:          %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
