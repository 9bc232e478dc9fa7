// The tool switches for every tools/list and tools/call: taken from config.json as it is now, but
// the file is parsed again only when its stamp changed (see utils/fs/stamp.hpp). With a large
// settings file (hundreds of prompts) the parse would otherwise dominate each request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "mcp/server/server.hpp"
#include "utils/fs/stamp.hpp"

namespace tv::tervane {

struct SwitchSource {
  std::function<std::expected<std::filesystem::path, std::string>()> path;  // default: config::get_config_path
  std::function<std::expected<config::AppConfig, std::string>()> load;      // default: config::load_standalone_config
  std::function<std::int64_t()> now_ns;                                    // default: the wall clock
};

// Safe to call from several threads at once.
class SwitchCache {
 public:
  explicit SwitchCache(SwitchSource source = {});
  std::expected<mcp::SwitchMap, std::string> read();

 private:
  SwitchSource source_;
  std::mutex mutex_;
  bool have_ = false;
  std::filesystem::path path_;
  std::optional<fs::FileStamp> stamp_;  // nothing: the file did not exist (defaults)
  mcp::SwitchMap switches_;
};

}  // namespace tv::tervane
