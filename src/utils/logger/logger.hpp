// The process-wide logger shared by both programs.
//
// `auto_init_logger(argv)` runs first thing in main: it picks the level (TERVANE_LOG_LEVEL, else
// info, or warn for `pendra --mcp-request FILE`), the file (MCP_LOG_FILE, else
// ~/.config/tervane/log/ostrel.log), rotates it at start and installs the logger once.
// Lines look like "2025-01-31 14:05:09.123 [INFO] [tervane::mcp::server] message".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tv::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogRotation {
  std::uint64_t max_file_bytes = 209'715'200;
  std::uint32_t max_age_days = 7;
  std::uint32_t max_backups = 5;
};

struct LoggerSettings {
  Level level = Level::Info;
  std::optional<std::string> log_file;
  LogRotation rotation;
  bool single_request_mode = false;
};

// Name of the environment variable holding one level name.
inline constexpr const char* kLogLevelEnv = "TERVANE_LOG_LEVEL";
inline constexpr const char* kLogFileEnv = "MCP_LOG_FILE";

// One level name ("OFF" ... "TRACE"), any ASCII case; anything else is nothing.
std::optional<Level> parse_level(std::string_view text);
// Upper-case name as written in lines: "ERROR", "WARN", ...
std::string_view level_name(Level level);
// What `auto_init_logger` decides from the arguments and the environment, without installing.
LoggerSettings settings_from_args(const std::vector<std::string>& args);

void auto_init_logger(const std::vector<std::string>& args);
void auto_init_logger(int argc, char** argv);
std::optional<std::string> resolve_log_file_path(const std::optional<std::string>& given);
void init_logger_once(const LoggerSettings& settings);
void ensure_log_dir(const std::string& log_file);
void rotate_log_files(const std::string& log_file, const LogRotation& rotation);
// "{time} [{LEVEL}] [{target}] {message}\n", always one line: control characters of the message
// but the tab are written escaped ("\n" as the two characters \ and n, "\r" likewise, others as
// "\xNN"), so that outside text in a message cannot forge or split records.
std::string format_log_line(Level level, std::string_view target, std::string_view message);

// Where the standard-error copy of each line goes (default fd 2). A program that points fd 2
// elsewhere (for child processes) hands its private duplicate of the old stderr here.
void set_stderr_fd(int fd);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace tv::log

// Leveled calls: TV_INFO("tervane::mcp::server", "启动 {}", x). Arguments are formatted only when
// the level is enabled.
#define TV_LOG_AT(level, target, ...)                                              \
  do {                                                                             \
    if (::tv::log::enabled(level)) ::tv::log::write(level, target, fmt::format(__VA_ARGS__)); \
  } while (0)
#define TV_ERROR(target, ...) TV_LOG_AT(::tv::log::Level::Error, target, __VA_ARGS__)
#define TV_WARN(target, ...) TV_LOG_AT(::tv::log::Level::Warn, target, __VA_ARGS__)
#define TV_INFO(target, ...) TV_LOG_AT(::tv::log::Level::Info, target, __VA_ARGS__)
#define TV_DEBUG(target, ...) TV_LOG_AT(::tv::log::Level::Debug, target, __VA_ARGS__)
#define TV_TRACE(target, ...) TV_LOG_AT(::tv::log::Level::Trace, target, __VA_ARGS__)
