/*
 * Tests the logger from single formatted lines up to two processes writing to one file.
 * Formatting, level parsing, settings and rotation run inside the test process, while anything
 * that installs the logger runs in a forked child whose output and exit code are examined
 * afterwards. The fixture gives each test a fresh folder and points the environment variables at
 * it, and children inherit whatever a test sets before the fork. Expected log contents are
 * compared through messages(), which also exposes malformed lines.
 */
#include "utils/logger/logger.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tv::log {
namespace {

namespace stdfs = std::filesystem;

// 200 * 1024 * 1024 bytes. The settings test checks that the default rotation limit equals this
// number.
constexpr std::uint64_t kRotateAt = 209'715'200;

// Every line the logger writes, with the level and target it must carry.
bool is_log_line(const std::string& line) {
  static const char* kPattern =
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(ERROR|WARN|INFO|DEBUG|TRACE)\] \[[^\]]+\] .*\n$)";
  int err = 0;
  PCRE2_SIZE offset = 0;
  // Compiled on the first call and kept for the life of the process. With PCRE2_UTF, a line that
  // is not valid UTF-8 gives a negative result and so counts as no log line.
  static pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                                        PCRE2_UTF | PCRE2_DOTALL, &err, &offset, nullptr);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  // On success pcre2_match returns one more than the highest group that matched, which is 2 for
  // this pattern. No match and errors are negative.
  return rc > 0;
}

// Keeps the newline on each piece, so "a\nb" gives "a\n" and "b". A last line that was cut short
// therefore lacks its newline and fails is_log_line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// A file that does not exist reads as an empty string, so comparing contents also catches a log
// that was never created.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const stdfs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Sets both access and modification time back by the given number of seconds, so that age rules
// can be tested without waiting. A failed assertion here ends only this helper, not the test that
// called it.
void age(const stdfs::path& p, std::int64_t seconds_ago) {
  const std::time_t t = std::time(nullptr) - seconds_ago;
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Each test gets its own folder and its own home, so parallel runs never meet.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken once: later tests see TMPDIR pointing at an earlier test's removed folder.
    static const stdfs::path base = stdfs::temp_directory_path();
    std::string tmpl = (base / "tv-logger-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the finished
    // name is then read back from tmpl.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    // Values from the shell that started the tests must not leak into the settings under test.
    unsetenv(kLogFileEnv);
    unsetenv(kLogLevelEnv);
  }
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not turn a passed test into a
    // failed one.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  struct Child {
    int exit_code = -1;
    std::string out;
    std::string err;
  };

  // The logger installs once per process, so every installation runs in a child of its own,
  // with stdout and stderr caught in files.
  Child run_child(const std::function<void()>& body) {
    const stdfs::path out = dir_ / "child.out";
    const stdfs::path err = dir_ / "child.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::close(o);
      ::close(e);
      // A body may end the process itself with its own code. Otherwise _exit leaves with 0 and
      // skips the exit handlers and stream buffers inherited from the test process.
      body();
      ::_exit(0);
    }
    Child c;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, as shells do: SIGPIPE, 13,
    // becomes 141.
    c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    c.out = slurp(out);
    c.err = slurp(err);
    return c;
  }

  stdfs::path dir_;
};

// Writes one line of every level.
void log_each_level() {
  TV_ERROR("tervane::test", "e {}", 1);
  TV_WARN("tervane::test", "w {}", 2);
  TV_INFO("tervane::test", "i {}", 3);
  TV_DEBUG("tervane::test", "d {}", 4);
  TV_TRACE("tervane::test", "t {}", 5);
}

// Reduces log text to its bare messages, so that tests can compare them without time stamps.
// Malformed lines stay in the result with a prefix, which makes the comparison fail and shows the
// text.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(text)) {
    if (!is_log_line(line)) {
      out.push_back("BAD LINE: " + line);
      continue;
    }
    // Takes what follows the last "] " and drops the newline: in "X] one\n" pos is 1 and the size
    // 7, so 3 characters are kept from index 3. A message that itself contains "] " would be cut,
    // so tests using this helper must avoid it.
    const std::size_t pos = line.rfind("] ");
    out.push_back(line.substr(pos + 2, line.size() - pos - 3));
  }
  return out;
}

