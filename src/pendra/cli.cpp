/*
 * Reads pendra's command line, picks a mode and returns the exit status. run_cli looks at the mode
 * word and passes the remaining tokens to the function for that mode, which parses them, may have
 * a request answered over Telegram, and otherwise starts the window through CliEnv::run_app.
 * Printing, settings and the window run are reached through CliEnv. Status 2 stands for bad --cli
 * options, 1 for an unknown mode or a failed run, 0 for the rest.
 */
#include "pendra/cli.hpp"

#include "pendra/features/telegram/headless.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>

#include "config/version.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/json/json.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::app {

namespace {

constexpr std::string_view kHelp =
    "Tervane - 智能代码审查工具\n"
    "\n"
    "用法:\n"
    "  pendra                              启动设置界面\n"
    "  pendra --mcp-request <文件>          处理 MCP 请求\n"
    "  pendra --cli [选项]                  命令行独立调用 narv 交互\n"
    "  pendra --icon-search [选项]          打开图标选择界面\n"
    "  pendra --help                       显示此帮助信息\n"
    "  pendra --version                    显示版本信息\n"
    "\n"
    "CLI 交互选项:\n"
    "  --message, -m <内容>                 必填，弹窗消息\n"
    "  --options, -o <选项1,选项2>           预定义选项（逗号分隔）\n"
    "  --option <选项>                      预定义选项（可重复）\n"
    "  --markdown / --no-markdown           是否按 Markdown 渲染（默认开启）\n"
    "  --project-root <路径>                项目根目录\n"
    "  --uiux-intent <值>                   none/beautify/page_refactor/uiux_search\n"
    "  --uiux-context-policy <值>           auto/force/forbid\n"
    "  --uiux-reason <内容>                  UI/UX 上下文追加原因\n"
    "\n"
    "图标搜索选项:\n"
    "  --query <关键词>      预设搜索关键词\n"
    "  --style <风格>        图标风格: line/fill/flat/all\n"
    "  --save-path <路径>    保存目录路径\n"
    "  --project-root <路径> 项目根目录\n";

// Changes just the bytes A to Z, independent of the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// write may take fewer bytes than it was given, so the loop drops what was taken and goes on with
// the rest. An error or a zero result ends it without a report.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_one_of(std::string_view v, std::initializer_list<std::string_view> list) {
  for (auto x : list)
    if (v == x) return true;
  return false;
}

}  // namespace

std::string_view help_text() { return kHelp; }


