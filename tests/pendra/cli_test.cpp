/*
 * Runs the whole command line in-process through run_cli, with each outside effect replaced by a
 * callback. Harness supplies those callbacks: a test first sets the settings and the Telegram
 * answers it wants, calls run, then reads the collected output, launch modes and Telegram calls.
 * The exit status tells the cases apart: 0 for success, 1 for wrong top-level arguments or a
 * failed Telegram answer, 2 for wrong options after --cli. Records add up over runs, so the tests
 * take a new Harness for each run.
 */
#include <gtest/gtest.h>

#include <map>

#include "pendra/cli.hpp"
#include "utils/json/json.hpp"
#include "utils/text/text.hpp"

namespace tv::app {
namespace {

// Output, window launches and Telegram calls are recorded here, while settings, telegram and
// telegram_cli are inputs that must be set before run.
struct Harness {
  std::string out, err;
  std::vector<LaunchMode> modes;  // one per window run
  std::expected<config::AppConfig, std::string> settings = config::default_app_config();
  // Left empty, the callback is not installed at all, which stands for a program without the
  // headless road. When set, its result decides the exit status.
  std::optional<std::function<std::expected<void, std::string>(const std::string&)>> telegram;
  std::vector<std::string> telegram_files;
  std::vector<std::string> telegram_cli_messages;
  bool telegram_cli = false;

  // Puts the program name in front, so tests list just what a user would type. The callbacks point
  // back into this object and are used only while run_cli runs.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "pendra");
    CliEnv e;
    e.out = [this](std::string_view s) { out += s; };
    e.err = [this](std::string_view s) { err += s; };
    e.load_settings = [this] { return settings; };
    e.run_app = [this](const LaunchMode& m) { modes.push_back(m); };
    if (telegram)
      e.telegram_answer = [this](const std::string& f, const config::AppConfig& s) {
        EXPECT_EQ(s, *settings);  // the settings the choice was made on
        telegram_files.push_back(f);
        return (*telegram)(f);
      };
    if (telegram_cli)
      e.telegram_cli_answer = [this](const mcp::PopupRequest& r, const config::AppConfig&) -> std::expected<void, std::string> {
        telegram_cli_messages.push_back(r.message);
        return {};
      };
    return run_cli(args, e);
  }
  std::size_t app_runs() const { return modes.size(); }
  // Throws when no window was run, so a missing launch ends the test instead of reading past the
  // vector.
  const LaunchMode& mode() const { return modes.at(0); }
  json::Json request() const { return mode().cli_request; }
};

TEST(Cli, HelpVersionAndUnknownArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    bool help;
    std::string out;
  };
  // --mcp-request and --cli need something after them and count as unknown when they stand alone,
  // while --help and --version accept nothing after them. Each of these errors goes to err with
  // status 1, and the usage text still goes to out.
  const Case cases[] = {
      {{"--help"}, 0, "", true, ""},
      {{"-h"}, 0, "", true, ""},
      {{"--version"}, 0, "", false, "Tervane v0.4.8\n"},
      {{"-v"}, 0, "", false, "Tervane v0.4.8\n"},
      {{"--mcp-request"}, 1, "未知参数: --mcp-request\n", true, ""},
      {{"--cli"}, 1, "未知参数: --cli\n", true, ""},
      {{"--bogus"}, 1, "未知参数: --bogus\n", true, ""},
      {{"--help", "extra"}, 1, "无效的命令行参数\n", true, ""},
      {{"--version", "x", "y"}, 1, "无效的命令行参数\n", true, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), c.status) << c.args[0];
    EXPECT_EQ(h.err, c.err) << c.args[0];
    EXPECT_EQ(h.out, c.help ? std::string(help_text()) : c.out) << c.args[0];
    EXPECT_EQ(h.app_runs(), 0);
    EXPECT_TRUE(h.modes.empty());
  }
}

