#include "utils/logger/logger.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "utils/fs/fs.hpp"
#include "utils/text/text.hpp"
#include "utils/time/time.hpp"

namespace tv::log {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSingleRequestFlag = "--mcp-request";
constexpr const char* kUnknownTarget = "unknown";

// Nothing is written before the logger is installed.
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
std::atomic<int> g_stderr_fd{STDERR_FILENO};

struct Output {
  std::mutex lock;
  int file_fd = -1;
  bool to_stderr = false;
};

Output& output() {
  static Output* out = new Output();  // never destroyed: threads may log during exit
  return *out;
}

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Writes the whole buffer; false on any failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A standard error whose reader has gone must not kill the process with SIGPIPE, whatever the
// program's disposition: block it for this thread and swallow the one this write raised.
void write_stderr(std::string_view data) {
  const int fd = g_stderr_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  const int saved_errno = errno;
  if (!write_all(fd, data) && errno == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// Rust-like "has a parent folder": every path but the empty one and a bare root. A plain
// file name lives in the current folder.
bool split_path(const std::string& log_file, stdfs::path& folder, std::string& name) {
  const stdfs::path p(log_file);
  if (log_file.empty() || !p.has_filename()) return false;
  folder = p.parent_path();
  name = p.filename().string();
  return true;
}

stdfs::path backup_path(const stdfs::path& folder, const std::string& name, std::uint32_t n) {
  return folder / fmt::format("{}.{}", name, n);
}

bool path_exists(const stdfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The log file is kept above the standard descriptors: with fd 2 closed at start it would
// otherwise become "stderr" and every line would be written to it twice.
int open_log_file(const std::string& log_file) {
  if (log_file.empty()) return -1;
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = high;
  }
  return fd;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"OFF", Level::Off},   {"ERROR", Level::Error}, {"WARN", Level::Warn},
      {"INFO", Level::Info}, {"DEBUG", Level::Debug}, {"TRACE", Level::Trace},
  };
  for (const auto& [name, level] : kNames) {
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

LoggerSettings settings_from_args(const std::vector<std::string>& args) {
  LoggerSettings settings;
  settings.single_request_mode = args.size() >= 3 && args[1] == kSingleRequestFlag;
  settings.log_file = resolve_log_file_path(env_text(kLogFileEnv));
  const Level fallback = settings.single_request_mode ? Level::Warn : Level::Info;
  const std::optional<std::string> level_text = env_text(kLogLevelEnv);
  settings.level = level_text ? parse_level(*level_text).value_or(fallback) : fallback;
  settings.rotation = LogRotation{};
  return settings;
}

void auto_init_logger(const std::vector<std::string>& args) { init_logger_once(settings_from_args(args)); }

void auto_init_logger(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  auto_init_logger(args);
}

std::optional<std::string> resolve_log_file_path(const std::optional<std::string>& given) {
  if (given) return given;
  auto config = tv::fs::config_dir();
  if (!config) return std::nullopt;
  return (*config / "tervane" / "log" / "ostrel.log").string();
}

void init_logger_once(const LoggerSettings& settings) {
  static std::once_flag once;
  std::call_once(once, [&settings] {
    Output& out = output();
    Level level = settings.level;
    int fd = -1;
    bool to_stderr = false;
    if (settings.log_file) {
      ensure_log_dir(*settings.log_file);
      rotate_log_files(*settings.log_file, settings.rotation);
      fd = open_log_file(*settings.log_file);
    }
    if (settings.single_request_mode) {
      // Standard output and standard error belong to the popup's answer here.
      if (fd < 0) level = Level::Off;
    } else {
      to_stderr = true;
    }
    {
      std::lock_guard<std::mutex> guard(out.lock);
      out.file_fd = fd;
      out.to_stderr = to_stderr;
    }
    g_max_level.store(static_cast<int>(level), std::memory_order_release);
  });
}

void ensure_log_dir(const std::string& log_file) {
  stdfs::path folder;
  std::string name;
  if (!split_path(log_file, folder, name) || folder.empty()) return;
  std::error_code ec;
  if (!stdfs::exists(folder, ec)) stdfs::create_directories(folder, ec);
}

void rotate_log_files(const std::string& log_file, const LogRotation& rotation) {
  stdfs::path folder;
  std::string name;
  if (!split_path(log_file, folder, name) || !text::is_valid_utf8(name)) return;

  struct stat st{};
  if (::stat(log_file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= rotation.max_file_bytes &&
      rotation.max_backups > 0) {
    ::unlink(backup_path(folder, name, rotation.max_backups).c_str());
    for (std::uint32_t n = rotation.max_backups; n >= 2; --n) {
      const stdfs::path older = backup_path(folder, name, n - 1);
      if (path_exists(older)) ::rename(older.c_str(), backup_path(folder, name, n).c_str());
    }
    ::rename(log_file.c_str(), backup_path(folder, name, 1).c_str());
  }

  const std::int64_t now = tv::time::unix_seconds(tv::time::now());
  if (now < 0) return;
  std::int64_t cutoff = now - static_cast<std::int64_t>(rotation.max_age_days) * 86'400;
  if (cutoff < 0) cutoff = 0;
  for (std::uint32_t n = 1; n <= rotation.max_backups; ++n) {
    const stdfs::path backup = backup_path(folder, name, n);
    struct stat bst{};
    if (::stat(backup.c_str(), &bst) != 0) continue;
    if (static_cast<std::int64_t>(bst.st_mtim.tv_sec) < cutoff) ::unlink(backup.c_str());
  }
}

namespace {

// Control characters but the tab are written escaped.
bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b != '\t' && (b < 0x20 || b == 0x7f);
}

std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (!is_control(c)) out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace

std::string format_log_line(Level level, std::string_view target, std::string_view message) {
  // Messages carry outside text (file names, queries): a record stays one line whatever it holds.
  // Most hold no control character and go into the line as they are.
  const std::string escaped =
      std::any_of(message.begin(), message.end(), is_control) ? escape_controls(message) : std::string();
  return fmt::format("{} [{}] [{}] {}\n", tv::time::local_timestamp_millis(tv::time::now()), level_name(level),
                     target.empty() ? std::string_view(kUnknownTarget) : target,
                     escaped.empty() ? message : std::string_view(escaped));
}

void set_stderr_fd(int fd) { g_stderr_fd.store(fd, std::memory_order_relaxed); }

bool enabled(Level level) {
  return level != Level::Off &&
         static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Laid out before taking the lock, written whole under it.
  const std::string line = format_log_line(level, target, message);
  Output& out = output();
  std::lock_guard<std::mutex> guard(out.lock);
  if (out.file_fd >= 0) {
    // The copy on standard error follows only a line that reached the file.
    if (write_all(out.file_fd, line) && out.to_stderr) write_stderr(line);
  } else if (out.to_stderr) {
    write_stderr(line);
  }
}

}  // namespace tv::log
