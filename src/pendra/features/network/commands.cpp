/*
 * Carries out the proxy page's commands on top of the probing and detection helpers. The settings
 * pair reads and replaces the proxy section of the shared cell; the other two work from their
 * arguments or the built-in port table and leave the settings alone. A proxy that does not work is
 * an ordinary answer, false or null, so errors come from saving or from reading the arguments.
 */
#include "pendra/features/network/commands.hpp"

#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"
#include "utils/logger/logger.hpp"

namespace tv::network {

Result get_proxy_config(const config::ConfigCell& settings) {
  // Copies the section out, so that the encoding happens outside the cell's callback.
  auto section = settings.with([](const config::AppConfig& c) { return c.proxy_config; });
  return ui::detail::to_json(section);
}

Result set_proxy_config(config::ConfigCell& settings, const config::ProxyConfig& proxy_config) {
  return ui::detail::null_or(
      ui::detail::change_and_save(settings, [&](config::AppConfig& c) { c.proxy_config = proxy_config; }));
}

Result test_proxy_connection(const std::string& proxy_type, const std::string& host, std::uint16_t port,
                             const ProbeLimits& limits) {
  // Logs the type as given, while the probe uses the parsed one: "SOCKS5" is logged in capitals
  // but probed as HTTP.
  TV_INFO(kCommandsTarget, "🔍 测试代理连接: {}://{}:{}", proxy_type, host, port);
  const bool usable = probe_proxy(ProxyInfo{proxy_type_from(proxy_type), host, port}, limits);
  if (usable) TV_INFO(kCommandsTarget, "✅ 代理连接测试成功");
  else TV_WARN(kCommandsTarget, "❌ 代理连接测试失败");
  return usable;
}

Result detect_available_proxy(const ProbeLimits& limits) {
  TV_INFO(kCommandsTarget, "🔍 开始自动检测可用代理");
  auto found = detect_local_proxy(limits);
  if (!found) {
    TV_INFO(kCommandsTarget, "ℹ️ 未检测到可用代理");
    // Null tells the page that nothing was found; a hit is sent as a proxy object.
    return nullptr;
  }
  TV_INFO(kCommandsTarget, "✅ 检测到可用代理: {}:{} ({})", found->host, found->port, proxy_type_text(found->proxy_type));
  return ui::detail::to_json(*found);
}

void serve_network_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  reg.serve("get_proxy_config", [](Invocation& c) -> CommandResult { return get_proxy_config(c.state->config); });
  reg.serve("set_proxy_config", [](Invocation& c) -> CommandResult {
    auto section = c.args.record<config::ProxyConfig>("proxyConfig");
    if (!section) return std::unexpected(section.error());
    return set_proxy_config(c.state->config, *section);
  });
  reg.serve("test_proxy_connection", [](Invocation& c) -> CommandResult {
    // The row reads `port` as a u16: a port above 65535 is refused before this runs, never wrapped.
    return test_proxy_connection(c.args.text("proxyType"), c.args.text("host"),
                                 static_cast<std::uint16_t>(c.args.unsigned_value("port")));
  });
  // Runs with the default `ProbeLimits`; the command takes no arguments.
  reg.serve("detect_available_proxy", [](Invocation&) -> CommandResult { return detect_available_proxy(); });
}

}  // namespace tv::network