using Msgs = std::vector<std::string>;

TEST(LogLine, LayoutAndFields) {
  // With the local zone set to UTC, the date in the line can be compared with what gmtime_r gives
  // below.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string line = format_log_line(Level::Info, "Tervane", "启动 MCP 服务器");
  EXPECT_TRUE(is_log_line(line)) << line;
  // The stamp takes 23 characters: 10 for the date, a space, 8 for the time, a dot and 3 for the
  // milliseconds.
  EXPECT_EQ(line.substr(23), " [INFO] [Tervane] 启动 MCP 服务器\n");
  // The stamp is the local time of now, to the millisecond.
  char expect_date[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(expect_date, sizeof expect_date, "%Y-%m-%d", &tm);
  EXPECT_EQ(line.substr(0, 10), expect_date);

  // An empty target is written as "unknown", while an empty message leaves just the space after
  // the brackets.
  EXPECT_EQ(format_log_line(Level::Error, "", "x").substr(23), " [ERROR] [unknown] x\n");
  EXPECT_EQ(format_log_line(Level::Warn, "a::b", "").substr(23), " [WARN] [a::b] \n");
  EXPECT_EQ(format_log_line(Level::Debug, "m", "🔧 多行\n第二行").substr(23), " [DEBUG] [m] 🔧 多行\\n第二行\n");
  EXPECT_EQ(format_log_line(Level::Trace, "m", "t").substr(23), " [TRACE] [m] t\n");
}

// A message with outside text (a file named "new\nline.rs") must not split its record or forge
// another one that a reader of the log would take for real.
TEST(LogLine, ControlCharactersAreWrittenEscaped) {
  // The message is a std::string because one case contains a NUL byte, and its length of 16 is
  // given explicitly since a plain literal would end at that byte. Newline and carriage return get
  // short escapes and other control characters a hex form, while tab and backslash pass through
  // unchanged.
  struct Case {
    std::string message;
    const char* written;
  } cases[] = {
      {"索引文件: path=new\nline.rs, content_length=2", "索引文件: path=new\\nline.rs, content_length=2"},
      {"a\n2025-01-01 00:00:00.000 [INFO] [x] forged", "a\\n2025-01-01 00:00:00.000 [INFO] [x] forged"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {std::string("nul\0esc\x1b[31mdel\x7f", 16), "nul\\x00esc\\x1b[31mdel\\x7f"},
      {"tab\tstays, 中文 and \\ stay", "tab\tstays, 中文 and \\ stay"},
  };
  for (const auto& c : cases) {
    const std::string line = format_log_line(Level::Info, "m", c.message);
    EXPECT_EQ(line.substr(23), std::string(" [INFO] [m] ") + c.written + "\n") << c.written;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.written;
  }
}

TEST(LogLevel, ParsesOneLevelNameInAnyAsciiCase) {
  // The whole text must be one level name: surrounding spaces, filter expressions and longer
  // spellings such as "warning" give no level at all.
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"OFF", Level::Off},     {"error", Level::Error}, {"Warn", Level::Warn},   {"info", Level::Info},
      {"DEBUG", Level::Debug}, {"tRaCe", Level::Trace}, {"", std::nullopt},      {" debug", std::nullopt},
      {"debug ", std::nullopt}, {"tervane=debug", std::nullopt}, {"warning", std::nullopt},
      {"ınfo", std::nullopt},  // dotless i: only ASCII case folding counts
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_level(text), expected);
  }
}

