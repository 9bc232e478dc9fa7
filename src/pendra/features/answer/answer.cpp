/*
 * Builds the popup's answers, runs the test popup and delivers the final answer. The page's calls
 * enter through the bodies in `serve_answer_commands`, which unpack the arguments and pass them to
 * plain functions returning a JSON value or an error text. `send` picks the way out by launch
 * mode: one line on the answer stream, or a one-shot sender taken from `AppState`. The served
 * command goes through the one `AnswerDelivery` of the process, since its flag and lock are what
 * enforce a single answer.
 */
#include "pendra/features/answer/answer.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "mcp/tools/interaction/response/response.hpp"
#include "mcp/tools/interaction/interaction.hpp"
#include "shell/stdio.hpp"
#include "pendra/commands/registry.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::ui {

namespace {
constexpr std::string_view kPlaceholderSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><rect width=\"100\" height=\"100\" "
    "fill=\"#3373dc\"/><text x=\"50\" y=\"55\" font-family=\"Arial\" font-size=\"14\" fill=\"#ffffff\" "
    "text-anchor=\"middle\">Image File</text></svg>";

// An object counts only when `cancelled` is the boolean true: {"cancelled": 1} and {"cancelled":
// "true"} are ordinary answers, and so is a string that merely contains CANCELLED.
bool is_cancel(const json::Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "CANCELLED" || s == mcp::kUserCancelled;
  }
  if (v.is_object()) {
    auto it = v.find("cancelled");
    return it != v.end() && it->is_boolean() && it->get<bool>();
  }
  return false;
}
}  // namespace

Result build_mcp_send_response(const std::optional<std::string>& user_input,
                               const std::vector<std::string>& selected_options,
                               const std::vector<mcp::ImageAttachment>& images,
                               const std::optional<std::string>& request_id, const std::string& source) {
  return mcp::build_send_response(user_input, selected_options, images, request_id, source);
}

Result build_mcp_continue_response(const std::optional<std::string>& request_id, const std::string& source) {
  return mcp::build_continue_response(request_id, source);
}

std::string placeholder_image_url() {
  return "data:image/svg+xml;base64," + crypto::base64_encode(kPlaceholderSvg);
}

// No file is read: the answer is a one-element array holding the placeholder's data URL.
Result select_image_files() { return json::Json::array({placeholder_image_url()}); }

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // `isalnum` is undefined for negative values, so each byte is taken as unsigned. "a_1-b" passes,
  // while "../x" fails at its first character, so no dot or slash gets into the file name made
  // from the id.
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  return true;
}

Result create_test_popup(const json::Json& request) {
  auto parsed = json::read_value<mcp::PopupRequest>(request);
  if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kBadRequestArgs), parsed.error()));
  if (!valid_request_id(parsed->id)) {
    std::string shown = text::utf8_lossy(parsed->id);
    return std::unexpected(
        fmt::format(fmt::runtime(kBadRequestArgs), fmt::format(fmt::runtime(kBadRequestId), shown)));
  }
  auto answer = mcp::run_popup_round_trip(*parsed);
  if (!answer) return std::unexpected(fmt::format(fmt::runtime(kTestPopupFailed), answer.error()));
  return std::move(*answer);
}

AnswerSink process_answer_sink() {
  AnswerSink sink;
  sink.write_out = [](std::string_view text) -> std::expected<void, std::string> {
    // Cleared first so that a failure which sets no errno gets the fallback text below instead of
    // the message of some earlier, unrelated error.
    errno = 0;
    if (shell::write_answer(text)) return {};
    int err = errno;
    return std::unexpected(std::string(err ? std::strerror(err) : "failed to write whole buffer"));
  };
  sink.write_err = [](std::string_view text) { (void)shell::write_error_text(text); };
  // `_Exit` runs no destructors or exit handlers. `send` still holds its mutex at this point, and
  // a normal exit would destroy the static delivery with that mutex locked.
  sink.exit_now = [](int status) { std::_Exit(status); };
  return sink;
}

AnswerDelivery& process_answer_delivery() {
  static AnswerDelivery delivery(process_answer_sink());
  return delivery;
}

Result AnswerDelivery::send(const json::Json& response, app::AppState& state) {
  const bool cli = state.launch.kind == app::LaunchMode::Kind::Cli;
  // The answer can hold pasted images of many megabytes: it is read in place, not copied.
  const bool cancelled = cli && is_cancel(response);
  // Each accepted form of a command-line cancel goes out as the same {"cancelled":true}; in the
  // other modes the value passes unchanged.
  const json::Json cancel_value = cancelled ? json::Json{{"cancelled", true}} : json::Json();
  const json::Json& value = cancelled ? cancel_value : response;
  std::string text;
  try {
    text = json::to_compact(value);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kSerializeFailed), e.what()));
  }
  if (text::trim_unicode_space(text).empty()) return std::unexpected(std::string(kEmptyResponse));

  if (state.launch.answers_once()) {
    // Held across the write as well as the flag, so two calls at once cannot both print.
    std::lock_guard lock(mutex_);
    if (delivered_) return std::unexpected(std::string(kAlreadyAnswered));
    text += '\n';
    if (auto st = sink_.write_out(text); !st) return std::unexpected(fmt::format(fmt::runtime(kFlushFailed), st.error()));
    // Set only once the write has succeeded: after a failed write the flag stays false and the
    // page may send again.
    delivered_ = true;
    if (cancelled) {
      sink_.write_err(std::string(kCancelledByUser) + "\n");
      sink_.exit_now(2);
    }
    return nullptr;
  }

  // The settings application: hand the text to a waiting receiver, if any.
  if (auto sender = state.take_response_sender(); sender && *sender) (*sender)(std::move(text));
  // A missing receiver is no error: the text is dropped and the page still gets null.
  return nullptr;
}

namespace {
using app::Invocation;
using app::CommandResult;
}  // namespace

void serve_answer_commands(app::CommandRegistry& reg) {
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("build_mcp_send_response", [](Invocation& c) -> CommandResult {
    auto images = json::read_value<std::vector<mcp::ImageAttachment>>(c.args.value("images"));
    if (!images) return std::unexpected(images.error());
    return build_mcp_send_response(c.args.opt_text("userInput"), c.args.texts("selectedOptions"), *images,
                                   c.args.opt_text("requestId"), c.args.text("source"));
  });
  serve("build_mcp_continue_response", [](Invocation& c) -> CommandResult {
    return build_mcp_continue_response(c.args.opt_text("requestId"), c.args.text("source"));
  });
  serve("send_mcp_response", [](Invocation& c) -> CommandResult {
    // `state` is set only for commands declared as taking the managed state, so the table row of
    // this one must keep that flag.
    return process_answer_delivery().send(c.args.value("response"), *c.state);
  });
  serve("select_image_files", [](Invocation&) -> CommandResult { return select_image_files(); });
  serve("create_test_popup", [](Invocation& c) -> CommandResult { return create_test_popup(c.args.value("request")); });
}

}  // namespace tv::ui