TEST(Cli, UsageTextIsExact) {
  auto text = std::string(help_text());
  EXPECT_TRUE(text.starts_with("Tervane - 智能代码审查工具\n\n用法:\n  pendra                              启动设置界面\n"));
  EXPECT_TRUE(text.ends_with("  --save-path <路径>    保存目录路径\n  --project-root <路径> 项目根目录\n"));
  EXPECT_NE(text.find("  --uiux-reason <内容>                  UI/UX 上下文追加原因\n\n图标搜索选项:\n"), std::string::npos);
  // The text ends with a line break, so this fixes it at 25 lines; adding or removing a usage line
  // means changing the number.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

TEST(Cli, NoArgumentsOpensTheSettingsApplication) {
  Harness h;
  EXPECT_EQ(h.run({}), 0);
  ASSERT_EQ(h.app_runs(), 1);
  EXPECT_EQ(h.mode().kind, LaunchMode::Kind::Settings);
  EXPECT_FALSE(h.mode().answers_once());
}

// -o splits at commas, trims the parts and drops empty ones, so " a, b,, c " gives a, b and c;
// --option adds its value untouched, leading space included. The later --markdown undoes
// --no-markdown. Intent and policy are turned to lower case, while the message and the reason stay
// as typed.
TEST(Cli, RequestFromOptions) {
  Harness h;
  ASSERT_EQ(h.run({"--cli", "-m", " hi ", "-o", " a, b,, c ", "--option", " d", "--no-markdown", "--markdown",
                   "--project-root", "/p", "--uiux-intent", "BEAUTIFY", "--uiux-context-policy", "Force",
                   "--uiux-reason", "Why"}),
            0);
  EXPECT_EQ(h.app_runs(), 1);
  EXPECT_EQ(h.mode().kind, LaunchMode::Kind::Cli);
  auto r = h.request();
  EXPECT_EQ(r["message"], " hi ");
  EXPECT_EQ(r["predefined_options"], json::Json::array({"a", "b", "c", " d"}));
  EXPECT_EQ(r["is_markdown"], true);
  EXPECT_EQ(r["project_root_path"], "/p");
  EXPECT_EQ(r["uiux_intent"], "beautify");
  EXPECT_EQ(r["uiux_context_policy"], "force");
  EXPECT_EQ(r["uiux_reason"], "Why");
  // The id is new for each request, so only its length is checked: 36 characters, as in a
  // hyphenated UUID.
  EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
  // Compact, fields in their declared order.
  auto options = parse_cli_tokens({"-m", " hi ", "-o", " a, b,, c ", "--option", " d"});
  ASSERT_TRUE(options);
  // Builds the request again without the launch step to get at its text, since field order and
  // compactness cannot be seen in the parsed value.
  const std::string text = cli_request_json(build_cli_request(*options));
  EXPECT_TRUE(text.starts_with("{\"id\":\""));
  EXPECT_NE(text.find("\",\"message\":\" hi \",\"predefined_options\":[\"a\",\"b\",\"c\",\" d\"],\"is_markdown\":true,"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Cli, RequestDefaultsAndLastValueWins) {
  Harness h;
  // The option after -m is taken as its value even when it begins with a dash, so "-z" wins as the
  // last message. " , ," leaves no parts, and the options are then null and not an empty array.
  ASSERT_EQ(h.run({"--cli", "-m", "x", "-m", "y", "-o", " , ,", "-m", "-z"}), 0);
  auto r = h.request();
  EXPECT_EQ(r["message"], "-z");
  EXPECT_TRUE(r["predefined_options"].is_null());
  EXPECT_EQ(r["is_markdown"], true);
  EXPECT_TRUE(r["project_root_path"].is_null());
  EXPECT_TRUE(r["uiux_intent"].is_null());

  Harness literal;
  // --markdown is the message here and not a switch.
  ASSERT_EQ(literal.run({"--cli", "-m", "--markdown"}), 0);
  EXPECT_EQ(literal.request()["message"], "--markdown");
}

TEST(Cli, OptionErrorsInOrder) {
  struct Case {
    std::vector<std::string> tokens;
    std::string err;
    bool help;
  };
  // Tokens are checked from left to right before any values, so --bogus is reported ahead of the
  // bad intent in the same call. Of two bad values the intent is reported first, and values are
  // quoted in lower case: "Foo" appears as foo. Usage is printed for malformed options or a blank
  // message, but not for a bad value.
  const Case cases[] = {
      {{"-m", "x", "--bogus"}, "无效的命令行参数: --bogus\n", true},
      {{"-m"}, "无效的命令行参数: -m\n", true},
      {{"-m", "x", "--option"}, "无效的命令行参数: --option\n", true},
      {{"--bogus", "-m", "x", "--uiux-intent", "foo"}, "无效的命令行参数: --bogus\n", true},
      {{"-m", "  "}, "缺少必填参数: --message\n", true},
      {{"--markdown"}, "缺少必填参数: --message\n", true},
      {{"-m", "x", "--uiux-intent", "Foo", "--uiux-context-policy", "bad"}, "无效的 --uiux-intent: foo\n", false},
      {{"-m", "x", "--uiux-context-policy", "BAD"}, "无效的 --uiux-context-policy: bad\n", false},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args{"--cli"};
    args.insert(args.end(), c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(h.run(args), 2) << c.err;
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.out, c.help ? std::string(help_text()) : "") << c.err;
    EXPECT_EQ(h.app_runs(), 0);
    EXPECT_TRUE(h.modes.empty());
  }
}

TEST(Cli, HelpInsideCliEndsWithoutWindow) {
  Harness h;
  // Parsing stops at --help, so the --bogus after it is never reported and the status stays 0.
  EXPECT_EQ(h.run({"--cli", "-m", "x", "--help", "--bogus"}), 0);
  EXPECT_EQ(h.out, help_text());
  EXPECT_EQ(h.app_runs(), 0);
  EXPECT_TRUE(h.modes.empty());
}

TEST(Cli, IconSearchOptions) {
  struct Case {
    std::vector<std::string> tokens;
    IconOptions icon;  // query, style, save path, project root
  };
  // A bare word is the query only in first place: "cat --style line" searches for cat, while
  // "--style line cat" leaves the query empty. A --query without a value is no error, the last
  // --query wins, and the picker opens in each case.
  const Case cases[] = {
      {{}, {}},
      {{"--query"}, {}},
      {{"cat", "--style", "line"}, {"cat", "line", "", ""}},
      {{"--style", "line", "cat"}, {"", "line", "", ""}},
      {{"--query", "a", "--query", "b", "--save-path", "s", "--project-root", "/r"}, {"b", "", "s", "/r"}},
      {{"--query", ""}, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args{"--icon-search"};
    args.insert(args.end(), c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(h.run(args), 0);
    ASSERT_EQ(h.app_runs(), 1);
    const LaunchMode& m = h.mode();
    EXPECT_EQ(m.kind, LaunchMode::Kind::IconPicker);
    EXPECT_EQ(m.icon.query, c.icon.query) << args.size();
    EXPECT_EQ(m.icon.style, c.icon.style) << args.size();
    EXPECT_EQ(m.icon.save_path, c.icon.save_path) << args.size();
    EXPECT_EQ(m.icon.project_root, c.icon.project_root) << args.size();
  }
}

// The window opens unless the bot is enabled, the popup is hidden, both token and chat are
// non-blank, and the matching callback is installed. Once the Telegram road is taken, its failure
// ends in status 1 and does not fall back to the window.
TEST(Cli, McpRequestChoosesWindowOrTelegram) {
  {  // settings unreadable: the window still opens
    Harness h;
    h.settings = std::unexpected(std::string("bad json"));
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 0);
    ASSERT_EQ(h.app_runs(), 1);
    EXPECT_EQ(h.mode().kind, LaunchMode::Kind::Request);
    EXPECT_EQ(h.mode().request_file, "/tmp/r.json");
  }
  // Starts from the default settings and changes just the four fields this choice depends on.
  auto tg = [](bool enabled, bool hide, std::string token, std::string chat) {
    auto c = config::default_app_config();
    c.telegram_config.enabled = enabled;
    c.telegram_config.hide_frontend_popup = hide;
    c.telegram_config.bot_token = std::move(token);
    c.telegram_config.chat_id = std::move(chat);
    return c;
  };
  {  // enabled, popup not hidden: window
    Harness h;
    h.settings = tg(true, false, "t", "c");
    // This answer would succeed, so the empty file list below shows that it was never asked.
    h.telegram = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 0);
    EXPECT_EQ(h.app_runs(), 1);
    EXPECT_TRUE(h.telegram_files.empty());
  }
  {  // headless answer given
    Harness h;
    h.settings = tg(true, true, "t", "c");
    h.telegram = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    // Words after the request file are ignored and do not make the arguments invalid.
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json", "ignored"}), 0);
    EXPECT_EQ(h.app_runs(), 0);
    EXPECT_EQ(h.telegram_files, std::vector<std::string>{"/tmp/r.json"});
  }
  {  // headless answer failed
    Harness h;
    h.settings = tg(true, true, "t", "c");
    h.telegram = [](const std::string&) -> std::expected<void, std::string> { return std::unexpected(std::string("x")); };
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 1);
    EXPECT_EQ(h.app_runs(), 0);
  }
  {  // incomplete bot settings never answer as a silent cancel: the window opens
    Harness h;
    h.settings = tg(true, true, "", "c");
    h.telegram = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 0);
    EXPECT_EQ(h.app_runs(), 1);
    EXPECT_TRUE(h.telegram_files.empty());
  }
  {  // blank after trimming counts as incomplete
    Harness h;
    h.settings = tg(true, true, "t", " \t");
    h.telegram = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 0);
    EXPECT_EQ(h.app_runs(), 1);
    EXPECT_TRUE(h.telegram_files.empty());
  }
  {  // a hidden --cli request is answered from the chat too; a shown one opens the window
    Harness h;
    h.telegram_cli = true;
    h.settings = tg(true, true, "t", "c");
    EXPECT_EQ(h.run({"--cli", "-m", "hi there"}), 0);
    EXPECT_EQ(h.app_runs(), 0);
    EXPECT_EQ(h.telegram_cli_messages, std::vector<std::string>{"hi there"});
    Harness shown;
    shown.telegram_cli = true;
    shown.settings = tg(true, false, "t", "c");
    EXPECT_EQ(shown.run({"--cli", "-m", "hi"}), 0);
    EXPECT_EQ(shown.app_runs(), 1);
    EXPECT_TRUE(shown.telegram_cli_messages.empty());
  }
  {  // the headless road not built: the window opens
    Harness h;
    h.settings = tg(true, true, "t", "c");
    EXPECT_EQ(h.run({"--mcp-request", "/tmp/r.json"}), 0);
    EXPECT_EQ(h.app_runs(), 1);
  }
}

TEST(Cli, DebugFormOfOptionalTexts) {
  EXPECT_EQ(text::debug_optional(std::nullopt), "None");
  EXPECT_EQ(text::debug_optional(std::string("beautify")), "Some(\"beautify\")");
  // Quotes and line breaks inside the text are escaped, so the result always stays on one line.
  EXPECT_EQ(text::debug_optional(std::string("a\"b\n")), "Some(\"a\\\"b\\n\")");
}

}  // namespace
}  // namespace tv::app
