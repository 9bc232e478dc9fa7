#include "tervane/switches.hpp"

namespace tv::tervane {

SwitchCache::SwitchCache(SwitchSource source) : source_(std::move(source)) {
  if (!source_.path) source_.path = config::get_config_path;
  if (!source_.load) source_.load = config::load_standalone_config;
  if (!source_.now_ns) source_.now_ns = fs::realtime_ns;
}

std::expected<mcp::SwitchMap, std::string> SwitchCache::read() {
  auto path = source_.path();
  if (!path) return std::unexpected(path.error());
  // Stamp first, then read: a change during the read shows as a new stamp at the next request.
  const auto stamp = fs::file_stamp(*path);
  {
    std::lock_guard lock(mutex_);
    if (have_ && path_ == *path && stamp_ == stamp) return switches_;
  }
  auto config = source_.load();
  if (!config) return std::unexpected(config.error());
  // A missing file stays trusted until it appears; a present one once its stamp has settled.
  if (!stamp || fs::stamp_settled(*stamp, source_.now_ns())) {
    std::lock_guard lock(mutex_);
    have_ = true;
    path_ = *path;
    stamp_ = stamp;
    switches_ = config->mcp_config.tools;
  }
  return std::move(config->mcp_config.tools);
}

}  // namespace tv::tervane