TEST_F(LoggerTest, SettingsFollowModeAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* level_env;  // nullptr: unset
    bool single;
    Level level;
  };
  // Single request mode needs the exact flag as the first argument after the program name,
  // followed by at least one more. It lowers the default level from Info to Warn. A valid level
  // variable overrides either default, and an unusable one leaves the mode's default in place. The
  // "\xff" literal is split because the hex escape would otherwise swallow the letters "deb".
  const Case cases[] = {
      {{"pendra", "--mcp-request", "/tmp/req.json"}, nullptr, true, Level::Warn},
      {{"pendra", "--mcp-request", "/tmp/req.json", "extra"}, nullptr, true, Level::Warn},
      {{"pendra", "--mcp-request"}, nullptr, false, Level::Info},
      {{"pendra", "--MCP-REQUEST", "/tmp/req.json"}, nullptr, false, Level::Info},
      {{"pendra", "x", "--mcp-request"}, nullptr, false, Level::Info},
      {{"pendra", "--cli", "q"}, nullptr, false, Level::Info},
      {{"pendra", "--icon-search"}, nullptr, false, Level::Info},
      {{"Tervane"}, nullptr, false, Level::Info},
      {{}, nullptr, false, Level::Info},
      {{"Tervane"}, "DEBUG", false, Level::Debug},
      {{"pendra", "--mcp-request", "f"}, "DEBUG", true, Level::Debug},
      {{"Tervane"}, "off", false, Level::Off},
      {{"Tervane"}, "tervane=debug", false, Level::Info},
      {{"pendra", "--mcp-request", "f"}, "tervane::mcp=trace", true, Level::Warn},
      {{"Tervane"}, "", false, Level::Info},
      {{"Tervane"}, "\xff" "debug", false, Level::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.args.size() > 1 ? c.args[1] : "") << " / "
                                      << (c.level_env ? c.level_env : "(unset)"));
    if (c.level_env) {
      setenv(kLogLevelEnv, c.level_env, 1);
    } else {
      unsetenv(kLogLevelEnv);
    }
    const LoggerSettings s = settings_from_args(c.args);
    EXPECT_EQ(s.single_request_mode, c.single);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.rotation.max_file_bytes, kRotateAt);
    EXPECT_EQ(s.rotation.max_age_days, 7u);
    EXPECT_EQ(s.rotation.max_backups, 5u);
  }
}

TEST_F(LoggerTest, LogFileComesFromEnvironmentOrConfigFolder) {
  // XDG_CONFIG_HOME points at the config folder here. Once it is unset, the last check expects the
  // path under HOME's .config instead.
  const std::string fallback = (dir_ / "config" / "tervane" / "log" / "ostrel.log").string();
  EXPECT_EQ(settings_from_args({"Tervane"}).log_file, fallback);
  EXPECT_EQ(resolve_log_file_path(std::nullopt), fallback);
  EXPECT_EQ(resolve_log_file_path(std::string("/x/y.log")), "/x/y.log");

  setenv(kLogFileEnv, "/var/tmp/mine.log", 1);
  EXPECT_EQ(settings_from_args({"Tervane"}).log_file, "/var/tmp/mine.log");
  // Set but empty still counts as given.
  setenv(kLogFileEnv, "", 1);
  EXPECT_EQ(settings_from_args({"Tervane"}).log_file, "");
  // Not valid UTF-8: as if unset.
  setenv(kLogFileEnv, "/tmp/\xff.log", 1);
  EXPECT_EQ(settings_from_args({"Tervane"}).log_file, fallback);

  unsetenv(kLogFileEnv);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(resolve_log_file_path(std::nullopt), (dir_ / ".config" / "tervane" / "log" / "ostrel.log").string());
}

TEST_F(LoggerTest, RotatesAtExactlyTheSizeLimitAndShiftsBackups) {
  const stdfs::path log = dir_ / "ostrel.log";
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kRotateAt)), 0);  // sparse: no real 200 MB write
    ::close(fd);
  }
  // Six backups are laid out although only five are managed, which shows both what falls off the
  // end and what is left alone.
  for (int n = 1; n <= 6; ++n) put(dir_ / ("ostrel.log." + std::to_string(n)), "backup " + std::to_string(n));

  rotate_log_files(log.string(), LogRotation{});

  // Each backup moves up by one and the full log becomes .1. The old "backup 5" is overwritten by
  // "backup 4", while .6 lies beyond max_backups and keeps its content.
  EXPECT_FALSE(stdfs::exists(log));
  EXPECT_EQ(stdfs::file_size(dir_ / "ostrel.log.1"), kRotateAt);
  EXPECT_EQ(slurp(dir_ / "ostrel.log.2"), "backup 1");
  EXPECT_EQ(slurp(dir_ / "ostrel.log.3"), "backup 2");
  EXPECT_EQ(slurp(dir_ / "ostrel.log.4"), "backup 3");
  EXPECT_EQ(slurp(dir_ / "ostrel.log.5"), "backup 4");
  EXPECT_EQ(slurp(dir_ / "ostrel.log.6"), "backup 6");
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.7"));
}

