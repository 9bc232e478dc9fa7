/*
 * Connects the page's enhancement commands to the enhancement core. Both prompt commands turn
 * their arguments into an EnhanceRequest, build an enhancer for that one call and end in
 * core::run_enhancement; the streaming one also passes a sink for events and records a success.
 * The history commands open the project's history from projectRootPath on each call, so nothing is
 * kept here between commands.
 */
#include "pendra/features/enhance/enhance.hpp"

#include <fmt/format.h>

#include "mcp/tools/enhance/history/history.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::app::enhance {

namespace core = tv::mcp::enhance;

namespace {

constexpr std::string_view kInitFailed = "初始化增强器失败: {}";
constexpr std::string_view kEnhanceFailed = "增强失败: {}";

// The kInitFailed prefix lets the page tell a failure to set up the enhancer from a failed run,
// which carries kEnhanceFailed.
std::expected<core::PromptEnhancer, std::string> build_enhancer() {
  auto enhancer = core::new_prompt_enhancer();
  if (!enhancer) return std::unexpected(fmt::format(fmt::runtime(kInitFailed), enhancer.error()));
  return enhancer;
}

}  // namespace

core::EnhanceRequest request_from(const Args& args) {
  core::EnhanceRequest r;
  r.prompt = args.text("prompt");
  r.project_root_path = args.opt_text("projectRootPath");
  r.current_file_path = args.opt_text("currentFilePath");
  r.include_history = args.opt_bool("includeHistory").value_or(true);
  // An absent list leaves the field at its default, while a list that was sent is assigned even
  // when it is empty.
  if (args.given("selectedHistoryIds")) r.selected_history_ids = args.texts("selectedHistoryIds");
  return r;
}

CommandResult enhance_streaming(const core::PromptEnhancer& enhancer, const core::EnhanceRequest& request,
                                shell::App& app) {
  // The sink borrows app, which must therefore outlive the run. An event that can't be delivered
  // is only logged, so the enhancement goes on and its final answer still reaches the caller.
  auto sink = [&app](core::EnhanceStreamEvent event) {
    if (auto sent = app.emit(kStreamEvent, core::to_json(std::move(event))); !sent)
      TV_WARN(kCommandsTarget, "推送增强事件失败: {}", sent.error());
  };
  auto answer = core::run_enhancement(enhancer, request, sink);
  // This covers a run that gave no answer at all. An answer with `success` false passes this test,
  // skips the recording below and is returned like any other.
  if (!answer) return std::unexpected(fmt::format(fmt::runtime(kEnhanceFailed), answer.error()));
  // Without a project path there is no history to write to, so a successful answer is returned
  // unrecorded.
  if (answer->success && request.project_root_path) {
    // The enhancement stands whether or not it could be recorded.
    auto added = core::add_chat_entry(core::chat_history_new(*request.project_root_path), request.prompt,
                                      answer->enhanced_prompt, "enhance");
    if (!added) TV_DEBUG(kCommandsTarget, "对话历史记录失败: {}", added.error());
  }
  return core::to_json(*answer);
}

CommandResult enhance_silently(const core::PromptEnhancer& enhancer, const core::EnhanceRequest& request) {
  // No sink is passed, so the caller sees nothing until the whole answer is there.
  auto answer = core::run_enhancement(enhancer, request);
  if (!answer) return std::unexpected(fmt::format(fmt::runtime(kEnhanceFailed), answer.error()));
  return core::to_json(*answer);
}

void serve_enhance_commands(CommandRegistry& reg) {
  reg.serve("enhance_prompt_stream", [](Invocation& c) -> CommandResult {
    auto request = request_from(c.args);
    // The log shows the prompt's length in bytes and not its text; two Chinese characters in UTF-8
    // count as 6.
    TV_INFO(kCommandsTarget, "收到增强请求: prompt_len={}, project={}", request.prompt.size(),
            text::debug_optional(request.project_root_path));
    auto enhancer = build_enhancer();
    if (!enhancer) return std::unexpected(enhancer.error());
    return enhance_streaming(*enhancer, request, c.app);
  });
  reg.serve("enhance_prompt", [](Invocation& c) -> CommandResult {
    auto request = request_from(c.args);
    TV_INFO(kCommandsTarget, "收到同步增强请求: prompt_len={}", request.prompt.size());
    auto enhancer = build_enhancer();
    if (!enhancer) return std::unexpected(enhancer.error());
    return enhance_silently(*enhancer, request);
  });

  reg.serve("add_chat_history", [](Invocation& c) -> CommandResult {
    // The source falls back to "popup", whereas enhance_streaming records "enhance", which keeps
    // the two origins distinguishable in one history.
    auto id = core::add_chat_entry(core::chat_history_new(c.args.text("projectRootPath")), c.args.text("userInput"),
                                   c.args.text("aiResponse"), c.args.opt_text("source").value_or("popup"));
    if (!id) return std::unexpected(fmt::format("添加历史记录失败: {}", id.error()));
    return *id;
  });
  reg.serve("get_chat_history", [](Invocation& c) -> CommandResult {
    // The default applies only when the count is absent; an explicit 0 is passed on.
    auto count = c.args.opt_unsigned("count").value_or(core::kHistoryCountDefault);
    return Json(json::to_ordered(core::recent_chat_entries(core::chat_history_new(c.args.text("projectRootPath")),
                                                           static_cast<std::size_t>(count))));
  });
  reg.serve("clear_chat_history", [](Invocation& c) -> CommandResult {
    if (auto cleared = core::clear_chat_history(core::chat_history_new(c.args.text("projectRootPath"))); !cleared)
      return std::unexpected(fmt::format("清空历史失败: {}", cleared.error()));
    // Clearing has no result to report, so success is answered with JSON null.
    return nullptr;
  });
}

}  // namespace tv::app::enhance
