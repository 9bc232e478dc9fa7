#include "pendra/features/request/request.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "pendra/cli.hpp"
#include "pendra/commands/registry.hpp"
#include "shell/stdio.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"

namespace tv::app {

namespace {
std::vector<std::string> g_args;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!json::is_valid_utf8(s)) return std::nullopt;
  return s;
}
}  // namespace

void set_program_args(std::vector<std::string> args) { g_args = std::move(args); }
const std::vector<std::string>& program_args() { return g_args; }

json::Json cli_args_object(const std::vector<std::string>& args) {
  json::Json out = json::Json::object();
  if (env_text(kEnvCliMode) == "true") {
    out["cli_mode"] = true;
    if (auto text = env_text(kEnvCliRequest)) {
      if (auto value = json::parse(*text)) out["cli_request"] = *value;
      else TV_WARN(kCommandsTarget, fmt::runtime(kCliRequestBad), value.error());
    }
  }
  if (args.size() >= 3 && args[1] == "--mcp-request") out["mcp_request"] = args[2];
  if (env_text(kEnvIconMode) == "true") {
    out["icon_mode"] = true;
    const std::pair<const char*, const char*> icon[] = {{"icon_query", kEnvIconQuery},
                                                         {"icon_style", kEnvIconStyle},
                                                         {"icon_save_path", kEnvIconSavePath},
                                                         {"icon_project_root", kEnvIconProjectRoot}};
    for (auto [key, var] : icon)
      if (auto v = env_text(var)) out[key] = *v;
  }
  return out;
}

std::expected<json::Json, std::string> read_request_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format(fmt::runtime(kFileMissing), path));
  auto text = fs::read_file(path);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kFileReadFailed), text.error()));
  if (!json::is_valid_utf8(*text))
    return std::unexpected(fmt::format(fmt::runtime(kFileReadFailed), "stream did not contain valid UTF-8"));
  if (process::trim_unicode_space(*text).empty()) return std::unexpected(std::string(kFileEmpty));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(fmt::format(fmt::runtime(kJsonParseFailed), value.error()));
  return *value;
}

void fail_request(shell::App& app, std::string_view message) {
  // Written as it is: the server shows the whole stderr text after its prefix.
  (void)shell::write_error_text(message);
  app.exit(kRequestFailedStatus);
}

void serve_request_commands(CommandRegistry& reg) {
  reg.serve("get_cli_args", [](Invocation&) -> CommandResult { return cli_args_object(program_args()); });
  reg.serve("read_mcp_request", [](Invocation& c) -> CommandResult { return read_request_file(c.args.text("filePath")); });
  reg.serve("fail_mcp_request", [](Invocation& c) -> CommandResult {
    fail_request(c.app, c.args.text("message"));
    return nullptr;
  });
  reg.serve("get_platform_info", [](Invocation&) -> CommandResult { return std::string(kPlatform); });
}

}  // namespace tv::app
