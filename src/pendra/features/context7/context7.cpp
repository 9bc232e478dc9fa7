/*
 * Reads and changes the stored API key and runs one trial documentation request with it. The
 * command handlers work on the shared ConfigCell: the trial copies the key out of it first, so the
 * network request runs on that copy. test_connection folds each outcome into a
 * TestConnectionResponse, with a refused address, a transport error or a bad status going through
 * failure() and a good answer through preview_of().
 */
#include "pendra/features/context7/context7.hpp"

#include <fmt/format.h>

#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"
#include "utils/http/http.hpp"
#include "utils/text/text.hpp"

namespace tv::pendra::context7 {

namespace tool = mcp::context7;

namespace {

// The pattern is known only at run time, so a mismatch shows up as an exception while formatting.
// It may ask for one argument at most, which is why status_message formats the two-placeholder
// kOtherStatus itself.
std::string fill(std::string_view pattern, std::string_view value) { return fmt::format(fmt::runtime(pattern), value); }

TestConnectionResponse failure(std::string_view message) { return {false, fill(kNotConnected, message), std::nullopt}; }

}  // namespace

const json::RecordDesc<Context7ConfigResponse>& Context7ConfigResponse::record() {
  using T = Context7ConfigResponse;
  static const json::RecordDesc<T> d{"struct Context7ConfigResponse", {json::field("api_key", &T::api_key)}};
  return d;
}

const json::RecordDesc<TestConnectionResponse>& TestConnectionResponse::record() {
  using T = TestConnectionResponse;
  static const json::RecordDesc<T> d{"struct TestConnectionResponse",
                                     {json::required("success", &T::success), json::required("message", &T::message),
                                      json::field("preview", &T::preview)}};
  return d;
}

std::string preview_of(std::string_view body) {
  // Tested before the length, so a body of nothing but white space counts as blank even when it is
  // longer than the limit.
  if (text::trim_unicode_space(body).empty()) return std::string(kNoContent);
  if (body.size() <= kPreviewBytes) return std::string(body);
  std::string_view head = text::utf8_prefix(body, kPreviewBytes);
  // With the last line feed at index 280 of the head, 280 bytes stay and the result is 283 bytes
  // long. If the only line feed is at index 0, the result is just "...".
  if (auto lf = head.rfind('\n'); lf != std::string_view::npos) head = head.substr(0, lf);
  return std::string(head) + "...";
}

std::string status_message(int status, std::string_view library, std::string_view body) {
  if (status == 401) return std::string(kBadKey);
  if (status == 404) return fill(kUnknownLibrary, library);
  if (status == 429) return std::string(kRateLimited);
  // A 503 quotes the body alone; a status matched by none of these tests, such as 403, falls
  // through to the last line, which adds the status text.
  if (status >= 500 && status <= 599) return fill(kServerError, body);
  return fmt::format(fmt::runtime(kOtherStatus), http::status_text(status), body);
}

TestConnectionResponse test_connection(const tool::Settings& settings, std::string_view library,
                                       std::string_view topic) {
  auto url = tool::docs_url(settings.base_url, library);
  // A refused library ends here, before a request is built or sent.
  if (!url) return failure(url.error());
  http::ClientOptions options;
  options.timeout = settings.docs_timeout;
  http::Request req;
  req.url = *url;
  req.query = {{"topic", std::string(topic)}, {"page", "1"}};
  // Without a stored key the header is left out altogether and the request goes out anonymously.
  if (settings.api_key) req.headers = {{"Authorization", "Bearer " + *settings.api_key}};
  auto answer = http::Client(options).send(req);
  // Two texts nest here: kRequestFailed wraps the transport error, then failure() wraps that in
  // kNotConnected.
  if (!answer) return failure(fill(kRequestFailed, answer.error().message));
  // Converted before the branch below, because the error message and the preview both carry this
  // text into a JSON answer.
  std::string body = text::utf8_lossy(std::move(answer->body));
  if (!answer->is_success()) return failure(status_message(answer->status, library, body));
  return {true, fill(kConnected, library), preview_of(body)};
}

Result get_context7_config(config::ConfigCell& cell) {
  auto key = cell.with([](const config::AppConfig& c) { return c.mcp_config.context7_api_key; });
  return ui::detail::to_json(Context7ConfigResponse{std::move(key)});
}

Result save_context7_config(config::ConfigCell& cell, std::string_view api_key) {
  const std::string_view trimmed = text::trim_unicode_space(api_key);
  return ui::detail::null_or(ui::detail::change_and_save(cell, [&](config::AppConfig& c) {
    // A blank key clears the stored one, so "  abc " is saved as "abc" and "   " as no key at all.
    c.mcp_config.context7_api_key = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }));
}

Result test_context7_connection(config::ConfigCell& cell, const std::optional<std::string>& library,
                                const std::optional<std::string>& topic) {
  // The trial uses the stored key, so a key typed on the page has to be saved before it can be
  // tested.
  auto key = cell.with([](const config::AppConfig& c) { return c.mcp_config.context7_api_key; });
  const auto settings = tool::settings_from_environment(std::move(key));
  // Only an absent argument takes its default; an empty string is passed on as it came.
  return ui::detail::to_json(
      test_connection(settings, library.value_or(std::string(kDefaultLibrary)), topic.value_or(std::string(kDefaultTopic))));
}

void serve_context7_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  reg.serve("get_context7_config", [](Invocation& c) -> CommandResult { return get_context7_config(c.state->config); });
  reg.serve("save_context7_config", [](Invocation& c) -> CommandResult {
    return save_context7_config(c.state->config, c.args.text("apiKey"));
  });
  reg.serve("test_context7_connection", [](Invocation& c) -> CommandResult {
    return test_context7_connection(c.state->config, c.args.opt_text("library"), c.args.opt_text("topic"));
  });
}

}  // namespace tv::pendra::context7
