// tools/list as the server answers it, with 0, 55 and 500 skill folders and with 0, 50 and 500
// prompts in the settings file: p50/p99 in ms beside the 0/0 anchor of the same run. Each case is
// measured twice: as served (unchanged files are not read again) and with every file read and
// parsed at each list, as it was before files were remembered.
// Targets: <= 2 ms with 500 skills, <= 1 ms with 500 prompts (p50, as served).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "mcp/server/server.hpp"
#include "mcp/tools/skills/skills.hpp"
#include "mcp/tools/skills/tool.hpp"
#include "tervane/switches.hpp"
#include "tervane/tools.hpp"
#include "utils/json/record.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

struct Figures {
  double p50, p99;
  std::size_t tools;
};

Figures measure(const tv::mcp::McpToolServer& server, int calls) {
  std::vector<double> ms;
  std::size_t tools = 0;
  const int warm = std::max(5, calls / 40);
  for (int i = 0; i < calls + warm; ++i) {
    auto t0 = Clock::now();
    auto answer = server.handle_request("tools/list", tv::json::Json());
    auto t1 = Clock::now();
    if (!answer) std::abort();
    if (i == 0) tools = tv::json::Json::parse(*answer)["tools"].size();
    if (i >= warm) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], tools};
}

// `count` skills spread over five of the agents' folders of `project`, plus `home_count` in
// ~/.codex/skills; every other one has a skill.config.json.
void lay_out_skills(const fs::path& project, const fs::path& home, int count, int home_count) {
  const char* folders[] = {".claude/skills", ".codex/skills", ".cursor/skills", "skills", ".agent/skills"};
  fs::create_directories(project);
  fs::create_directories(home);
  for (int i = 0; i < count; ++i) {
    const fs::path dir = project / folders[i % 5] / fmt::format("skill-{:03}", i);
    write(dir / "SKILL.md", fmt::format("---\nname: Skill {:03}\ndescription: \"Benchmark skill number {}\"\n---\n\n# Body\n\n{}\n", i, i,
                                        std::string(2000, 'x')));
    if (i % 2 == 0) write(dir / "skill.config.json", R"({"default_action": "go", "actions": [{"name": "go", "entry": "scripts/go.py", "args_template": ["{query}"]}]})");
    write(dir / "scripts/go.py", "print('go')\n");
  }
  for (int i = 0; i < home_count; ++i) write(home / ".codex/skills" / fmt::format("home-{}", i) / "SKILL.md", "# home\n");
}

// A settings file with `count` prompts (the defaults repeated under new ids) and sou and enhance on.
void write_settings(const fs::path& config_home, std::size_t count) {
  tv::config::AppConfig config;
  config.mcp_config.tools["sou"] = true;
  config.mcp_config.tools["enhance"] = true;
  auto& prompts = config.custom_prompt_config.prompts;
  const std::size_t defaults = prompts.size();
  if (count < defaults) prompts.resize(count);
  while (defaults > 0 && prompts.size() < count) {
    auto p = prompts[prompts.size() % defaults];
    p.id = "custom_" + std::to_string(prompts.size());
    p.sort_order = static_cast<int>(prompts.size()) + 1;
    prompts.push_back(std::move(p));
  }
  write(config_home / "tervane/config.json", tv::json::to_pretty(tv::json::to_ordered(config)));
}

struct Case {
  const char* label;
  int skills, home_skills;
  std::size_t prompts;
  fs::path project, home, config;
  Figures served{}, reread{};
};

// Every file read at each list: a fresh catalog per list and the settings parsed each time.
std::vector<tv::mcp::ToolEntry> rereading_tools() {
  auto tools = tv::tervane::tervane_tools();
  tools.back() = tv::mcp::skills_entry([](const std::string& root) {
    tv::mcp::skills::SkillCatalog fresh;
    std::vector<tv::mcp::SkillEntry> entries;
    for (auto& s : fresh.discover(root))
      if (s.name != "run") entries.push_back({std::move(s.name), std::move(s.description)});
    return entries;
  });
  return tools;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tv-bench-skills-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);

  std::vector<Case> cases{
      {"0 skills, 0 prompts (anchor)", 0, 0, 0, {}, {}, {}},
      {"55 skills", 50, 5, 0, {}, {}, {}},
      {"500 skills", 500, 0, 0, {}, {}, {}},
      {"50 prompts", 0, 0, 50, {}, {}, {}},
      {"500 prompts", 0, 0, 500, {}, {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    const fs::path box = base / std::to_string(i);
    c.project = box / "project";
    c.home = box / "home";
    c.config = box / "config";
    lay_out_skills(c.project, c.home, c.skills, c.home_skills);
    write_settings(c.config, c.prompts);
  }
  // Files are trusted unread only once their times are older than the file system's clock tick
  // can blur; a user's skills and settings are that old.
  std::this_thread::sleep_for(std::chrono::nanoseconds(tv::fs::kStampSettleNs + 100'000'000));

  for (Case& c : cases) {
    ::setenv("HOME", c.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
    if (::chdir(c.project.c_str()) != 0) return 1;
    {
      auto cache = std::make_shared<tv::tervane::SwitchCache>();
      tv::mcp::McpToolServer served(tv::config::default_mcp_tools(), [cache] { return cache->read(); },
                                    *tv::mcp::ToolTable::make(tv::tervane::tervane_tools()));
      c.served = measure(served, 2000);
    }
    {
      auto read_switches = []() -> std::expected<tv::mcp::SwitchMap, std::string> {
        auto config = tv::config::load_standalone_config();
        if (!config) return std::unexpected(config.error());
        return config->mcp_config.tools;
      };
      tv::mcp::McpToolServer reread(tv::config::default_mcp_tools(), read_switches, *tv::mcp::ToolTable::make(rereading_tools()));
      c.reread = measure(reread, c.skills >= 500 ? 200 : 1000);
    }
  }
  fs::remove_all(base);

  const Figures& anchor = cases[0].served;
  std::printf("%-30s %6s | %-26s | %-26s\n", "tools/list", "tools", "as served p50 / p99 ms", "every file read p50 / p99");
  for (const Case& c : cases)
    std::printf("%-30s %6zu | %8.3f / %8.3f (%5.1fx) | %8.3f / %8.3f (%5.1fx)\n", c.label, c.served.tools, c.served.p50, c.served.p99,
                c.served.p50 / anchor.p50, c.reread.p50, c.reread.p99, c.reread.p50 / anchor.p50);
  std::printf("(x: p50 against the anchor's p50 as served)\n");
  const bool skills_ok = cases[2].served.p50 <= 2.0, prompts_ok = cases[4].served.p50 <= 1.0;
  std::printf("target 500 skills p50 <= 2 ms:  %s\n", skills_ok ? "met" : "MISSED");
  std::printf("target 500 prompts p50 <= 1 ms: %s\n", prompts_ok ? "met" : "MISSED");
  return skills_ok && prompts_ok ? 0 : 1;
}
