/*
 * Runs the icon picker as a separate process and turns its output into the answer for a tool call.
 * handle_tu passes the request's options to run_icon_picker, which builds the arguments, waits for
 * the process and gives its standard output to icon_answer_text. Cancelling or choosing nothing is
 * an ordinary answer; only location, process and parse failures become a ToolError.
 */
#include "mcp/tools/icon/icon.hpp"

#include <fmt/format.h>

#include "mcp/tools/interaction/interaction.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {

const json::RecordDesc<IconSaveResponse>& IconSaveResponse::record() {
  static const json::RecordDesc<IconSaveResponse> d{"struct IconSaveResponse", {
      json::required("saved_count", &IconSaveResponse::saved_count),
      json::required("save_path", &IconSaveResponse::save_path),
      json::required("saved_names", &IconSaveResponse::saved_names),
      json::required("cancelled", &IconSaveResponse::cancelled),
  }};
  return d;
}

std::vector<std::string> icon_search_args(const IconSearchOptions& o) {
  std::vector<std::string> args{"--icon-search"};
  // Flag and value are separate arguments, so a query such as "arrow left" stays one element and
  // needs no quoting.
  auto add = [&](const char* flag, const std::optional<std::string>& value) {
    if (value && !value->empty()) {
      args.emplace_back(flag);
      args.push_back(*value);
    }
  };
  add("--query", o.query);
  add("--style", o.style);
  add("--save-path", o.save_path);
  add("--project-root", o.project_root);
  return args;
}

std::expected<std::string, std::string> icon_answer_text(std::string stdout_bytes) {
  std::string text = decoded_trimmed(std::move(stdout_bytes));
  IconSaveResponse report;
  // A picker that exits successfully without printing anything counts as cancelled; parsing the
  // empty text as JSON would give an error instead.
  if (text.empty()) {
    report.cancelled = true;
  } else {
    auto read = json::read_text<IconSaveResponse>(text);
    if (!read) return std::unexpected(fmt::format(fmt::runtime(kIconParseFailed), read.error()));
    report = std::move(*read);
  }
  // Checked before the count, so a cancelled report wins whatever else it contains.
  if (report.cancelled) return std::string(kIconCancelled);
  if (report.saved_count == 0) return std::string(kIconNoneChosen);
  std::string lines;
  for (std::size_t i = 0; i < report.saved_names.size(); ++i) {
    // The break goes before every name but the first, which leaves no trailing newline.
    if (i) lines += '\n';
    lines += fmt::format("• {}", report.saved_names[i]);
  }
  return fmt::format("✅ 已成功保存 {} 个图标到 {}\n\n保存的图标：\n{}", report.saved_count, report.save_path, lines);
}

std::expected<std::string, std::string> run_icon_picker(const IconSearchOptions& options) {
  auto program = locate_desktop_program();
  if (!program) return std::unexpected(program.error());
  auto output = process::run({*program, icon_search_args(options)});
  if (!output) return std::unexpected(output.error());
  // The exit status is checked before the output is used. The error bytes may not be valid UTF-8,
  // hence the lossy conversion.
  if (!output->success())
    return std::unexpected(fmt::format(fmt::runtime(kIconProcessFailed), text::utf8_lossy(std::move(output->err))));
  return icon_answer_text(std::move(output->out));
}

std::expected<CallToolResult, ToolError> handle_tu(const TuRequest& request) {
  auto text = run_icon_picker({request.query, request.style, request.save_path, request.project_root});
  // The inner message is nested in the outer one, so the agent sees which step failed.
  if (!text) return std::unexpected(ToolError::failed(fmt::format(fmt::runtime(kIconFailed), text.error())));
  return CallToolResult::success({Content::text_item(std::move(*text))});
}

}  // namespace tv::mcp
