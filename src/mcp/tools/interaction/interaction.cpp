/*
 * Carries one question to the desktop program and brings the user's answer back. The request goes
 * out as a JSON file whose path is passed on the command line, and the answer returns on the
 * program's standard output. `handle_narv` drives it: it builds the request under a fresh id,
 * `run_popup_round_trip` writes the file, finds and runs the program and cleans up, and the text
 * then goes to `render_popup_answer`. Failures travel up as plain text and become a ToolError only
 * in `handle_narv`.
 */
#include "mcp/tools/interaction/interaction.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mcp/tools/interaction/response/response.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {
namespace {


// Follows the `/proc/self/exe` link to the running binary. A failed read gives an empty path,
// which makes `locate_desktop_program_in` go straight to the PATH lookup.
std::filesystem::path own_executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}


}  // namespace

std::expected<std::string, std::string> locate_desktop_program_in(const std::filesystem::path& exe_dir) {
  if (!exe_dir.empty()) {
    auto beside = exe_dir / kDesktopProgram;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return text::path_text(beside);
  }
  // Starting the program is the test itself: it must both be found and exit with success. This
  // costs an extra process on calls where no file lies beside the executable.
  auto probe = process::run({std::string(kDesktopProgram), {"--version"}});
  if (probe && probe->success()) return std::string(kDesktopProgram);
  return std::unexpected(std::string(kNotFoundMessage));
}

std::expected<std::string, std::string> locate_desktop_program() {
  return locate_desktop_program_in(own_executable_dir());
}

std::filesystem::path request_file_path(std::string_view id) {
  return fs::temp_dir() / fmt::format("mcp_request_{}.json", id);
}

std::expected<process::CleanupFile, std::string> write_request_file(const PopupRequest& request) {
  auto path = request_file_path(request.id);
  const std::string text = request_file_text(request);
  // O_CLOEXEC keeps this descriptor from leaking into programs started while it is open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Ownership starts only after the open succeeded. Taken earlier, it would delete a file that
  // another process had created under the same name.
  process::CleanupFile owner(path);
  std::size_t done = 0;
  // `write` may accept only part of the text, so the loop goes on from `done` until all bytes are
  // out; a call interrupted by a signal is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before `close`, which may overwrite errno. A return of 0 sets no errno, so EIO is
      // reported for it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));  // the owner deletes the partial file
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the program must not be started
  // before this has succeeded.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return owner;
}

std::string decoded_trimmed(std::string bytes) {
  std::string text = text::utf8_lossy(std::move(bytes));
  auto t = text::trim_unicode_space(text);
  // Trimmed in place: the answer may be tens of megabytes.
  std::size_t start = static_cast<std::size_t>(t.data() - text.data()), length = t.size();
  // `t` points into `text`, so both offsets are taken before anything is erased. The tail goes
  // first, while `start` still fits: for "  ok\n" start is 2 and length 2, erasing from 4 leaves "
  // ok", and dropping 2 leaves "ok".
  text.erase(start + length);
  text.erase(0, start);
  return text;
}

std::expected<std::string, std::string> run_popup_round_trip(const PopupRequest& request) {
  auto file = write_request_file(request);
  if (!file) return std::unexpected(file.error());
  auto program = locate_desktop_program();
  if (!program) return std::unexpected(program.error());  // the file's owner deletes it
  auto output = process::run({*program, {"--mcp-request", text::path_text(file->path())}});
  // Deleted as soon as the program has ended, before the result is looked at, so failed runs leave
  // no request behind either.
  file->remove();
  if (!output) return std::unexpected(output.error());
  if (!output->success()) {
    std::string err = text::utf8_lossy(std::move(output->err));
    return std::unexpected(fmt::format(fmt::runtime(kUiProcessFailed), err));
  }
  std::string answer = decoded_trimmed(std::move(output->out));
  if (answer.empty()) answer = std::string(kUserCancelled);
  return answer;
}

PopupRequest make_popup_request(const NarvRequest& request, std::string id) {
  PopupRequest p;
  p.id = std::move(id);
  p.message = request.message;
  // An empty list is not copied, so the popup's field keeps its default.
  if (!request.predefined_options.empty()) p.predefined_options = request.predefined_options;
  p.is_markdown = request.is_markdown;
  p.project_root_path = request.project_root_path;
  p.uiux_intent = request.uiux_intent;
  p.uiux_context_policy = request.uiux_context_policy;
  p.uiux_reason = request.uiux_reason;
  return p;
}

std::expected<CallToolResult, ToolError> handle_narv(const NarvRequest& request) {
  // The level is checked first so that the line is not formatted when it would be dropped.
  if (log::enabled(log::Level::Info)) {
    if (auto line = uiux_signal_line(request.uiux_intent, request.uiux_context_policy, request.uiux_reason))
      log::write(log::Level::Info, "tervane::mcp::tools::interaction::mcp", *line);
  }
  auto answer = run_popup_round_trip(make_popup_request(request, crypto::uuid_v4()));
  if (!answer) return std::unexpected(ToolError::failed(std::move(answer.error())));
  return render_popup_answer(std::move(*answer));
}

std::optional<std::string> uiux_signal_line(const std::optional<std::string>& intent,
                                            const std::optional<std::string>& policy,
                                            const std::optional<std::string>& reason) {
  if (!intent && !policy && !reason) return std::nullopt;
  return fmt::format("UI/UX 上下文信号: intent={}, policy={}, reason={}", text::debug_optional(intent),
                     text::debug_optional(policy), text::debug_optional(reason));
}

}  // namespace tv::mcp
