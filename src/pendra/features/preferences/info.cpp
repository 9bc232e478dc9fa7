/*
 * Answers the application-level commands: the version text, the configuration file's location,
 * opening a link and reloading the configuration. Errors from the lower layers are wrapped in this
 * feature's own message texts, and commands without data answer null.
 */
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pendra/features/preferences/preferences.hpp"
#include "config/version.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::ui {

Result get_app_info() { return fmt::format("Tervane v{}", config::kVersion); }

Result get_config_file_path() {
  auto path = config::get_config_path();
  if (!path) return std::unexpected(fmt::format(fmt::runtime(kConfigPathFailed), path.error()));
  std::filesystem::path p = *path;
  std::error_code ec;
  // A relative path is anchored at the working directory, or at "." when that cannot be read.
  if (p.is_relative()) {
    auto cwd = std::filesystem::current_path(ec);
    p = (ec ? std::filesystem::path(".") : cwd) / p;
  }
  // canonical needs an existing file, so a configuration not yet written keeps its unresolved
  // path.
  if (std::filesystem::exists(p, ec)) {
    auto canonical = std::filesystem::canonical(p, ec);
    if (!ec) p = canonical;
  }
  std::string text = text::utf8_lossy(p.string());
  constexpr std::string_view kExtended = "\\\\?\\";
  // Drops the Windows extended-length prefix, turning \\?\C:\a into C:\a.
  if (text.starts_with(kExtended)) text.erase(0, kExtended.size());
  return text;
}

Result open_external_url(const std::string& url) {
  if (!shell::is_openable_url(url))
    return std::unexpected(fmt::format(fmt::runtime(kOpenUrlFailed), kUrlSchemeRefused));
  if (auto st = shell::open_in_browser(url); !st) return std::unexpected(fmt::format(fmt::runtime(kOpenUrlFailed), st.error()));
  return nullptr;
}

Result reload_config(config::ConfigCell& cell) {
  if (auto st = config::load_config(cell); !st) return std::unexpected(fmt::format(fmt::runtime(kReloadFailed), st.error()));
  return nullptr;
}

}  // namespace tv::ui
