// The proxy page's four commands: the update proxy settings pair, a test of one proxy and the
// detection of a working local proxy. Log target `tervane::network::commands`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "pendra/features/network/network.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::network {

inline constexpr std::string_view kCommandsTarget = "tervane::network::commands";

using Result = std::expected<json::Json, std::string>;

Result get_proxy_config(const config::ConfigCell& settings);
// Replaces the whole section (missing keys take their defaults), then saves the file; a failed
// save keeps the new values in memory.
Result set_proxy_config(config::ConfigCell& settings, const config::ProxyConfig& proxy_config);
Result test_proxy_connection(const std::string& proxy_type, const std::string& host, std::uint16_t port,
                             const ProbeLimits& limits = {});
Result detect_available_proxy(const ProbeLimits& limits = {});

void serve_network_commands(app::CommandRegistry& registry);

}  // namespace tv::network
