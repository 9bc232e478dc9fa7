// The code-search page's proxy commands on their rows: `detect_ostrel_proxy` and
// `test_ostrel_proxy_speed` (bodies in mcp/tools/ostrel/commands/proxy.hpp).
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv::index_proxy {

void serve_index_proxy_commands(app::CommandRegistry& registry);

}  // namespace tv::index_proxy