TEST_F(LoggerTest, LeavesAFileJustBelowTheLimitAndFillsGapsInBackups) {
  const stdfs::path log = dir_ / "ostrel.log";
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    // One byte below the limit must not rotate, which together with the previous test fixes the
    // comparison as "at least".
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kRotateAt - 1)), 0);
    ::close(fd);
  }
  rotate_log_files(log.string(), LogRotation{});
  EXPECT_EQ(stdfs::file_size(log), kRotateAt - 1);
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.1"));

  // With only .2 present, rotation moves it to .3 and leaves no stale .2 behind.
  ASSERT_EQ(::truncate(log.c_str(), static_cast<off_t>(kRotateAt)), 0);
  put(dir_ / "ostrel.log.2", "two");
  rotate_log_files(log.string(), LogRotation{});
  EXPECT_TRUE(stdfs::exists(dir_ / "ostrel.log.1"));
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.2"));
  EXPECT_EQ(slurp(dir_ / "ostrel.log.3"), "two");
}

TEST_F(LoggerTest, DeletesOldBackupsOnlyAmongOneToFive) {
  const stdfs::path log = dir_ / "ostrel.log";
  // The log is far below the size limit, so nothing shifts and every backup keeps the number and
  // age it is given here.
  put(log, "small");
  constexpr std::int64_t kDay = 86'400;
  for (int n = 1; n <= 6; ++n) put(dir_ / ("ostrel.log." + std::to_string(n)), "b");
  age(dir_ / "ostrel.log.1", 0);
  age(dir_ / "ostrel.log.2", 6 * kDay);
  age(dir_ / "ostrel.log.3", 8 * kDay);
  // The two minutes of margin keep the file inside the limit even when the test runs slowly.
  age(dir_ / "ostrel.log.4", 7 * kDay - 120);  // just inside the seven days
  age(dir_ / "ostrel.log.5", 30 * kDay);
  age(dir_ / "ostrel.log.6", 30 * kDay);
  // Neither a backup of another log nor the live log itself, aged 30 days below, may fall to the
  // clean-up.
  put(dir_ / "other.log.3", "x");
  age(dir_ / "other.log.3", 30 * kDay);
  age(log, 30 * kDay);

  rotate_log_files(log.string(), LogRotation{});

  EXPECT_EQ(slurp(log), "small");
  EXPECT_TRUE(stdfs::exists(dir_ / "ostrel.log.1"));
  EXPECT_TRUE(stdfs::exists(dir_ / "ostrel.log.2"));
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.3"));
  EXPECT_TRUE(stdfs::exists(dir_ / "ostrel.log.4"));
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.5"));
  EXPECT_TRUE(stdfs::exists(dir_ / "ostrel.log.6"));
  EXPECT_TRUE(stdfs::exists(dir_ / "other.log.3"));
}

TEST_F(LoggerTest, CleanUpRunsAfterRotationOnShiftedBackups) {
  const stdfs::path log = dir_ / "ostrel.log";
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kRotateAt)), 0);
    ::close(fd);
  }
  // Just written, so it is still young enough to survive after moving to .2.
  put(dir_ / "ostrel.log.1", "recent");
  put(dir_ / "ostrel.log.2", "old");
  age(dir_ / "ostrel.log.2", 9 * 86'400);
  rotate_log_files(log.string(), LogRotation{});
  EXPECT_EQ(slurp(dir_ / "ostrel.log.2"), "recent");
  // The old .2 moved to .3 and is then removed for its age.
  EXPECT_FALSE(stdfs::exists(dir_ / "ostrel.log.3"));
}

