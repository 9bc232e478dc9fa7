/*
 * Answers a skill tool call: it finds the named skill among those discovered under the root,
 * settles on an action, and then takes one of two paths. The built-in UI/UX skill has its action
 * and arguments turned into a typed request for the handler in the deps; other skills get a plan
 * of script entry and arguments, which is run with a Python interpreter. Planning comes before
 * running, so a bad request fails before a process starts. Bad input comes back as invalid_params,
 * failures of the run itself as internal_error.
 */
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "mcp/tools/skills/skills.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::skills {
namespace {

namespace stdfs = std::filesystem;
constexpr const char* kTarget = "tervane::mcp::tools::skills";
constexpr std::string_view kSkillPrefix = "skill_";
constexpr std::string_view kSearchScript = "scripts/search.py";
constexpr std::string_view kMainScript = "scripts/main.py";

// The pattern arrives as a parameter, so fmt cannot check it at compile time; a malformed one
// throws when used. Braces inside the value are harmless, since only the pattern is parsed.
std::string fmt_rt(std::string_view pattern, std::string_view value) { return fmt::format(fmt::runtime(pattern), value); }

std::unexpected<ErrorData> invalid(std::string text) { return std::unexpected(ErrorData::invalid_params(std::move(text))); }
std::unexpected<ErrorData> internal(std::string text) { return std::unexpected(ErrorData::internal_error(std::move(text))); }

// Folds ASCII letters only, independent of the locale; bytes of multi-byte characters stay as they
// are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The search resumes after the inserted text, so a query that itself contains "{query}" is not
// expanded again. The text searched for must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An unsigned decimal (a leading "+" allowed) of which the low 32 bits are kept.
std::optional<std::uint32_t> read_count(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the 64-bit sum cannot wrap: 18446744073709551615 still passes,
    // while one more is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // 4294967297 comes out as 1.
  return static_cast<std::uint32_t>(n);
}

// Follows links; an error such as a missing path or a forbidden folder counts as no file.
bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

bool executable_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty element of PATH means the current folder: "/a::/b" looks in /a, then ".", then /b.
    const stdfs::path candidate = stdfs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Resolves the entry first, so that an entry that is missing or outside the skill's folder never
// reaches the interpreter. A run that process::run could not carry out and a script that ended
// without success are reported with different messages.
std::expected<CallToolResult, ErrorData> run_script(const DiscoveredSkill& skill, const RunPlan& plan,
                                                    const SkillCallDeps& deps) {
  auto entry = resolve_entry(skill.dir, plan.entry);
  if (!entry) return std::unexpected(entry.error());
  const std::string interpreter = choose_interpreter(deps.python_path ? deps.python_path() : configured_python_path());
  TV_INFO(kTarget, "技能执行: skill={}, action={}, entry={}, args={}", skill.name, plan.action, entry->string(),
          text::debug_list(plan.args));

  process::Command command{interpreter, {entry->string()}};
  command.args.insert(command.args.end(), plan.args.begin(), plan.args.end());
  process::RunOptions options;
  // Relative paths used by the script are resolved against the skill's folder, not the server's.
  options.cwd = skill.dir;
  // Makes Python write its standard streams as UTF-8 whatever the locale; bytes that still are not
  // UTF-8 are mended below before they go into the result.
  options.env = {{"PYTHONIOENCODING", "utf-8"}};
  auto ran = process::run(command, options);
  if (!ran) return internal(fmt_rt(kPythonFailed, ran.error()));

  const std::string out = text::utf8_lossy(std::move(ran->out));
  const std::string err = text::utf8_lossy(std::move(ran->err));
  const std::string_view out_t = text::trim_unicode_space(out);
  const std::string_view err_t = text::trim_unicode_space(err);
  // A failed script is explained by its stderr, or by its stdout when stderr holds nothing but
  // white space.
  if (!ran->success()) return internal(fmt_rt(kSkillFailed, err_t.empty() ? out_t : err_t));
  return CallToolResult::success({Content::text_item(out_t.empty() ? std::string(kNoOutput) : std::string(out_t))});
}

}  // namespace

// Only the exact name "skill_run" reads the skill from the request. From other names the prefix is
// removed as often as it occurs, so "skill_skill_pdf" asks for "pdf".
std::string requested_key(std::string_view tool_name, const SkillRunRequest& request) {
  if (tool_name == "skill_run") return request.skill_name.value_or("");
  while (tool_name.starts_with(kSkillPrefix)) tool_name.remove_prefix(kSkillPrefix.size());
  return std::string(tool_name);
}

