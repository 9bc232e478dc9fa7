// What the update reaches outside: the location for the network panel, the proxy choice and the
// clients, and the folders and key of the running program.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/version.hpp"
#include "pendra/features/updater/updater.hpp"
#include "shell/restart.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"

#ifndef TV_UPDATE_PUBLIC_KEY
#define TV_UPDATE_PUBLIC_KEY ""
#endif

namespace tv::pendra::updater {

namespace {

// A variable set to nothing counts as unset. Trailing slashes go from the fallback too, so a path
// that begins with "/" can be appended without doubling it: "host//" becomes "host". A value made
// only of slashes ends up empty and does not return to the fallback.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string out = v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The whole location, for the network panel only: a failure is the fallback with a warn line.
Location locate() {
  TV_INFO(kTarget, "🌍 开始检测完整地理位置信息");
  // Stays at its defaults, "UNKNOWN" and "unknown", on every failing branch; the three fields are
  // filled together only once the answer has been parsed.
  Location where;
  // No proxy is passed, whatever `choose_proxy` would return for the download.
  auto client = network::create_http_client(std::nullopt, 5);
  if (!client) {
    TV_WARN(kTarget, "⚠️ 创建HTTP客户端失败: {}", client.error());
  } else {
    http::Request request;
    request.url = network::geo_base_url() + "/json";
    auto answer = client->send(request);
    if (!answer) {
      TV_WARN(kTarget, "⚠️ IP地理位置检测网络请求失败: {}", answer.error().message);
    } else if (!answer->is_success()) {
      TV_WARN(kTarget, "⚠️ IP地理位置检测请求失败: HTTP {}", answer->status_text());
    } else if (auto geo = network::read_geo_location(answer->body); !geo) {
      TV_WARN(kTarget, "⚠️ 解析地理位置信息失败: {}", geo.error());
    } else {
      where.ip = geo->ip;
      where.country = geo->country;
      where.city = geo->city;
      TV_INFO(kTarget, "✅ 检测到地理位置: {} ({}) - IP: {}", where.country, where.city.value_or("未知城市"), where.ip);
    }
  }
  TV_INFO(kTarget, "🌍 地理位置检测完成: country={}, city={}", where.country, where.city.value_or(""));
  return where;
}

// A bare program name without a folder has an empty parent path and is refused, so files are never
// replaced relative to the working directory.
std::expected<stdfs::path, std::string> app_dir() {
  const std::string& exe = shell::launch_executable();
  if (exe.empty()) return std::unexpected(fmt::format(fmt::runtime(kNoExecutable), "启动参数未记录"));
  stdfs::path parent = stdfs::path(exe).parent_path();
  if (parent.empty()) return std::unexpected(std::string(kNoAppDir));
  return parent;
}

// Creates first and inspects afterwards, so a new folder and an existing one pass the same tests.
// `lstat` does not follow a link, so a link to a folder fails the S_ISDIR test.
Status private_folder(const stdfs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} 不是文件夹", dir.string()));
  if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} 不属于当前用户", dir.string()));
  // An existing folder open to others is tightened, not refused: 0755 & 0077 leaves 0055, so it is
  // set to 0700. The owner test comes first.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace

std::string feed_base() { return env_or(kFeedBaseEnv, kDefaultFeedBase); }

std::expected<stdfs::path, std::string> private_update_dir() {
  auto cache = fs::cache_dir();
  if (!cache) return std::unexpected(cache.error());
  std::error_code ec;
  stdfs::create_directories(*cache, ec);
  // An existing folder is no error, so `ec` decides and the returned bool is ignored.
  if (ec) return std::unexpected(ec.message());
  const stdfs::path tervane = *cache / "tervane";
  // The outer folder is settled before anything is created in it, because write access to a parent
  // is enough to swap its entries.
  if (auto st = private_folder(tervane); !st) return std::unexpected(st.error());
  const stdfs::path update = tervane / "update";
  if (auto st = private_folder(update); !st) return std::unexpected(st.error());
  return update;
}

UpdaterDeps default_deps(config::ConfigCell* settings, Emit emit) {
  UpdaterDeps d;
  d.current_version = std::string(config::kVersion);
  d.feed_base = feed_base();
  d.locate = locate;
  // Holds the raw pointer, so the settings must outlive the returned deps; null means no proxy.
  d.choose_proxy = [settings] {
    return settings ? network::choose_update_proxy(*settings) : std::optional<network::ProxyInfo>();
  };
  d.make_client = network::create_http_client;
  d.emit = std::move(emit);
  d.cache_dir = private_update_dir;
  d.app_dir = app_dir;
  d.public_key = TV_UPDATE_PUBLIC_KEY;
  return d;
}

}  // namespace tv::pendra::updater
