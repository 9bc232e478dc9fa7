#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "mcp/tools/skills/skills.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/parallel.hpp"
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

// A catalog that has seen this many folders or skills starts afresh rather than grow without end
// (a server asked about many projects in turn).
constexpr std::size_t kMaxRemembered = 20000;

std::optional<std::vector<stdfs::path>> list_entries(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<stdfs::path> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // what was listed before the error still counts
    entries.push_back(it->path());
  }
  return entries;
}

// Threads to stamp n entries with: none but the caller's for a few, where starting threads costs
// more than the stats.
std::size_t stamp_threads(std::size_t n) {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min<std::size_t>({4, cores, n / 64}));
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

SkillCatalog::SkillCatalog(DiscoveryIo io) : io_(std::move(io)) {
  if (!io_.read_file) io_.read_file = [](const stdfs::path& p) { return fs::read_file(p); };
  if (!io_.list_folder) io_.list_folder = list_entries;
  if (!io_.now_ns) io_.now_ns = fs::realtime_ns;
}

// The folder's entries, listed again only when the folder itself changed (an entry added,
// removed or renamed changes its times).
SkillCatalog::Entries SkillCatalog::entries_of(const stdfs::path& folder) {
  const auto stamp = fs::file_stamp(folder);
  if (!stamp) return nullptr;
  const std::string key = folder.string();
  {
    std::lock_guard lock(mutex_);
    if (auto it = listings_.find(key); it != listings_.end() && it->second.stamp == *stamp) return it->second.entries;
  }
  auto listed = io_.list_folder(folder);
  if (!listed) return nullptr;
  auto entries = std::make_shared<const std::vector<stdfs::path>>(std::move(*listed));
  if (fs::stamp_settled(*stamp, io_.now_ns())) {
    std::lock_guard lock(mutex_);
    if (listings_.size() >= kMaxRemembered) listings_.clear();
    listings_[key] = Listing{*stamp, entries};
  }
  return entries;
}

SkillCatalog::Stamps SkillCatalog::stamps_of(const stdfs::path& dir, int folder_fd) {
  Stamps out;
  if (folder_fd >= 0) {
    std::string relative = dir.filename().native();
    relative += '/';
    const std::size_t base = relative.size();
    relative += kSkillFile;
    out.skill = fs::file_stamp_at(folder_fd, relative.c_str());
    if (!out.skill) return out;
    relative.resize(base);
    relative += kConfigFile;
    out.config = fs::file_stamp_at(folder_fd, relative.c_str());
  } else {
    out.skill = fs::file_stamp(dir / kSkillFile);
    if (!out.skill) return out;
    out.config = fs::file_stamp(dir / kConfigFile);
  }
  return out;
}

// SKILL.md and skill.config.json of one folder, as stamped by stamps_of; nothing when it has no
// readable SKILL.md. The stamps were taken before the reads, so a change during a read shows as a
// new stamp next time.
std::shared_ptr<const SkillCatalog::Parsed> SkillCatalog::parsed_skill(const stdfs::path& dir, const Stamps& stamps) {
  if (!stamps.skill) return nullptr;
  const fs::FileStamp& skill_stamp = *stamps.skill;
  const std::optional<fs::FileStamp>& config_stamp = stamps.config;
  const std::string key = dir.string();
  {
    std::lock_guard lock(mutex_);
    if (auto it = skills_.find(key);
        it != skills_.end() && it->second->skill_stamp == skill_stamp && it->second->config_stamp == config_stamp)
      return it->second;
  }
  const stdfs::path skill_path = dir / kSkillFile, config_path = dir / kConfigFile;
  auto text = io_.read_file(skill_path);
  if (!text) return nullptr;
  auto made = std::make_shared<Parsed>(Parsed{skill_stamp, config_stamp, parse_front_matter(*text), std::nullopt, {}, {}});
  Parsed& parsed = *made;
  if (parsed.front.name) {
    parsed.key = skill_key(*parsed.front.name);
  } else {
    const std::string folder_name = dir.filename().string();
    parsed.key = skill_key(text::utf8_lossy(folder_name) == folder_name ? folder_name : "unknown-skill");
  }
  // The kept text leaves as valid UTF-8 already: otherwise every list with it would be mended
  // byte by byte on its way out.
  std::optional<std::string> shown = parsed.front.description;
  if (shown && !text::is_valid_utf8(*shown)) shown = text::utf8_lossy(std::move(*shown));
  parsed.definition = std::make_shared<const std::string>(skill_tool_text(parsed.key, shown));
  if (config_stamp) {
    auto config_text = io_.read_file(config_path);
    if (!config_text) {
      TV_DEBUG(kTarget, "读取 skill.config.json 失败: {}, path={}", config_text.error(), config_path.string());
    } else if (auto config = json::read_text<SkillConfig>(*config_text); !config) {
      TV_DEBUG(kTarget, "解析 skill.config.json 失败: {}, path={}", config.error(), config_path.string());
    } else {
      parsed.config = std::move(*config);
    }
  }
  const std::int64_t now = io_.now_ns();
  if (fs::stamp_settled(skill_stamp, now) && (!config_stamp || fs::stamp_settled(*config_stamp, now))) {
    std::lock_guard lock(mutex_);
    if (skills_.size() >= kMaxRemembered) skills_.clear();
    skills_[key] = made;
  }
  return made;
}

