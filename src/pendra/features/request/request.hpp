// The popup's start-up commands: `get_cli_args` (how the program was launched),
// `read_mcp_request` (the request file), `fail_mcp_request` for when that read fails, and
// `get_platform_info`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pendra/commands/launch_mode.hpp"
#include "shell/shell.hpp"
#include "utils/json/json.hpp"

namespace tv::app {

class CommandRegistry;

inline constexpr std::string_view kFileMissing = "文件不存在: {}";
inline constexpr std::string_view kFileReadFailed = "读取文件失败: {}";
inline constexpr std::string_view kFileEmpty = "文件内容为空";
inline constexpr std::string_view kJsonParseFailed = "解析JSON失败: {}";
inline constexpr std::string_view kPlatform = "linux";

// The page's start-up object for a launch mode: `mcp_request`, `cli_mode` with `cli_request`, or
// `icon_mode` with the icon options given; empty for the settings application.
json::Json cli_args_object(const LaunchMode& mode);
// The request file's JSON value, or the rejection text.
std::expected<json::Json, std::string> read_request_file(const std::string& path);

// The page could not read its request: the message goes to the caller's stderr and the program
// ends with kRequestFailedStatus, so the server reports a failure rather than a cancel.
inline constexpr int kRequestFailedStatus = 1;
void fail_request(shell::App& app, std::string_view message);

void serve_request_commands(CommandRegistry& registry);

}  // namespace tv::app
