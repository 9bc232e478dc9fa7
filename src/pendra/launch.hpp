// The window application of pendra: the shell with its managed state (holding the launch mode),
// the command dispatch, the set-up and the application description.
#pragma once

#include <functional>

#include "pendra/commands/launch_mode.hpp"
#include "shell/shell.hpp"

namespace tv::app {

inline constexpr std::string_view kRunFailed = "running the application failed: {}";
inline constexpr std::string_view kThreadStartFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kThreadEnded = "threads should not terminate unexpectedly";
inline constexpr std::size_t kDescriptionStack = 8 * 1024 * 1024;

// The application description: identity, the window "main", its permissions and plugin settings.
shell::AppDescription generate_context();
// `generate_context` on a thread with an 8 MiB stack (stops the program when that fails).
shell::AppDescription generate_context_on_big_stack();

// Builds and runs the application for `mode`; `setup` runs once on the main thread after the
// window exists. Ends the process when the application exits.
[[noreturn]] void run_app(const LaunchMode& mode, std::function<void(shell::App&)> setup);

}  // namespace tv::app
