// The stdout guard. pendra's standard output carries one answer line and its standard error the
// few texts a caller reads; WebKit's helper processes and chatty libraries inherit fds 1 and 2.
// Before GTK starts, `install_stdio_guard` moves both streams to private close-on-exec
// descriptors, points fds 1 and 2 at /dev/null, and hands the logger the private stderr copy.
// Afterwards answers go through `write_answer` / `write_error_text`.
#pragma once

#include <string_view>

namespace tv::shell {

// Safe to call more than once; only the first call moves the streams.
void install_stdio_guard();
bool stdio_guard_installed();
// Writes the whole text to the original stdout / stderr (fds 1 / 2 when no guard is installed).
bool write_answer(std::string_view text);
bool write_error_text(std::string_view text);
int answer_fd();
int error_fd();

}  // namespace tv::shell
