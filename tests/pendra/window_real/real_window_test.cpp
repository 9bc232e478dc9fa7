// pendra's real main window under Xvfb with a window manager (openbox): the stored settings reach
// the window at start — keep-above, size and size limits.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a missing result file shows
// up later as a failed search.
std::string read_text(const stdfs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name goes into the shell command unquoted, so pass plain program names.
bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(RealWindow, StoredKeepAboveAndFixedSizeAreApplied) {
  for (const char* p : {"xvfb-run", "openbox", "xprop", "xwininfo"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  const char* src = std::getenv("TV_SOURCE_DIR");
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_TRUE(src && bin);
  // The process id keeps test processes that run at the same time apart; clearing the folder first
  // drops leftovers from an earlier process with the same id.
  const stdfs::path dir = stdfs::temp_directory_path() / ("tv-real-window-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "home/.config/tervane");
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the fork.
  std::ofstream(dir / "home/.config/tervane/config.json")
      << R"({"ui_config":{"always_on_top":true,"window_config":{"auto_resize":false,"fixed":true,)"
      << R"("fixed_width":700,"fixed_height":500,"min_width":700,"min_height":500,"max_width":700,"max_height":500}}})";

  // Parent and child both call setpgid, so the group exists whichever runs first; the kill of
  // -child below depends on it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::setenv("MCP_LOG_FILE", (dir / "pendra.log").c_str(), 1);
    // The page checks for updates at start: the feed and the location service are a closed port.
    ::setenv("TERVANE_RELEASE_FEED_BASE", "http://127.0.0.1:1", 1);
    ::setenv("TERVANE_GEO_BASE_URL", "http://127.0.0.1:1", 1);
    ::unsetenv("DISPLAY");
    const std::string script = std::string(src) + "/tests/pendra/window_real/run-window.sh";
    // timeout sends TERM after 60 seconds and KILL 5 seconds later, which keeps waitpid from
    // blocking for good on a hung window.
    const std::string pendra = std::string(bin) + "/pendra";
    ::execlp("timeout", "timeout", "-k", "5", "60", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh",
             script.c_str(), pendra.c_str(), dir.c_str(), "700", "500", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // This must come before the kill: with a failed fork, child is -1 and -child would name process
  // 1.
  ASSERT_GT(child, 0);
  ::setpgid(child, child);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::kill(-child, SIGKILL);  // whatever of the group is left

  const std::string props = read_text(dir / "props");
  const std::string geometry = read_text(dir / "geometry");
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props << read_text(dir / "pendra.log");
  // The newline is part of the match, so a width of 7000 does not pass for 700.
  EXPECT_NE(geometry.find("Width: 700\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 500\n"), std::string::npos) << geometry;
  EXPECT_NE(props.find("minimum size: 700 by 500"), std::string::npos) << props;
  EXPECT_NE(props.find("maximum size: 700 by 500"), std::string::npos) << props;
  stdfs::remove_all(dir);
}

}  // namespace
