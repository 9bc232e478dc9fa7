// Project skills: folders with a SKILL.md under the agents' "skills" folders of the project (and
// ~/.codex/skills), offered as `skill_run` and one `skill_<key>` tool each, and run as Python
// scripts confined to their folder. Every tool list and every call discovers the skills again,
// but a folder or file whose stamp is unchanged is not read again (SkillCatalog), and each skill's
// tool definition is rendered once per read of its files.
#pragma once

#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "mcp/tools/skills/tool.hpp"
#include "utils/fs/stamp.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp::skills {

inline constexpr std::string_view kSkillFile = "SKILL.md";
inline constexpr std::string_view kConfigFile = "skill.config.json";
inline constexpr std::string_view kUiuxSkillKey = "ui-ux-lumora";

inline constexpr std::string_view kMissingSkillName = "缺少 skill_name";
inline constexpr std::string_view kSkillNotFound = "未找到技能: {}";
inline constexpr std::string_view kMissingQuery = "缺少 query 参数";
inline constexpr std::string_view kUnknownAction = "未知 action: {}";
inline constexpr std::string_view kNoEntry = "未找到可执行入口";
inline constexpr std::string_view kEntryResolveFailed = "入口路径解析失败: {}";
inline constexpr std::string_view kSkillResolveFailed = "技能路径解析失败: {}";
inline constexpr std::string_view kEntryOutside = "入口路径不在技能目录内";
inline constexpr std::string_view kPythonFailed = "Python 执行失败: {}";
inline constexpr std::string_view kSkillFailed = "技能执行失败: {}";
inline constexpr std::string_view kNoOutput = "技能执行完成，但无输出";
inline constexpr std::string_view kDefaultDescription = "技能工具";

struct SkillActionConfig {
  std::string name;
  std::string entry;
  std::optional<std::vector<std::string>> args_template;
  std::optional<std::string> description;
  std::optional<bool> allow_args;
  static const json::RecordDesc<SkillActionConfig>& record();
};

struct SkillConfig {
  std::optional<std::string> default_action;
  std::vector<SkillActionConfig> actions;
  static const json::RecordDesc<SkillConfig>& record();
};

struct DiscoveredSkill {
  std::string name;  // the tool key
  std::filesystem::path dir;
  std::optional<std::string> description;
  std::optional<SkillConfig> config;
};

struct FrontMatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// ---- discovery ----

// The fifteen project folders, in search order.
const std::vector<std::string_view>& skill_folders();
FrontMatter parse_front_matter(std::string_view text);
// ASCII letters (lower-cased) and digits kept, "_" "-" and ASCII blanks as "-", the rest
// dropped; "skill" when nothing is left.
std::string skill_key(std::string_view name);
// The skills under `root` and then ~/.codex/skills, first key wins, sorted by key. One catalog
// per process serves every caller.
std::vector<DiscoveredSkill> discover_skills(const std::filesystem::path& root);
// The same skills as the tool list shows them, each with its tool's kept text; a skill whose key
// is "run" is left out (see list_skill_tools).
std::vector<SkillEntry> discover_tool_entries(const std::filesystem::path& root);

// How discovery touches the disk; an empty member uses the real thing.
struct DiscoveryIo {
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> read_file;
  // A folder's entries in the order the file system lists them; nothing when unreadable.
  std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path&)> list_folder;
  std::function<std::int64_t()> now_ns;  // wall clock
};

// Discovery that remembers what it read: a skill folder's listing, its SKILL.md and its
// skill.config.json are read again only when their stamp changed or was too fresh to trust.
// Safe to use from several threads at once.
class SkillCatalog {
 public:
  explicit SkillCatalog(DiscoveryIo io = {});
  std::vector<DiscoveredSkill> discover(const std::filesystem::path& root);
  // As discover_tool_entries, from this catalog.
  std::vector<SkillEntry> tool_entries(const std::filesystem::path& root);

 private:
  using Entries = std::shared_ptr<const std::vector<std::filesystem::path>>;
  struct Listing {
    fs::FileStamp stamp;
    Entries entries;
  };
  // A skill folder as read, with what the tool list needs of it made once: its key and the wire
  // text of its tool. Shared, not copied, by the lists that use it.
  struct Parsed {
    fs::FileStamp skill_stamp;
    std::optional<fs::FileStamp> config_stamp;
    FrontMatter front;
    std::optional<SkillConfig> config;
    std::string key;
    std::shared_ptr<const std::string> definition;
  };
  // A skill found, its folder pointing into a listing the caller keeps.
  struct Found {
    const std::filesystem::path* dir;
    std::shared_ptr<const Parsed> parsed;
  };
  // The stamps of a folder's SKILL.md and skill.config.json; no SKILL.md stamp means no skill.
  struct Stamps {
    std::optional<fs::FileStamp> skill, config;
  };
  Entries entries_of(const std::filesystem::path& folder);
  // `folder_fd` is the open folder holding `dir`, or -1. Touches no member: safe on any thread.
  static Stamps stamps_of(const std::filesystem::path& dir, int folder_fd);
  std::shared_ptr<const Parsed> parsed_skill(const std::filesystem::path& dir, const Stamps& stamps);
  // Every skill of `root`, sorted by key; `listings` keeps the folders `Found::dir` points into.
  std::vector<Found> collect(const std::filesystem::path& root, std::vector<Entries>& listings);

  DiscoveryIo io_;
  std::mutex mutex_;  // guards the two maps; reading and parsing run outside it
  std::unordered_map<std::string, Listing> listings_;
  std::unordered_map<std::string, std::shared_ptr<const Parsed>> skills_;
};

// ---- execution ----

struct RunPlan {
  std::string action;
  std::string entry;  // relative to the skill folder
  std::vector<std::string> args;
};

// The skill key a tool call names: `skill_name` for skill_run, else the tool name without its
// leading "skill_" (every repetition).
std::string requested_key(std::string_view tool_name, const SkillRunRequest& request);
// The action: the request's, else the configuration's default, else "search".
std::string choose_action(const DiscoveredSkill& skill, const SkillRunRequest& request);
std::expected<RunPlan, ErrorData> plan_script(const DiscoveredSkill& skill, const std::string& action,
                                              const SkillRunRequest& request);
// The canonical entry path, confined to the canonical skill folder.
std::expected<std::filesystem::path, ErrorData> resolve_entry(const std::filesystem::path& dir, const std::string& entry);
// `skill_python_path` when set, else "python" when it is on PATH, else "python3".
std::string choose_interpreter(const std::optional<std::string>& configured);

// The built-in UI/UX skill's call, planned from the action and the request.
std::expected<UiuxSkillCall, ErrorData> plan_uiux_skill(const std::string& action, const SkillRunRequest& request);

struct SkillCallDeps {
  std::filesystem::path root;  // where discovery starts
  UiuxSkillHandler uiux;       // empty: the UI/UX skill is not part of this build
  // The configured interpreter path; empty function: read from the settings file.
  std::function<std::optional<std::string>()> python_path;
};

std::expected<CallToolResult, ErrorData> handle_skill_call(std::string_view tool_name, const SkillRunRequest& request,
                                                           const SkillCallDeps& deps);

// `skill_python_path` of the settings file, nothing when unset or unreadable.
std::optional<std::string> configured_python_path();

}  // namespace tv::mcp::skills
