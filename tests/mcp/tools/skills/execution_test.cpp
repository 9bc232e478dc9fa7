/*
 * Runs skills from start to end: a request goes in through handle_skill_call, which picks the
 * skill, then the script, then the interpreter, and turns the child process's output into a result
 * or an error. The SkillRun tests write small Python scripts into a temporary tree and really
 * execute them, so python3 must be on PATH. In the errors checked here, -32602 goes with requests
 * that cannot be carried out as asked and -32603 with failures once execution is attempted. The
 * built-in UI skill takes another path: its arguments become a typed plan that is passed to a
 * handler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mcp/tools/skills/skills.hpp"
#include "mcp/tools/skills/skill_tree.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp::skills {
namespace {

using testing::SkillTree;
namespace stdfs = std::filesystem;

// Prints its arguments, folder and encoding setting as one JSON line.
constexpr const char* kEchoScript =
    "import json, os, sys\n"
    "print(json.dumps({'argv': sys.argv, 'cwd': os.getcwd(), 'enc': os.environ.get('PYTHONIOENCODING')}))\n";

// Tests steer the next call by setting python and uiux; call() builds its dependencies anew from
// these members each time.
class SkillRun : public SkillTree {
 protected:
  std::expected<CallToolResult, ErrorData> call(std::string_view tool, SkillRunRequest request = {}) {
    SkillCallDeps deps;
    deps.root = root;
    // Asked for during the call, so the value of python at that moment counts.
    deps.python_path = [this] { return python; };
    deps.uiux = uiux;
    return handle_skill_call(tool, request, deps);
  }
  static SkillRunRequest req(std::optional<std::string> name, std::optional<std::string> action = std::nullopt,
                             std::optional<std::string> query = std::nullopt,
                             std::optional<std::vector<std::string>> args = std::nullopt) {
    return SkillRunRequest{std::move(name), std::move(action), std::move(query), std::move(args)};
  }
  // The JSON the echo script printed.
  static nlohmann::json echoed(const std::expected<CallToolResult, ErrorData>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // EXPECT_TRUE does not leave the function, so this return is needed before the result is
    // dereferenced. The null JSON it yields makes the caller's comparisons fail instead of
    // crashing.
    if (!r) return {};
    EXPECT_EQ(r->is_error, false);
    return nlohmann::json::parse(r->content.at(0).text);
  }
  static void expect_error(const std::expected<CallToolResult, ErrorData>& r, int code, const std::string& message) {
    // Leaves just this helper on failure, not the calling test, but it does protect the two reads
    // of r.error() below.
    ASSERT_FALSE(r) << r->content.at(0).text;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }

  std::optional<std::string> python = "python3";
  UiuxSkillHandler uiux;
};

TEST_F(SkillRun, ChoosingTheSkill) {
  // Folder name and front matter name differ on purpose: the key is my-skill, and neither
  // "my-skill-dir" nor "My Skill" is.
  skill("skills", "my-skill-dir", "---\nname: My Skill\n---\n");
  write(root / "skills/my-skill-dir/scripts/main.py", "print('main ran')\n");
  expect_error(call("skill_run"), -32602, "缺少 skill_name");
  // A name of blanks counts as missing, and so does the bare prefix "skill_" in the next check.
  expect_error(call("skill_run", req("  \t")), -32602, "缺少 skill_name");
  expect_error(call("skill_"), -32602, "缺少 skill_name");
  // The lookup goes by key, and the requested name is not converted into one first, so the display
  // name is not found.
  expect_error(call("skill_run", req("My Skill")), -32602, "未找到技能: My Skill");
  expect_error(call("skill_nope"), -32602, "未找到技能: nope");

  // The prefix is taken off more than once, so a caller that adds "skill_" to a name already
  // carrying it still reaches the same skill.
  for (auto tool : {"skill_my-skill", "skill_skill_my-skill"}) {
    auto r = call(tool);
    ASSERT_TRUE(r) << tool;
    EXPECT_EQ(r->content.at(0).text, "main ran");
  }
  // ASCII case is ignored when matching the key.
  auto upper = call("skill_run", req("MY-Skill"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->content.at(0).text, "main ran");
}

TEST_F(SkillRun, DefaultScriptsArgumentsFolderAndEnvironment) {
  auto both = skill("skills", "both");
  write(both / "scripts/search.py", kEchoScript);
  write(both / "scripts/main.py", "print('main')\n");
  // Both scripts exist and no action is given: search.py is taken, with the query placed before
  // the extra arguments.
  auto j = echoed(call("skill_both", req(std::nullopt, std::nullopt, "x", std::vector<std::string>{"--a", "b c"})));
  // "b c" arrives as one argument, so no shell splits the command line.
  EXPECT_EQ(j["argv"], nlohmann::json({(both / "scripts/search.py").string(), "x", "--a", "b c"}));
  EXPECT_EQ(j["cwd"], both.string());
  EXPECT_EQ(j["enc"], "utf-8");

  auto main_only = skill("skills", "main-only");
  write(main_only / "scripts/main.py", kEchoScript);
  // Without a search.py the call falls to main.py, even with an unknown action, and the query "x"
  // is not passed on; just the extra arguments are.
  j = echoed(call("skill_main-only", req(std::nullopt, "whatever", "x", std::vector<std::string>{"--a"})));
  EXPECT_EQ(j["argv"], nlohmann::json({(main_only / "scripts/main.py").string(), "--a"}));

  skill("skills", "empty");
  expect_error(call("skill_empty", req(std::nullopt, std::nullopt, "x")), -32602, "未找到可执行入口");
}

TEST_F(SkillRun, ConfiguredActions) {
  auto dir = skill("skills", "conf");
  write(dir / "tool.py", kEchoScript);
  write(dir / "scripts/main.py", "print('fallback')\n");
  // Two actions are called "ask"; the first must win, since never.py does not exist.
  write(dir / "skill.config.json", R"({"default_action": "ask", "actions": [
      {"name": "ask", "entry": "tool.py", "args_template": ["--q", "{query}", "--lang={query}&{query}"], "allow_args": false},
      {"name": "open", "entry": "tool.py", "args_template": ["fixed"], "allow_args": true},
      {"name": "ask", "entry": "never.py"}]})");
  const std::vector<std::string> extra{"--extra"};
  // No action is named, so default_action selects "ask". Every {query} is replaced, also inside a
  // longer element, giving "--lang=hi&hi", and "--extra" is dropped because allow_args is false.
  auto j = echoed(call("skill_conf", req(std::nullopt, std::nullopt, "hi", extra)));
  EXPECT_EQ(j["argv"], nlohmann::json({(dir / "tool.py").string(), "--q", "hi", "--lang=hi&hi"}));
  // The template contains {query}, so the call is refused before anything runs. The "open" action
  // has no placeholder and works without a query.
  expect_error(call("skill_conf", req(std::nullopt, "ask")), -32602, "缺少 query 参数");
  j = echoed(call("skill_conf", req(std::nullopt, "open", std::nullopt, extra)));
  EXPECT_EQ(j["argv"], nlohmann::json({(dir / "tool.py").string(), "fixed", "--extra"}));
  // An action the configuration does not know falls back to the default scripts.
  auto r = call("skill_conf", req(std::nullopt, "other"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content.at(0).text, "fallback");
}

TEST_F(SkillRun, EntriesAreConfinedToTheSkillFolder) {
  auto dir = skill("skills", "esc");
  // The forbidden targets really exist and would print "escaped", so a refusal cannot be mistaken
  // for a file that was not found.
  write(root / "skills/outside.py", "print('escaped')\n");
  write(base / "elsewhere.py", "print('escaped')\n");
  stdfs::create_directories(dir / "scripts");
  stdfs::create_symlink(base / "elsewhere.py", dir / "scripts/link-out.py");
  write(dir / "inside.py", "print('inside')\n");
  // A link is judged by where it leads, not by being a link: this one stays inside the skill
  // folder and must work.
  stdfs::create_symlink(dir / "inside.py", dir / "link-in.py");
  // A sibling folder whose name extends this one's is outside too.
  write(root / "skills/esc-other/x.py", "print('escaped')\n");
  write(dir / "skill.config.json", R"({"actions": [
      {"name": "up", "entry": "../outside.py"}, {"name": "gone", "entry": "../missing.py"},
      {"name": "abs", "entry": ")" + (base / "elsewhere.py").string() + R"("},
      {"name": "link", "entry": "scripts/link-out.py"}, {"name": "sibling", "entry": "../esc-other/x.py"},
      {"name": "in", "entry": "./sub/../link-in.py"}]})");
  for (auto action : {"up", "abs", "link", "sibling"})
    expect_error(call("skill_esc", req(std::nullopt, action)), -32602, "入口路径不在技能目录内");
  // The path also points outside, but it has to be resolved before its place can be judged, so a
  // missing file reports the resolution error instead.
  expect_error(call("skill_esc", req(std::nullopt, "gone")), -32602, "入口路径解析失败: No such file or directory");
  // The entry "./sub/../link-in.py" passes through sub, and resolving a path on disk needs each
  // folder along it to exist.
  stdfs::create_directories(dir / "sub");
  auto r = call("skill_esc", req(std::nullopt, "in"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->content.at(0).text, "inside");
}

TEST_F(SkillRun, OutputAndExitStatus) {
  // Exactly one of text and failure is set in each case, and that decides which branch of the loop
  // checks the result.
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::string> text;  // success text
    std::optional<std::string> failure;
  } cases[] = {
      {"fails", "import sys\nprint('out part')\nsys.stderr.write('  boom 中文\\n')\nsys.exit(1)\n", std::nullopt, "技能执行失败: boom 中文"},
      {"quiet-fail", "import sys\nprint('  only stdout  ')\nsys.exit(2)\n", std::nullopt, "技能执行失败: only stdout"},
      {"silent-fail", "import sys\nsys.exit(3)\n", std::nullopt, "技能执行失败: "},
      {"silent", "pass\n", "技能执行完成，但无输出", std::nullopt},
      {"blanks", "print('   \\n\\t ')\n", "技能执行完成，但无输出", std::nullopt},
      {"bad-bytes", "import sys\nsys.stdout.buffer.write(b'ok \\xff end\\n')\n", "ok \xEF\xBF\xBD end", std::nullopt},
      {"killed", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n", std::nullopt, "技能执行失败: "},
  };
  for (const auto& c : cases) {
    auto dir = skill("skills", c.name);
    write(dir / "scripts/main.py", c.script);
    auto r = call(std::string("skill_") + c.name);
    // The ASSERT must come before the dereference, as a failed call holds an error and no content.
    if (c.text) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->content.at(0).text, *c.text) << c.name;
    } else {
      expect_error(r, -32603, *c.failure);
    }
  }
}

TEST_F(SkillRun, MegabytesOnBothStreams) {
  auto dir = skill("skills", "loud");
  // Each stream gets 1024 lines of 1024 bytes, 1 MiB, written in turns. That is more than a pipe
  // normally buffers, so reading one stream to its end before the other would leave the child
  // blocked and the call hanging.
  write(dir / "scripts/main.py",
        "import sys\nfor i in range(1024):\n    sys.stdout.write('o' * 1023 + '\\n')\n    sys.stderr.write('e' * 1023 + '\\n')\n");
  auto r = call("skill_loud");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->content.at(0).text.size(), 1024u * 1024u - 1u);  // trimmed of the last line break
}

TEST_F(SkillRun, InterpreterChoice) {
  auto dir = skill("skills", "interp");
  write(dir / "scripts/main.py", kEchoScript);
  // The script is fine and the interpreter is not: the failure to start a process has its own
  // message, unlike a script that exits with an error.
  python = (base / "no-such-python").string();
  expect_error(call("skill_interp"), -32603, "Python 执行失败: No such file or directory");

  // From the settings file when set.
  write(base / "config/tervane/config.json", R"({"mcp_config": {"skill_python_path": "python3"}})");
  EXPECT_EQ(configured_python_path(), "python3");
  // A configured value is used as given; the search through PATH below applies when there is none.
  EXPECT_EQ(choose_interpreter(std::string("/opt/py/bin/python")), "/opt/py/bin/python");

  // Unset: "python" when PATH has one, else "python3".
  const std::string saved_path = std::getenv("PATH");
  stdfs::create_directories(base / "bin-a");
  write(base / "bin-b/python", "#!/bin/sh\n", true);
  ::setenv("PATH", (base / "bin-a").c_str(), 1);
  // PATH is replaced, not extended, so a python installed on the machine cannot affect the
  // outcome; bin-a is empty.
  EXPECT_EQ(choose_interpreter(std::nullopt), "python3");
  ::setenv("PATH", ((base / "bin-a").string() + ":" + (base / "bin-b").string()).c_str(), 1);
  // The search must go past bin-a, which has no match, and find the one in bin-b.
  EXPECT_EQ(choose_interpreter(std::nullopt), "python");
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(SkillRun, BuiltInUiuxSkillPlans) {
  // The skill has no scripts, yet the calls below do not fail for want of an entry: this key is
  // routed to the planner.
  skill("skills", "ui-ux-lumora", "---\nname: ui-ux-lumora\n---\n");
  // Not part of this build yet: the plan is still checked first.
  expect_error(call("skill_ui-ux-lumora", req(std::nullopt, "nonsense", "q")), -32602, "未知 action: nonsense");
  expect_error(call("skill_ui-ux-lumora"), -32602, "缺少 query 参数");
  // This plan is valid, so the call gets as far as the handler, which is still empty, and the code
  // changes from -32602 to -32603.
  auto missing = call("skill_ui-ux-lumora", req(std::nullopt, std::nullopt, "q"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, -32603);

  std::optional<UiuxSkillCall> seen;
  // Set after the earlier calls and still effective, because call() copies uiux into new
  // dependencies each time.
  uiux = [&](const UiuxSkillCall& c) -> std::expected<CallToolResult, ErrorData> {
    seen = c;
    return CallToolResult::success({Content::text_item("uiux answered")});
  };
  // For "custom" the plan comes from the argument list alone; the separate query "ignored" must
  // not replace "landing page for a bakery".
  auto r = call("skill_run", req("ui-ux-lumora", "custom", "ignored",
                                 std::vector<std::string>{"--design-system", "landing page for a bakery", "-p", "Crumb"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content.at(0).text, "uiux answered");
  auto* ds = std::get_if<UiuxDesignSystemRequest>(&*seen);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->query, "landing page for a bakery");
  EXPECT_EQ(ds->project_name, "Crumb");
  EXPECT_EQ(ds->output_format, OutputFormat::Text);
  EXPECT_FALSE(ds->persist);
}

// The options decide which request type results: a stack option gives a stack request, a design
// system option a design system request, and otherwise it is a search.
TEST(UiuxSkillPlan, CustomArgumentTable) {
  auto plan = [](std::vector<std::string> args) {
    return plan_uiux_skill("custom", SkillRunRequest{std::nullopt, "custom", "unused", std::move(args)});
  };
  // The first free argument, "forms", is the query; the second, "later", is ignored.
  auto stack = plan({"-s", "vue", "forms", "later", "-n", "5"});
  ASSERT_TRUE(stack);
  auto* st = std::get_if<UiuxStackRequest>(&*stack);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->query, "forms");
  EXPECT_EQ(st->stack, "vue");
  EXPECT_EQ(st->max_results, 5u);
  EXPECT_EQ(st->output_format, OutputFormat::Text);

  // 4294967297 is 2^32 + 1, so its low 32 bits are 1, and the leading plus is accepted. The last
  // "-n" has no value after it and leaves that 1 in place.
  auto search = plan({"--json", "-d", "color", "-n", "+4294967297", "palette", "-n"});
  ASSERT_TRUE(search);
  auto* se = std::get_if<UiuxSearchRequest>(&*search);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->query, "palette");
  EXPECT_EQ(se->domain, "color");
  EXPECT_EQ(se->max_results, 1u);  // low 32 bits
  EXPECT_EQ(se->output_format, OutputFormat::Json);

  // A value that is not a number does not keep the earlier 5 but clears the limit.
  auto cleared = plan({"-n", "5", "-n", "five", "q"});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(std::get<UiuxSearchRequest>(*cleared).max_results);

  // A value option takes the next element whatever it is.
  auto eaten = plan({"-p", "--persist", "-ds", "q", "--page", "home", "-o", "out", "-f", "markdown"});
  ASSERT_TRUE(eaten);
  auto& ds = std::get<UiuxDesignSystemRequest>(*eaten);
  EXPECT_EQ(ds.project_name, "--persist");
  EXPECT_FALSE(ds.persist);
  EXPECT_EQ(ds.page, "home");
  EXPECT_EQ(ds.output_dir, "out");
  EXPECT_EQ(ds.format, "markdown");

  // In {"-d", "x"} the x belongs to the option, so no free argument is left. The request's own
  // query, "unused", is no fallback in any of the four.
  for (auto args : std::vector<std::vector<std::string>>{{"--domain"}, {}, {"--json", "--persist"}, {"-d", "x"}}) {
    auto r = plan(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "缺少 query 参数");
  }
  auto persisted = plan({"--persist", "-ds", "q"});
  EXPECT_EQ(std::get<UiuxDesignSystemRequest>(*persisted).persist, true);

  // Outside "custom" the request's query is what counts, and an empty action means a search.
  auto searched = plan_uiux_skill("", SkillRunRequest{std::nullopt, std::nullopt, "q", std::nullopt});
  ASSERT_TRUE(searched);
  EXPECT_EQ(std::get<UiuxSearchRequest>(*searched).mode, UiuxMode::Search);
  auto designed = plan_uiux_skill("design_system", SkillRunRequest{std::nullopt, std::nullopt, "q", std::nullopt});
  ASSERT_TRUE(designed);
  EXPECT_EQ(std::get<UiuxDesignSystemRequest>(*designed).output_format, OutputFormat::Text);
}

// The run line shows the arguments in list notation: quotes, backslashes and control bytes escaped,
// so an argument cannot forge or break a log line.
TEST_F(SkillRun, RunLogLineEscapesTheArguments) {
  const stdfs::path log_path = base / "run.log";
  log::LoggerSettings settings;
  settings.level = log::Level::Info;
  settings.log_file = log_path.string();
  settings.single_request_mode = true;  // the file only
  log::init_logger_once(settings);
  auto dir = skill("skills", "logged");
  write(dir / "scripts/search.py", "print('ok')\n");
  // The explicit length 4 is needed: built from the bare literal, the string would end at the zero
  // byte and the test would lose that case.
  ASSERT_TRUE(call("skill_logged", req(std::nullopt, std::nullopt, "say \"hi\"", std::vector<std::string>{"a\\b", "x\ny\x1b[2J", std::string("n\0ul", 4)})));
  std::ifstream in(log_path);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  // The log names the action "search" although none was requested, and the query leads the
  // argument list, just as the script receives it. The raw string matters: its \n and \0 are a
  // backslash and a letter or digit, as they must stand in the file.
  const std::string expected = "[INFO] [tervane::mcp::tools::skills] 技能执行: skill=logged, action=search, entry=" +
                               stdfs::canonical(dir / "scripts/search.py").string() +
                               R"(, args=["say \"hi\"", "a\\b", "x\ny\u{1b}[2J", "n\0ul"])";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // One line: the line feed inside an argument is written escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace tv::mcp::skills
