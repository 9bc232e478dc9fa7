// The popup's start-up commands: `get_cli_args` (how the program was launched),
// `read_mcp_request` (the request file), `fail_mcp_request` for when that read fails, and
// `get_platform_info`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "utils/json/json.hpp"

namespace tv::app {

class CommandRegistry;

inline constexpr std::string_view kCommandsTarget = "tervane::ui::commands";
inline constexpr std::string_view kFileMissing = "文件不存在: {}";
inline constexpr std::string_view kFileReadFailed = "读取文件失败: {}";
inline constexpr std::string_view kFileEmpty = "文件内容为空";
inline constexpr std::string_view kJsonParseFailed = "解析JSON失败: {}";
inline constexpr std::string_view kCliRequestBad = "CLI 请求解析失败: {}";
inline constexpr std::string_view kPlatform = "linux";

// The program's arguments, its own name first; `main` records them before anything runs.
void set_program_args(std::vector<std::string> args);
const std::vector<std::string>& program_args();

// The start-up object from the arguments and the hand-over variables.
json::Json cli_args_object(const std::vector<std::string>& args);
// The request file's JSON value, or the rejection text.
std::expected<json::Json, std::string> read_request_file(const std::string& path);

// The page could not read its request: the message goes to the caller's stderr and the program
// ends with kRequestFailedStatus, so the server reports a failure rather than a cancel.
inline constexpr int kRequestFailedStatus = 1;
void fail_request(shell::App& app, std::string_view message);

void serve_request_commands(CommandRegistry& registry);

}  // namespace tv::app
