// The page's prompt enhancement commands and the enhancement history commands.
//
// `enhance_prompt_stream` reports the answer through "enhance-stream" events while it streams
// and records a success in the project's enhancement history; `enhance_prompt` runs the same
// exchange without events and records nothing. Both answer an EnhanceResponse; an error status
// or an answer without an enhanced prompt is an answer with `success` false, not a failure.
// `add_chat_history`, `get_chat_history`, `clear_chat_history` reach the history file itself.
#pragma once

#include <string_view>

#include "mcp/tools/enhance/core/enhancer.hpp"
#include "pendra/commands/registry.hpp"

namespace tv::app::enhance {

inline constexpr std::string_view kCommandsTarget = "tervane::mcp::tools::enhance::commands";
inline constexpr std::string_view kStreamEvent = "enhance-stream";

// The request as the page's arguments give it; `includeHistory` absent counts as true.
mcp::enhance::EnhanceRequest request_from(const Args& args);

// The two commands once their enhancer is built (tests build one with short limits).
CommandResult enhance_streaming(const mcp::enhance::PromptEnhancer& enhancer,
                                const mcp::enhance::EnhanceRequest& request, shell::App& app);
CommandResult enhance_silently(const mcp::enhance::PromptEnhancer& enhancer,
                               const mcp::enhance::EnhanceRequest& request);

void serve_enhance_commands(CommandRegistry& registry);

}  // namespace tv::app::enhance
