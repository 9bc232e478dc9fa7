/*
 * Maps the page's popup history commands onto mcp::history, unpacking the arguments and turning
 * each outcome into a command answer. Each call names its project by projectRootPath, so nothing
 * is remembered here between calls.
 */
#include "pendra/features/history/history.hpp"

#include "contract/history/history.hpp"
#include "pendra/commands/registry.hpp"

namespace tv::ui {

namespace {
using app::Invocation;
using app::CommandResult;
}  // namespace

void serve_history_commands(app::CommandRegistry& reg) {
  auto serve = [&](std::string_view name, app::CommandBody body) { reg.serve(name, std::move(body)); };

  serve("add_narv_history", [](Invocation& c) -> CommandResult {
    // The source stays optional: when the page leaves it out, the history function is told so and
    // no default is filled in here.
    auto id = mcp::history::add_narv_history(c.args.text("projectRootPath"), c.args.text("requestId"),
                                             c.args.text("prompt"), c.args.text("userReply"),
                                             c.args.opt_text("source"));
    if (!id) return std::unexpected(id.error());
    return *id;
  });
  serve("get_narv_history", [](Invocation& c) -> CommandResult {
    // Reading has no error branch, unlike adding and clearing; whatever entries come back are the
    // answer.
    return mcp::history::entries_to_json(
        mcp::history::get_narv_history(c.args.text("projectRootPath"), c.args.opt_unsigned("count")));
  });
  serve("clear_narv_history", [](Invocation& c) -> CommandResult {
    if (auto st = mcp::history::clear_narv_history(c.args.text("projectRootPath")); !st)
      return std::unexpected(st.error());
    return nullptr;
  });
}

}  // namespace tv::ui