TEST_F(LoggerTest, RotationAndFolderSetUpTolerateOddPaths) {
  // A missing file, an empty path and a directory are passed in turn; rotation has to return from
  // each without throwing.
  rotate_log_files((dir_ / "missing.log").string(), LogRotation{});
  rotate_log_files("", LogRotation{});
  rotate_log_files("/", LogRotation{});
  ensure_log_dir("");
  // A bare file name has no parent folder, so there is nothing to create.
  ensure_log_dir("plain.log");
  ensure_log_dir((dir_ / "a" / "b" / "c" / "x.log").string());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "b" / "c"));
  // Only the parent folders are made. Creating the log file is left to the logger.
  EXPECT_FALSE(stdfs::exists(dir_ / "a" / "b" / "c" / "x.log"));
  // A parent that is a regular file cannot be created; nothing throws.
  put(dir_ / "file", "x");
  ensure_log_dir((dir_ / "file" / "sub" / "x.log").string());
  EXPECT_TRUE(stdfs::is_regular_file(dir_ / "file"));
}

TEST_F(LoggerTest, NormalModeWritesFileAndStderrInNewFolder) {
  const stdfs::path log = dir_ / "new" / "deeper" / "ostrel.log";
  setenv(kLogFileEnv, log.c_str(), 1);
  const Child c = run_child([] {
    auto_init_logger({"Tervane"});
    log_each_level();
  });
  ASSERT_EQ(c.exit_code, 0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"e 1", "w 2", "i 3"}));
  // The stderr copy must equal the file byte for byte, time stamps included, so a line cannot be
  // formatted separately for each destination.
  EXPECT_EQ(slurp(log), c.err);
  EXPECT_EQ(c.out, "");
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, DefaultFileUnderConfigFolderAndAppendsAcrossStarts) {
  const stdfs::path log = dir_ / "config" / "tervane" / "log" / "ostrel.log";
  // Each pass is a new process with a new installation, so "run 0" survives only if the second
  // start appends instead of truncating.
  for (int run = 0; run < 2; ++run) {
    const Child c = run_child([run] {
      auto_init_logger({"Tervane"});
      TV_INFO("Tervane", "run {}", run);
    });
    ASSERT_EQ(c.exit_code, 0);
  }
  EXPECT_EQ(messages(slurp(log)), (Msgs{"run 0", "run 1"}));
}

TEST_F(LoggerTest, LevelVariableDebugInCapitalsAndFilterExpressions) {
  const stdfs::path log = dir_ / "ostrel.log";
  setenv(kLogFileEnv, log.c_str(), 1);
  setenv(kLogLevelEnv, "DEBUG", 1);
  ASSERT_EQ(run_child([] {
              auto_init_logger({"Tervane"});
              log_each_level();
            }).exit_code,
            0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"e 1", "w 2", "i 3", "d 4"}));

  // Removed between runs because the logger appends, and the previous lines would otherwise mix
  // with the new ones.
  stdfs::remove(log);
  setenv(kLogLevelEnv, "tervane=debug", 1);
  ASSERT_EQ(run_child([] {
              auto_init_logger({"Tervane"});
              log_each_level();
            }).exit_code,
            0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"e 1", "w 2", "i 3"}));

  stdfs::remove(log);
  // The level variable still holds the filter expression from the previous run. It is ignored here
  // too, so the Warn default of single request mode applies.
  ASSERT_EQ(run_child([] {
              auto_init_logger({"pendra", "--mcp-request", "/tmp/r.json"});
              log_each_level();
            }).exit_code,
            0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"e 1", "w 2"}));
}

TEST_F(LoggerTest, SingleRequestModeWritesTheFileOnly) {
  const stdfs::path log = dir_ / "ostrel.log";
  setenv(kLogFileEnv, log.c_str(), 1);
  const Child c = run_child([] {
    auto_init_logger({"pendra", "--mcp-request", "/tmp/r.json"});
    log_each_level();
  });
  ASSERT_EQ(c.exit_code, 0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"e 1", "w 2"}));
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
}