// An action in the request wins even when it is an empty string; the configured default counts
// only when the request has none.
std::string choose_action(const DiscoveredSkill& skill, const SkillRunRequest& request) {
  if (request.action) return *request.action;
  if (skill.config && skill.config->default_action) return *skill.config->default_action;
  return "search";
}

// A configured action with the wanted name comes first, and the first of several with that name
// decides. Without one, the action name no longer matters and the two conventional scripts are
// tried in turn. The entry is not checked here; resolve_entry does that before the run.
std::expected<RunPlan, ErrorData> plan_script(const DiscoveredSkill& skill, const std::string& action,
                                              const SkillRunRequest& request) {
  RunPlan plan{action, {}, {}};
  if (skill.config) {
    for (const auto& configured : skill.config->actions) {
      if (configured.name != action) continue;
      for (const auto& item : configured.args_template.value_or(std::vector<std::string>{})) {
        if (item.find("{query}") == std::string::npos) {
          plan.args.push_back(item);
          continue;
        }
        // The query is required only once a template item needs it. Each item stays one argument:
        // "--q={query}" with the query "a b" gives the single argument "--q=a b".
        if (!request.query) return invalid(std::string(kMissingQuery));
        plan.args.push_back(replace_all(item, "{query}", *request.query));
      }
      // Without allow_args the caller's extra arguments are dropped silently; with it they follow
      // the template's.
      if (configured.allow_args.value_or(false) && request.args)
        plan.args.insert(plan.args.end(), request.args->begin(), request.args->end());
      plan.entry = configured.entry;
      return plan;
    }
  }
  if (is_file(skill.dir / kSearchScript)) {
    // Here the query is the first positional argument, ahead of the extra ones; the main script
    // below receives only the extra ones.
    if (request.query) plan.args.push_back(*request.query);
    if (request.args) plan.args.insert(plan.args.end(), request.args->begin(), request.args->end());
    plan.entry = kSearchScript;
    return plan;
  }
  if (is_file(skill.dir / kMainScript)) {
    if (request.args) plan.args = *request.args;
    plan.entry = kMainScript;
    return plan;
  }
  TV_DEBUG(kTarget, "技能未找到可执行入口: {}", skill.name);
  return invalid(std::string(kNoEntry));
}

std::expected<stdfs::path, ErrorData> resolve_entry(const stdfs::path& dir, const std::string& entry) {
  std::error_code ec;
  // Both paths are made canonical, which resolves links and ".." and requires that they exist. An
  // absolute entry replaces the folder when joined, so it too has to pass the comparison below.
  const stdfs::path resolved = stdfs::canonical(dir / entry, ec);
  if (ec) return invalid(fmt_rt(kEntryResolveFailed, ec.message()));
  const stdfs::path folder = stdfs::canonical(dir, ec);
  if (ec) return invalid(fmt_rt(kSkillResolveFailed, ec.message()));
  // A component-wise prefix: "/a/skill-x" is not inside "/a/skill".
  auto f = folder.begin();
  auto e = resolved.begin();
  for (; f != folder.end(); ++f, ++e)
    if (e == resolved.end() || *f != *e) return invalid(std::string(kEntryOutside));
  return resolved;
}

std::string choose_interpreter(const std::optional<std::string>& configured) {
  if (configured) return *configured;
  // Debian ships python3 without a plain "python".
  return executable_on_path("python") ? "python" : "python3";
}

std::optional<std::string> configured_python_path() {
  auto config = config::load_standalone_config();
  if (!config) return std::nullopt;
  return config->mcp_config.skill_python_path;
}

