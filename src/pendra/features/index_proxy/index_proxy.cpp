/*
 * Puts two proxy commands on the page's command table. Each handler turns the invocation's
 * arguments into typed values, calls the matching body in the `proxy` namespace and encodes what
 * comes back as JSON. The speed test is also handed its surroundings in `SpeedTestDeps`: the
 * shared settings cell, an event emitter and a file lister.
 */
#include "pendra/features/index_proxy/index_proxy.hpp"

#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/commands/settings.hpp"

namespace tv::index_proxy {

namespace proxy = mcp::tools::ostrel::commands;

namespace {

// A null `extraPorts` gives nullopt, while `[]` gives an engaged but empty list, so the detection
// can tell the two apart.
std::optional<std::vector<std::uint16_t>> extra_ports_of(const app::Args& args) {
  const auto& v = args.value("extraPorts");
  if (v.is_null()) return std::nullopt;
  return v.get<std::vector<std::uint16_t>>();
}

// Keeps absent apart from zero: no number stays nullopt, 0 becomes an engaged 0. The cast does not
// check the range, so the number must already fit T.
template <class T>
std::optional<T> opt_number(const app::Args& args, std::string_view key) {
  auto v = args.opt_unsigned(key);
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

}  // namespace

void serve_index_proxy_commands(app::CommandRegistry& reg) {
  using app::CommandResult;
  using app::Invocation;
  reg.serve("detect_ostrel_proxy", [](Invocation& c) -> CommandResult {
    json::Json out = json::Json::array();
    for (const auto& p : proxy::detect_ostrel_proxy(extra_ports_of(c.args))) out.push_back(ui::detail::to_json(p));
    return out;
  });
  reg.serve("test_ostrel_proxy_speed", [](Invocation& c) -> CommandResult {
    proxy::SpeedTestArgs a;
    a.test_mode = c.args.text("testMode");
    a.proxy_host = c.args.opt_text("proxyHost");
    a.proxy_port = opt_number<std::uint16_t>(c.args, "proxyPort");
    a.proxy_type = c.args.opt_text("proxyType");
    a.proxy_username = c.args.opt_text("proxyUsername");
    a.proxy_password = c.args.opt_text("proxyPassword");
    a.test_query = c.args.text("testQuery");
    a.project_root_path = c.args.text("projectRootPath");
    a.project_upload_mode = c.args.opt_text("projectUploadMode");
    a.project_upload_max_files = opt_number<std::uint32_t>(c.args, "projectUploadMaxFiles");
    // Taken as a pointer so that the emitter holds the app's address and no reference to this
    // invocation.
    shell::App* app = &c.app;
    proxy::SpeedTestDeps deps;
    deps.settings = &c.state->config;
    deps.emit = [app](std::string_view event, const json::Json& payload) { (void)app->emit(event, payload); };
    deps.list_files = proxy::project_file_list;
    auto result = proxy::test_ostrel_proxy_speed(a, deps);
    if (!result) return std::unexpected(result.error());
    return proxy::to_json(*result);
  });
}

}  // namespace tv::index_proxy