TEST_F(LoggerTest, UnwritablePathSilencesSingleRequestAndLeavesStderrInNormalMode) {
  put(dir_ / "blocker", "a regular file where a folder should be");
  const stdfs::path log = dir_ / "blocker" / "log" / "ostrel.log";
  // Two ways to have no usable file: a path that runs through a regular file, so its folder cannot
  // be made, and an empty path.
  for (const char* path : {log.c_str(), ""}) {
    SCOPED_TRACE(path);
    setenv(kLogFileEnv, path, 1);
    const Child single = run_child([] {
      auto_init_logger({"pendra", "--mcp-request", "/tmp/r.json"});
      log_each_level();
      // Exit code 3 would mean that error logging still counts as enabled. With no place left to
      // write, even that level must be off.
      std::_Exit(enabled(Level::Error) ? 3 : 0);
    });
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_EQ(single.out, "");
    EXPECT_EQ(single.err, "");

    const Child normal = run_child([] {
      auto_init_logger({"Tervane"});
      log_each_level();
    });
    EXPECT_EQ(normal.exit_code, 0);
    EXPECT_EQ(normal.out, "");
    EXPECT_EQ(messages(normal.err), (Msgs{"e 1", "w 2", "i 3"}));
  }
  EXPECT_TRUE(stdfs::is_regular_file(dir_ / "blocker"));
}

TEST_F(LoggerTest, NoConfigFolderMeansStderrOnlyOrNothing) {
  unsetenv("XDG_CONFIG_HOME");
  LoggerSettings normal;
  normal.log_file = std::nullopt;
  // The settings are built by hand and passed to init_logger_once, so the environment plays no
  // part in choosing the file.
  const Child n = run_child([normal] {
    init_logger_once(normal);
    TV_INFO("m", "only here");
  });
  EXPECT_EQ(messages(n.err), (Msgs{"only here"}));

  LoggerSettings single = normal;
  // Single request mode never falls back to stderr, so without a file the error line goes nowhere.
  single.single_request_mode = true;
  const Child s = run_child([single] {
    init_logger_once(single);
    TV_ERROR("m", "nowhere");
  });
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.out, "");
}

TEST_F(LoggerTest, StderrCopyOnlyAfterTheFileWriteSucceeded) {
  // /dev/full opens fine but every write fails with ENOSPC.
  setenv(kLogFileEnv, "/dev/full", 1);
  const Child c = run_child([] {
    auto_init_logger({"Tervane"});
    TV_ERROR("m", "lost");
  });
  EXPECT_EQ(c.exit_code, 0);
  // The line never reached the file, so it must not show up on stderr either, and the failed write
  // must not end the process.
  EXPECT_EQ(c.err, "");
}

TEST_F(LoggerTest, SecondInstallationIsIgnored) {
  const stdfs::path first = dir_ / "first.log";
  const stdfs::path second = dir_ / "second.log";
  // The two installations differ in file, level and mode, so any setting taken over from the
  // second would show: a second.log, lines below Warn or output on stderr.
  const Child c = run_child([&] {
    LoggerSettings a;
    a.log_file = first.string();
    a.level = Level::Warn;
    a.single_request_mode = true;
    init_logger_once(a);
    LoggerSettings b;
    b.log_file = second.string();
    b.level = Level::Trace;
    init_logger_once(b);
    log_each_level();
  });
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(messages(slurp(first)), (Msgs{"e 1", "w 2"}));
  EXPECT_FALSE(stdfs::exists(second));
  EXPECT_EQ(c.err, "");
}

TEST_F(LoggerTest, NothingIsWrittenBeforeInstallation) {
  const Child c = run_child([] {
    log_each_level();
    // Before installation even Error must count as disabled; code 3 reports that it does not.
    std::_Exit(enabled(Level::Error) ? 3 : 0);
  });
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.err, "");
}

