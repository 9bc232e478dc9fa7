/*
 * Turns the launch mode into the page's start-up object, loads a request from disk and ends the
 * program when the page reports that it could not use one. Handlers registered on the command
 * registry are thin: they take state or arguments from the invocation and pass them to the plain
 * functions above them. A failed load is returned as text and ends nothing by itself; the exit
 * comes only through the separate failure command.
 */
#include "pendra/features/request/request.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "shell/stdio.hpp"
#include "utils/fs/fs.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::app {

json::Json cli_args_object(const LaunchMode& mode) {
  json::Json out = json::Json::object();
  switch (mode.kind) {
    case LaunchMode::Kind::Settings:
      break;
    case LaunchMode::Kind::Request:
      out["mcp_request"] = mode.request_file;
      break;
    case LaunchMode::Kind::Cli:
      out["cli_mode"] = true;
      out["cli_request"] = mode.cli_request;
      break;
    case LaunchMode::Kind::IconPicker: {
      out["icon_mode"] = true;
      const std::pair<const char*, const std::string*> icon[] = {{"icon_query", &mode.icon.query},
                                                                  {"icon_style", &mode.icon.style},
                                                                  {"icon_save_path", &mode.icon.save_path},
                                                                  {"icon_project_root", &mode.icon.project_root}};
      // Empty options get no key at all: a query of "arrow" with the other three empty yields just
      // icon_mode and icon_query.
      for (auto [key, value] : icon)
        if (!value->empty()) out[key] = *value;
      break;
    }
  }
  return out;
}

std::expected<json::Json, std::string> read_request_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw, and it returns false on an error, so a path that
  // cannot be examined is reported as missing too.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format(fmt::runtime(kFileMissing), path));
  auto text = fs::read_file(path);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kFileReadFailed), text.error()));
  if (!text::is_valid_utf8(*text))
    return std::unexpected(fmt::format(fmt::runtime(kFileReadFailed), "stream did not contain valid UTF-8"));
  // A file of nothing but white space gets its own message here, before the parser would reject it
  // as bad JSON.
  if (text::trim_unicode_space(*text).empty()) return std::unexpected(std::string(kFileEmpty));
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
  reg.serve("get_cli_args", [](Invocation& c) -> CommandResult { return cli_args_object(c.state->launch); });
  reg.serve("read_mcp_request", [](Invocation& c) -> CommandResult { return read_request_file(c.args.text("filePath")); });
  reg.serve("fail_mcp_request", [](Invocation& c) -> CommandResult {
    fail_request(c.app, c.args.text("message"));
    return nullptr;
  });
  reg.serve("get_platform_info", [](Invocation&) -> CommandResult { return std::string(kPlatform); });
}

}  // namespace tv::app
