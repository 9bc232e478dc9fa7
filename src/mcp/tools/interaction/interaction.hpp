// The narv round trip: the popup request file, finding and starting the desktop program
// `pendra --mcp-request FILE`, waiting for it without a time limit, and its answer text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contract/popup/popup.hpp"
#include "mcp/tools/interaction/tool.hpp"
#include "utils/process/process.hpp"

namespace tv::mcp {

inline constexpr std::string_view kDesktopProgram = "pendra";
inline constexpr std::string_view kNotFoundMessage =
    "找不到pendra UI 命令。请确保：\n"
    "1. 已编译项目：make run\n"
    "2. 或已全局安装：./install.sh\n"
    "3. 或pendra命令在同目录下";
inline constexpr std::string_view kUiProcessFailed = "UI进程失败: {}";

// `pendra` beside our own executable (full path), else the bare name when `pendra --version`
// found through PATH exits with 0, else kNotFoundMessage. Looked up afresh at every call.
std::expected<std::string, std::string> locate_desktop_program();
// The same with the executable's folder given (empty: unknown).
std::expected<std::string, std::string> locate_desktop_program_in(const std::filesystem::path& exe_dir);

// "mcp_request_<id>.json" in the temporary folder.
std::filesystem::path request_file_path(std::string_view id);
// Creates the request file afresh (O_EXCL|O_NOFOLLOW, mode 0600): the temporary folder is shared
// with other users, so an existing name is never followed or reused. The returned owner deletes it.
std::expected<process::CleanupFile, std::string> write_request_file(const PopupRequest& request);

// The narv handler: builds the request with a fresh id, runs the round trip and renders the
// answer; every failure is `Failed` with its text. Blocks until the popup closes.
std::expected<CallToolResult, ToolError> handle_narv(const NarvRequest& request);
PopupRequest make_popup_request(const NarvRequest& request, std::string id);

// Writes the request file, starts the desktop program, waits, deletes the file and returns the
// trimmed answer text ("用户取消了操作" when it printed nothing), or the failure text.
std::expected<std::string, std::string> run_popup_round_trip(const PopupRequest& request);

// Decodes captured output (invalid UTF-8 replaced) and trims it in place.
std::string decoded_trimmed(std::string bytes);

// The info line about the UI/UX context of a request, or nothing when none of the three is set.
std::optional<std::string> uiux_signal_line(const std::optional<std::string>& intent,
                                            const std::optional<std::string>& policy,
                                            const std::optional<std::string>& reason);

}  // namespace tv::mcp