TEST_F(LoggerTest, StartUpRotatesBeforeOpening) {
  const stdfs::path log = dir_ / "ostrel.log";
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kRotateAt)), 0);
    ::close(fd);
  }
  setenv(kLogFileEnv, log.c_str(), 1);
  ASSERT_EQ(run_child([] {
              auto_init_logger({"Tervane"});
              TV_INFO("Tervane", "fresh");
            }).exit_code,
            0);
  // Rotation has to come before opening. A descriptor opened first would follow the renamed file,
  // and "fresh" would land in .1 and make it larger than the limit.
  EXPECT_EQ(stdfs::file_size(dir_ / "ostrel.log.1"), kRotateAt);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"fresh"}));
}

TEST_F(LoggerTest, ClosedOrBrokenStderrNeitherCrashesNorBlocks) {
  const stdfs::path log = dir_ / "ostrel.log";
  setenv(kLogFileEnv, log.c_str(), 1);
  // fd 2 closed before start: the log file must not take its place and be written twice.
  const Child closed = run_child([] {
    ::close(2);
    // A newly opened file takes the lowest free descriptor, which may now be 2. If the log file
    // stayed there, the stderr copy would go into it as well and each message would appear twice.
    auto_init_logger({"Tervane"});
    TV_INFO("m", "one");
    TV_INFO("m", "two");
  });
  EXPECT_EQ(closed.exit_code, 0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"one", "two"}));

  stdfs::remove(log);
  // A pipe whose reader is gone, with SIGPIPE at its default action.
  const Child broken = run_child([] {
    // At its default action SIGPIPE would kill the child on the first write to the broken pipe,
    // and run_child would report 141.
    signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (::pipe(fds) != 0) std::_Exit(4);
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    auto_init_logger({"Tervane"});
    TV_INFO("m", "three");
    TV_INFO("m", "four");
    // A SIGPIPE raised by the program itself is still delivered once unblocked.
    sigset_t pending;
    sigpending(&pending);
    // Code 4 means the pipe could not be made, and 5 that the logger left a SIGPIPE pending behind
    // it. Only 0 shows that it cleaned up after its own failed writes.
    std::_Exit(sigismember(&pending, SIGPIPE) ? 5 : 0);
  });
  EXPECT_EQ(broken.exit_code, 0);
  EXPECT_EQ(messages(slurp(log)), (Msgs{"three", "four"}));
}

TEST_F(LoggerTest, StderrCopyCanBeRedirected) {
  const stdfs::path side = dir_ / "side.err";
  const Child c = run_child([&] {
    const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Set before installation, so that the copy goes to this file from the first line on and the
    // real stderr stays empty.
    set_stderr_fd(fd);
    LoggerSettings s;
    init_logger_once(s);
    TV_INFO("m", "aside");
  });
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(messages(slurp(side)), (Msgs{"aside"}));
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  const stdfs::path log = dir_ / "ostrel.log";
  setenv(kLogFileEnv, log.c_str(), 1);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // A long payload makes a torn or mixed line easy to spot, because the check below looks for it
  // unbroken up to the newline.
  const std::string payload(300, 'x');
  auto body = [&] {
    auto_init_logger({"Tervane"});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while the thread runs. The payload can be shared
      // by reference, as the threads are joined before body returns.
      threads.emplace_back([t, &payload] {
        for (int i = 0; i < kLines; ++i) TV_INFO("tervane::test", "{}-{} {}", t, i, payload);
      });
    }
    for (auto& th : threads) th.join();
  };
  // Two processes at once, like both programs appending to one file.
  const pid_t other = ::fork();
  if (other == 0) {
    // This process's stderr copies are thrown away, so that c.err below holds the lines of the
    // other process alone.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    body();
    ::_exit(0);
  }
  const Child c = run_child(body);
  int status = 0;
  ::waitpid(other, &status, 0);
  ASSERT_EQ(c.exit_code, 0);

  const std::vector<std::string> lines = split_lines(slurp(log));
  // 2 processes * 8 threads * 400 lines make 6400 lines in the shared file, while the captured
  // stderr of one process holds 3200.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kLines));
  std::size_t good = 0;
  for (const auto& line : lines) good += is_log_line(line) && line.find(" " + payload + "\n") != std::string::npos;
  EXPECT_EQ(good, lines.size());
  EXPECT_EQ(split_lines(c.err).size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace tv::log