// Walks the tokens left to right and stops at the first one it cannot use, returning that token as
// the error. Single-value options given twice keep the last value, while --options and --option
// both append to one list in the order given.
std::expected<CliOptions, std::string> parse_cli_tokens(const std::vector<std::string>& t) {
  CliOptions o;
  const std::size_t m = t.size();
  std::size_t i = 0;
  while (i < m) {
    const std::string& tok = t[i];
    // The next token is taken whatever it looks like: "--message --markdown" sets the message to
    // "--markdown" and leaves the markdown switch alone.
    auto value = [&]() -> const std::string* { return i + 1 < m ? &t[i + 1] : nullptr; };
    if (tok == "--markdown") { o.markdown = true; ++i; continue; }
    if (tok == "--no-markdown") { o.markdown = false; ++i; continue; }
    // Returns at once, so tokens after the help word are not checked; a bad token before it has
    // already failed the parse.
    if (tok == "--help" || tok == "-h") { o.help = true; return o; }
    const bool takes_value = is_one_of(tok, {"--message", "-m", "--options", "-o", "--option", "--project-root",
                                             "--uiux-intent", "--uiux-context-policy", "--uiux-reason"});
    const std::string* v = takes_value ? value() : nullptr;
    // Covers two cases with one test: a word that is no known option, and a known option standing
    // last without its value.
    if (!v) return std::unexpected(tok);
    // The closing else of this chain takes --uiux-reason by elimination. A new word in the
    // takes_value list needs its own branch above it, or its value would land in reason.
    if (tok == "--message" || tok == "-m") o.message = *v;
    else if (tok == "--options" || tok == "-o") {
      std::string_view rest = *v;
      while (true) {
        // Without a comma, find gives npos and substr takes the whole rest, which is the last
        // piece. For "a, ,b" the pieces are "a", a blank that is dropped after trimming, and "b".
        // Values of --option skip this, so an option containing a comma can be passed that way.
        auto comma = rest.find(',');
        auto piece = text::trim_unicode_space(rest.substr(0, comma));
        if (!piece.empty()) o.options.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (tok == "--option") o.options.push_back(*v);
    else if (tok == "--project-root") o.project_root = *v;
    else if (tok == "--uiux-intent") o.intent = ascii_lower(*v);
    else if (tok == "--uiux-context-policy") o.policy = ascii_lower(*v);
    else o.reason = *v;
    i += 2;
  }
  return o;
}

// Never fails: tokens it does not know are stepped over. For {"home", "--style", "line"} the query
// is "home" and the style "line"; a later --query would replace "home".
IconOptions parse_icon_tokens(const std::vector<std::string>& t) {
  IconOptions o;
  const std::size_t m = t.size();
  std::size_t i = 0;
  while (i < m) {
    const std::string& tok = t[i];
    std::string* slot = tok == "--query" ? &o.query
                        : tok == "--style" ? &o.style
                        : tok == "--save-path" ? &o.save_path
                        : tok == "--project-root" ? &o.project_root
                                                  : nullptr;
    // An option standing last has no value, so it falls through and is skipped.
    if (slot && i + 1 < m) {
      *slot = t[i + 1];
      i += 2;
      continue;
    }
    // A bare word counts as the query in first place alone; later ones are ignored.
    if (i == 0 && !tok.starts_with("--")) o.query = tok;
    ++i;
  }
  return o;
}

// Every call draws a new id, so two requests built from the same options differ. The options are
// copied unchecked; run_cli_mode validates message, intent and policy beforehand.
mcp::PopupRequest build_cli_request(const CliOptions& o) {
  mcp::PopupRequest r;
  r.id = crypto::uuid_v4();
  r.message = o.message.value_or("");
  if (!o.options.empty()) r.predefined_options = o.options;
  r.is_markdown = o.markdown;
  r.project_root_path = o.project_root;
  r.uiux_intent = o.intent;
  r.uiux_context_policy = o.policy;
  r.uiux_reason = o.reason;
  return r;
}

std::string cli_request_json(const mcp::PopupRequest& request) { return json::to_compact(json::to_ordered(request)); }

namespace {

// Needs args[2]; run_cli ensures it by handling the two-argument case before calling here.
// Settings that fail to load do not stop the request, which then goes to the window.
int run_mcp_request(const std::vector<std::string>& args, const CliEnv& env) {
  const std::string& file = args[2];
  auto settings = env.load_settings();
  LaunchMode mode{.kind = LaunchMode::Kind::Request, .request_file = file};
  if (!settings) {
    TV_WARN(kCliTarget, fmt::runtime(kTelegramLoadFailed), settings.error());
    env.run_app(mode);
    return 0;
  }
  const auto& tg = settings->telegram_config;
  // Both switches must be on to leave out the window: Telegram enabled, and the popup hidden.
  if (tg.enabled && tg.hide_frontend_popup) {
    if (telegram::answers_headless(tg) && env.telegram_answer) {
      // Once the headless answer has been tried, its outcome is final: a failure returns 1 and
      // does not open the window as well.
      if (auto done = env.telegram_answer(file, *settings); !done) {
        TV_ERROR(kCliTarget, fmt::runtime(kTelegramFailed), done.error());
        return 1;
      }
      return 0;
    }
    TV_WARN(kCliTarget, fmt::runtime(kTelegramFallback), "Bot Token 或 Chat ID 未配置");
  }
  env.run_app(mode);
  return 0;
}

// Checks run from syntax to meaning: parse errors, then help, then the message, then the two word
// lists. Help comes before the message check so that "--cli --help" works without a message.
int run_cli_mode(const std::vector<std::string>& tokens, const CliEnv& env) {
  auto parsed = parse_cli_tokens(tokens);
  if (!parsed) {
    env.err(fmt::format(fmt::runtime(kInvalidArgument), parsed.error()) + "\n");
    env.out(kHelp);
    return 2;
  }
  if (parsed->help) {
    env.out(kHelp);
    return 0;
  }
  // A message of nothing but Unicode whitespace counts as missing; otherwise the text is kept
  // untrimmed.
  if (!parsed->message || text::trim_unicode_space(*parsed->message).empty()) {
    env.err(std::string(kMissingMessage) + "\n");
    env.out(kHelp);
    return 2;
  }
  // The parser has already lowered the ASCII letters, so "Beautify" passes and the request carries
  // "beautify".
  if (parsed->intent && !is_one_of(*parsed->intent, {"none", "beautify", "page_refactor", "uiux_search"})) {
    env.err(fmt::format(fmt::runtime(kInvalidIntent), *parsed->intent) + "\n");
    return 2;
  }
  if (parsed->policy && !is_one_of(*parsed->policy, {"auto", "force", "forbid"})) {
    env.err(fmt::format(fmt::runtime(kInvalidPolicy), *parsed->policy) + "\n");
    return 2;
  }
  if (parsed->intent || parsed->policy || parsed->reason)
    TV_INFO(kCliTarget, fmt::runtime(kUiuxSignal), text::debug_optional(parsed->intent), text::debug_optional(parsed->policy),
            text::debug_optional(parsed->reason));
  const mcp::PopupRequest request = build_cli_request(*parsed);
  // A hidden popup's request goes to the chat, as for a request file.
  if (env.telegram_cli_answer) {
    auto settings = env.load_settings();
    if (!settings) {
      TV_WARN(kCliTarget, fmt::runtime(kTelegramLoadFailed), settings.error());
    } else if (telegram::answers_headless(settings->telegram_config)) {
      if (auto done = env.telegram_cli_answer(request, *settings); !done) {
        TV_ERROR(kCliTarget, fmt::runtime(kTelegramFailed), done.error());
        return 1;
      }
      return 0;
    }
  }
  LaunchMode mode{.kind = LaunchMode::Kind::Cli};
  try {
    // Passes through the request's JSON text to get the DOM type that LaunchMode holds; parse
    // throws on text it cannot read, hence the catch.
    mode.cli_request = json::Json::parse(cli_request_json(request));
  } catch (const std::exception& e) {
    env.err(fmt::format("序列化 CLI 请求失败: {}\n", e.what()));
    return 1;
  }
  env.run_app(mode);
  return 0;
}

int run_icon_mode(const std::vector<std::string>& tokens, const CliEnv& env) {
  env.run_app(LaunchMode{.kind = LaunchMode::Kind::IconPicker, .icon = parse_icon_tokens(tokens)});
  return 0;
}

}  // namespace

int run_cli(const std::vector<std::string>& args, const CliEnv& env) {
  const std::size_t n = args.size();
  // args[0] is the program name, so a count of one means no arguments; a default LaunchMode is the
  // settings window.
  if (n <= 1) {
    env.run_app(LaunchMode{});
    return 0;
  }
  const std::string& a = args[1];
  // Words complete in themselves are matched just when nothing follows them: "--version x" ends in
  // the invalid-arguments message with status 1.
  if (n == 2) {
    if (a == "--help" || a == "-h") {
      env.out(kHelp);
      return 0;
    }
    if (a == "--version" || a == "-v") {
      env.out(fmt::format("Tervane v{}\n", config::kVersion));
      return 0;
    }
    if (a == "--icon-search") return run_icon_mode({}, env);
    env.err(fmt::format(fmt::runtime(kUnknownArgument), a) + "\n");
    env.out(kHelp);
    return 1;
  }
  // Drops the program name and the mode word, which the option parsers do not expect.
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (a == "--mcp-request") return run_mcp_request(args, env);
  if (a == "--cli") return run_cli_mode(rest, env);
  if (a == "--icon-search") return run_icon_mode(rest, env);
  env.err(std::string(kInvalidArguments) + "\n");
  env.out(kHelp);
  return 1;
}

// The two Telegram callbacks are left empty here; unless the caller sets them, such requests open
// the window.
CliEnv default_cli_env(std::function<void(const LaunchMode&)> run_app) {
  CliEnv env;
  env.out = [](std::string_view s) { write_all(STDOUT_FILENO, s); };
  env.err = [](std::string_view s) { write_all(STDERR_FILENO, s); };
  env.load_settings = [] { return config::load_standalone_config(); };
  env.run_app = std::move(run_app);
  return env;
}

}  // namespace tv::app
