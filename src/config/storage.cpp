// config.json: where it lives, the two loads and the save.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "config/config.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::config {

namespace {

std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text) return text;
  if (!text::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return text;
}

// Reads the file when it exists; nullopt when it does not.
std::expected<std::optional<AppConfig>, std::string> read_existing(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::optional<AppConfig>();
  auto text = read_config_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_app_config(*text);
  if (!parsed) return std::unexpected(parsed.error());
  merge_default_shortcuts(*parsed);
  return std::optional<AppConfig>(std::move(*parsed));
}

// An existing regular file that does not read as settings holds the user's only copy of
// whatever it was: keep it before the save replaces it.
std::expected<void, std::string> keep_unreadable(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto text = read_config_text(path);
  if (text && json::read_text<AppConfig>(*text)) return {};
  auto aside = fs::set_aside_corrupt(path);
  if (!aside) return std::unexpected(aside.error());
  TV_WARN(kStorageTarget, "配置文件无法解析，已另存为: {}", aside->string());
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> get_config_path() {
  auto base = fs::config_dir();
  if (!base) return std::unexpected(std::string(kNoConfigDir));
  std::error_code ec;
  std::filesystem::create_directories(*base, ec);
  if (ec) return std::unexpected(ec.message());
  const auto dir = *base / "tervane";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  return dir / "config.json";
}

std::expected<AppConfig, std::string> load_standalone_config() {
  auto path = get_config_path();
  if (!path) return std::unexpected(path.error());
  auto loaded = read_existing(*path);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return default_app_config();
  return std::move(**loaded);
}

std::expected<void, std::string> load_config(ConfigCell& cell) {
  auto path = get_config_path();
  if (!path) return std::unexpected(path.error());
  auto loaded = read_existing(*path);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) cell.replace(std::move(**loaded));
  return {};
}

std::expected<void, std::string> save_config(ConfigCell& cell) {
  auto path = get_config_path();
  if (!path) return std::unexpected(path.error());
  // Held for the whole file work: the text is one state of the tree and saves never overlap.
  return cell.with([&](const AppConfig& config) -> std::expected<void, std::string> {
    auto text = render_config_file(config);
    if (!text) return std::unexpected(text.error());
    if (auto kept = keep_unreadable(*path); !kept) return kept;
    if (auto written = fs::write_atomic(*path, *text, 0600); !written) return written;
    TV_DEBUG(kStorageTarget, "配置已保存到: {}", path->string());
    return {};
  });
}

}  // namespace tv::config