std::vector<SkillCatalog::Found> SkillCatalog::collect(const stdfs::path& root, std::vector<Entries>& listings) {
  std::vector<stdfs::path> folders;
  for (auto f : skill_folders()) folders.push_back(root / f);
  if (auto home = fs::home_dir()) folders.push_back(*home / ".codex" / "skills");

  // Every folder's entries, each with the open folder its files are stat'ed from (rather than
  // walking the whole path again), in the order the folders are searched.
  std::vector<std::string> searched;
  std::vector<int> fds;
  std::vector<std::pair<const stdfs::path*, int>> candidates;
  for (const auto& folder : folders) {
    std::string id = comparable(folder);
    if (std::find(searched.begin(), searched.end(), id) != searched.end()) continue;
    searched.push_back(std::move(id));
    const auto entries = entries_of(folder);  // a missing folder has no stamp and lists nothing
    if (!entries) continue;
    listings.push_back(entries);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) fds.push_back(fd);
    for (const stdfs::path& dir : *entries) candidates.push_back({&dir, fd});  // listings name the folder's own entries
  }
  // The stamps are most of a list's time with hundreds of skills, and independent of each other.
  std::vector<Stamps> stamps(candidates.size());
  process::parallel_for(candidates.size(), stamp_threads(candidates.size()),
                        [&](std::size_t i) { stamps[i] = stamps_of(*candidates[i].first, candidates[i].second); });
  for (int fd : fds) ::close(fd);

  std::vector<Found> found;
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A SKILL.md that can be stat'ed means the entry is a folder (or a link to one).
    auto parsed = parsed_skill(*candidates[i].first, stamps[i]);
    if (!parsed || !keys.insert(parsed->key).second) continue;  // the first folder with a key wins
    found.push_back({candidates[i].first, std::move(parsed)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.parsed->key < b.parsed->key; });
  return found;
}

std::vector<DiscoveredSkill> SkillCatalog::discover(const stdfs::path& root) {
  std::vector<Entries> listings;
  std::vector<DiscoveredSkill> out;
  for (const Found& f : collect(root, listings))
    out.push_back({f.parsed->key, *f.dir, f.parsed->front.description, f.parsed->config});
  return out;
}

std::vector<SkillEntry> SkillCatalog::tool_entries(const stdfs::path& root) {
  std::vector<Entries> listings;
  std::vector<SkillEntry> out;
  for (const Found& f : collect(root, listings)) {
    if (f.parsed->key == "run") {
      TV_DEBUG(kTarget, "技能 {} 与 skill_run 同名，未列入工具列表: {}", f.parsed->key, f.dir->string());
      continue;
    }
    out.push_back({f.parsed->key, f.parsed->front.description, f.parsed->definition});
  }
  return out;
}

namespace {
SkillCatalog& process_catalog() {
  static SkillCatalog catalog;
  return catalog;
}
}  // namespace

std::vector<DiscoveredSkill> discover_skills(const stdfs::path& root) { return process_catalog().discover(root); }

std::vector<SkillEntry> discover_tool_entries(const stdfs::path& root) { return process_catalog().tool_entries(root); }

}  // namespace tv::mcp::skills
