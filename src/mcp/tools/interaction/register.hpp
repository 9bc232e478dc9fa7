// Plugs the narv and tu handlers into the server's tool registry. Both wait for the desktop
// program without a time limit, so each call gets a thread of its own.
#pragma once

#include "mcp/server/registry.hpp"
#include "mcp/tools/icon/icon.hpp"
#include "mcp/tools/interaction/interaction.hpp"

namespace tv::mcp {

inline void register_popup_tools(ToolRegistry& registry) {
  registry.set<NarvRequest>(
      route::kNarv,
      [](const ToolCallContext&, const NarvRequest& r) -> ToolOutcome {
        auto result = handle_narv(r);
        if (!result) return fail(result.error());
        return std::move(*result);
      },
      Runs::Long);
  registry.set<TuRequest>(
      route::kTu,
      [](const ToolCallContext&, const TuRequest& r) -> ToolOutcome {
        auto result = handle_tu(r);
        if (!result) return fail(result.error());
        return std::move(*result);
      },
      Runs::Long);
}

}  // namespace tv::mcp
