#include <algorithm>
#include <system_error>

#include "mcp/tools/skills/skills.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::skills {
namespace {

namespace stdfs = std::filesystem;
constexpr const char* kTarget = "tervane::mcp::tools::skills";

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Paths compared as the folder names read, without touching the file system.
std::string comparable(const stdfs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void scan_folder(const stdfs::path& folder, std::vector<DiscoveredSkill>& found) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const stdfs::path dir = it->path();
    std::error_code e2;
    if (!stdfs::is_directory(dir, e2) || !stdfs::exists(dir / kSkillFile, e2)) continue;
    auto text = fs::read_file(dir / kSkillFile);
    if (!text) continue;
    FrontMatter front = parse_front_matter(*text);
    std::string name;
    if (front.name) {
      name = *front.name;
    } else {
      const std::string folder_name = dir.filename().string();
      name = text::utf8_lossy(folder_name) == folder_name ? folder_name : "unknown-skill";
    }
    std::string key = skill_key(name);
    if (std::any_of(found.begin(), found.end(), [&](const DiscoveredSkill& s) { return s.name == key; })) continue;

    std::optional<SkillConfig> config;
    const stdfs::path config_path = dir / kConfigFile;
    if (stdfs::exists(config_path, e2)) {
      auto config_text = fs::read_file(config_path);
      if (!config_text) {
        TV_DEBUG(kTarget, "读取 skill.config.json 失败: {}, path={}", config_text.error(), config_path.string());
      } else if (auto parsed = json::read_text<SkillConfig>(*config_text); !parsed) {
        TV_DEBUG(kTarget, "解析 skill.config.json 失败: {}, path={}", parsed.error(), config_path.string());
      } else {
        config = std::move(*parsed);
      }
    }
    found.push_back({std::move(key), dir, std::move(front.description), std::move(config)});
  }
}

}  // namespace

const json::RecordDesc<SkillActionConfig>& SkillActionConfig::record() {
  static const json::RecordDesc<SkillActionConfig> d{"struct SkillActionConfig", {
      json::required("name", &SkillActionConfig::name),
      json::required("entry", &SkillActionConfig::entry),
      json::field("args_template", &SkillActionConfig::args_template),
      json::field("description", &SkillActionConfig::description),
      json::field("allow_args", &SkillActionConfig::allow_args),
  }};
  return d;
}

const json::RecordDesc<SkillConfig>& SkillConfig::record() {
  static const json::RecordDesc<SkillConfig> d{"struct SkillConfig", {
      json::field("default_action", &SkillConfig::default_action),
      json::field("actions", &SkillConfig::actions),
  }};
  return d;
}

const std::vector<std::string_view>& skill_folders() {
  static const std::vector<std::string_view> folders{
      ".codex/skills", ".claude/skills", ".continue/skills", ".opencode/skills", ".trae/skills",
      ".windsurf/skills", ".cursor/skills", ".gemini/skills", ".roo/skills", ".kiro/skills",
      ".qoder/skills", ".codebuddy/skills", ".agent/skills", ".shared/skills", "skills"};
  return folders;
}

FrontMatter parse_front_matter(std::string_view text) {
  FrontMatter out;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  if (lines.empty() || trim(lines.front()) != "---") return out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    if (t == "---" || t == "...") break;
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(lines[i].substr(0, colon));
    std::string value = unquote(trim(lines[i].substr(colon + 1)));
    if (key == "name") out.name = std::move(value);
    else if (key == "description") out.description = std::move(value);
  }
  return out;
}

std::string skill_key(std::string_view name) {
  std::string key;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    else if (c == '_' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') key += '-';
  }
  return key.empty() ? std::string("skill") : key;
}

std::vector<DiscoveredSkill> discover_skills(const stdfs::path& root) {
  std::vector<stdfs::path> folders;
  for (auto f : skill_folders()) folders.push_back(root / f);
  if (auto home = fs::home_dir()) folders.push_back(*home / ".codex" / "skills");

  std::vector<std::string> searched;
  std::vector<DiscoveredSkill> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!stdfs::exists(folder, ec)) continue;
    std::string id = comparable(folder);
    if (std::find(searched.begin(), searched.end(), id) != searched.end()) continue;
    searched.push_back(std::move(id));
    scan_folder(folder, found);
  }
  std::stable_sort(found.begin(), found.end(), [](const DiscoveredSkill& a, const DiscoveredSkill& b) { return a.name < b.name; });
  return found;
}

}  // namespace tv::mcp::skills
