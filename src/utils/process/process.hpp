// Child processes with captured output.
//
// `run` starts a program with posix_spawn (stdin /dev/null, stdout and stderr on two pipes read
// together with poll, so a child writing megabytes to both never deadlocks), waits for it and
// returns everything it printed with its exit status or the signal that ended it. Each child leads
// its own process group. Once the child has exited its pipes are drained only for a short grace
// period: a grandchild that inherited them must not hold the caller forever.
//
// Every running child is listed in a process-wide registry, so that a server shutting down can
// end them all with `terminate_all()`; files that must not outlive such a shutdown (popup request
// files) are registered with `CleanupFile`.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tv::process {

struct Command {
  // A path (contains '/') is run as it is; a bare name is looked up through PATH.
  std::string program;
  std::vector<std::string> args;  // without argv[0]
};

struct RunOptions {
  // The child's working folder; empty: the caller's.
  std::filesystem::path cwd;
  // Variables added to (or replacing those of) the caller's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // How long the pipes are still read after the child has exited.
  std::chrono::milliseconds drain_grace{250};
  // Called once the child runs, with its pid (which is also its process-group id).
  std::function<void(pid_t)> on_started;
};

struct Output {
  std::string out;
  std::string err;
  int exit_code = -1;   // valid when term_signal == 0
  int term_signal = 0;  // the signal that ended the child, 0 when it exited
  bool success() const { return term_signal == 0 && exit_code == 0; }
  // "exit status: N" or "signal: N (SIGTERM)", for messages.
  std::string status_text() const;
};

// Starts `command`, waits for it without a time limit and collects its output. Fails only when the
// child cannot be started (the system's error text) or when a shutdown is under way.
std::expected<Output, std::string> run(const Command& command, const RunOptions& options = {});

// Sends SIGTERM to the process group of every running child and refuses new ones, waits up to
// `grace` for them to be reaped, sends SIGKILL to what is left, then deletes every registered
// `CleanupFile`. Returns the number of children that were signalled.
std::size_t terminate_all(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
// Number of children currently running under `run`.
std::size_t live_children();

// Owns a file path: deletes the file when it goes out of scope, and lets `terminate_all` delete
// it when the process shuts down before that.
class CleanupFile {
 public:
  CleanupFile() = default;
  explicit CleanupFile(std::filesystem::path path);
  CleanupFile(CleanupFile&& other) noexcept;
  CleanupFile& operator=(CleanupFile&& other) noexcept;
  CleanupFile(const CleanupFile&) = delete;
  CleanupFile& operator=(const CleanupFile&) = delete;
  ~CleanupFile();

  const std::filesystem::path& path() const { return path_; }
  // Deletes the file now (errors ignored).
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace tv::process