// Only "custom" reads the argument list, and it takes its query from there rather than from the
// request's query field. The other actions use that field and ignore the arguments.
std::expected<UiuxSkillCall, ErrorData> plan_uiux_skill(const std::string& action, const SkillRunRequest& request) {
  if (action == "design_system") {
    if (!request.query) return invalid(std::string(kMissingQuery));
    UiuxDesignSystemRequest r;
    r.query = *request.query;
    r.output_format = OutputFormat::Text;
    r.mode = UiuxMode::DesignSystem;
    return r;
  }
  if (action == "search" || action.empty()) {
    if (!request.query) return invalid(std::string(kMissingQuery));
    UiuxSearchRequest r;
    r.query = *request.query;
    r.output_format = OutputFormat::Text;
    r.mode = UiuxMode::Search;
    return r;
  }
  if (action != "custom") return invalid(fmt_rt(kUnknownAction, action));

  std::optional<std::string> query, domain, stack, project_name, format, page, output_dir;
  std::optional<std::uint32_t> max_results;
  bool json_output = false, design_system = false, persist = false;
  const std::vector<std::string> args = request.args.value_or(std::vector<std::string>{});
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Points at the variable that the next argument fills; it stays null for flags, counts and
    // positional text.
    std::optional<std::string>* target = nullptr;
    if (a == "--domain" || a == "-d") target = &domain;
    else if (a == "--stack" || a == "-s") target = &stack;
    else if (a == "--project-name" || a == "-p") target = &project_name;
    else if (a == "--format" || a == "-f") target = &format;
    else if (a == "--page") target = &page;
    else if (a == "--output-dir" || a == "-o") target = &output_dir;
    const bool counted = a == "--max-results" || a == "-n";
    if (target || counted) {
      if (i + 1 >= args.size()) break;  // a trailing option without its value does nothing
      // The value is taken whatever it looks like: "-d --json" sets the domain to "--json" and
      // does not switch the output. A repeated option keeps its last value.
      const std::string& value = args[++i];
      if (counted) max_results = read_count(value);
      else *target = value;
      continue;
    }
    // The first argument that is neither a known option nor an option's value becomes the query,
    // and later ones are dropped. So "-n 5 --stack vue cards" ends as a stack request for "cards"
    // with at most 5 results.
    if (a == "--json") json_output = true;
    else if (a == "--design-system" || a == "-ds") design_system = true;
    else if (a == "--persist") persist = true;
    else if (!query) query = a;
  }
  if (!query) return invalid(std::string(kMissingQuery));
  const OutputFormat output = json_output ? OutputFormat::Json : OutputFormat::Text;
  // The design system flag outranks a stack, and a stack outranks a plain search; options the
  // chosen request does not carry are ignored, such as the domain beside a stack.
  if (design_system) {
    UiuxDesignSystemRequest r;
    r.query = *query;
    r.project_name = project_name;
    r.format = format;
    if (persist) r.persist = true;
    r.page = page;
    r.output_dir = output_dir;
    r.output_format = output;
    r.mode = UiuxMode::DesignSystem;
    return r;
  }
  if (stack) {
    UiuxStackRequest r;
    r.query = *query;
    r.stack = *stack;
    r.max_results = max_results;
    r.output_format = output;
    return r;
  }
  UiuxSearchRequest r;
  r.query = *query;
  r.domain = domain;
  r.max_results = max_results;
  r.output_format = output;
  r.mode = UiuxMode::Search;
  return r;
}

std::expected<CallToolResult, ErrorData> handle_skill_call(std::string_view tool_name, const SkillRunRequest& request,
                                                           const SkillCallDeps& deps) {
  const std::string key = requested_key(tool_name, request);
  if (text::trim_unicode_space(key).empty()) return invalid(std::string(kMissingSkillName));

  auto skills = discover_skills(deps.root.empty() ? stdfs::path(".") : deps.root);
  // Discovered names are unique lower-case keys, so ignoring case can match no more than one of
  // them.
  auto found = std::find_if(skills.begin(), skills.end(), [&](const DiscoveredSkill& s) { return iequals(s.name, key); });
  if (found == skills.end()) return invalid(fmt_rt(kSkillNotFound, key));
  const DiscoveredSkill& skill = *found;
  const std::string action = choose_action(skill, request);

  // The built-in skill must still be discovered as a folder, and its configured default action has
  // already been applied; its scripts are not run from here.
  if (skill.name == kUiuxSkillKey) {
    auto call = plan_uiux_skill(action, request);
    if (!call) return std::unexpected(call.error());
    if (!deps.uiux) return internal("not built yet: the built-in UI/UX skill has no handler in this build of Tervane");
    return deps.uiux(*call);
  }
  auto plan = plan_script(skill, action, request);
  if (!plan) return std::unexpected(plan.error());
  return run_script(skill, *plan, deps);
}

}  // namespace tv::mcp::skills
