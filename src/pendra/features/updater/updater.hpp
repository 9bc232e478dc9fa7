// pendra's updates: the check against the release feed, the download with progress into a private
// cache folder, the signature check, the archive installation with rollback, and the restart.
//
//   clean_tag / is_newer / choose_asset   the pure rules of the check (tag clean-up, numeric
//                      comparison, first asset whose name holds the platform key, ".sig" names
//                      never chosen).
//   check_for_updates  location (for the network panel), proxy choice, feed request; an
//                      `UpdateInfo`, or the system's error text.
//   download_and_install_update  the check again, then the download (progress events at most one
//                      per 50 ms plus the last), the Ed25519 signature of `<asset>.sig` against the
//                      built-in public key, and the installation by file ending; any failure after
//                      the start sends one `update_manual_download_required`.
//   install_from_archive  .tar.gz / .zip through libarchive into the private folder, names
//                      flattened, unsafe members skipped, at most 1 GiB; then each file replaces
//                      its namesake in the application folder (old one kept as ".bak"), and a
//                      failure puts back everything already replaced.
//   UpdaterDeps        everything outside (network, folders, key, events, clock), injected; the
//                      program's come from `default_deps`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "pendra/features/network/network.hpp"
#include "utils/http/http.hpp"
#include "utils/json/json.hpp"

namespace tv::app {
class CommandRegistry;
}

namespace tv::pendra::updater {

namespace stdfs = std::filesystem;
using json::Json;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view kTarget = "tervane::ui::updater";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// Outside services: a built-in host each, an environment override for tests.
inline constexpr std::string_view kFeedPath = "/repos/qelvaro/tervane/releases/latest";
inline constexpr std::string_view kDefaultFeedBase = "https://api.github.com";
inline constexpr const char* kFeedBaseEnv = "TERVANE_RELEASE_FEED_BASE";
inline constexpr std::string_view kFeedUserAgent = "tervane-app/1.0";
inline constexpr std::string_view kFeedAccept = "application/vnd.github.v3+json";

// ---- texts ----
inline constexpr std::string_view kClientFailed = "创建HTTP客户端失败: {}";
inline constexpr std::string_view kRequestFailed = "网络请求失败: {}";
inline constexpr std::string_view kForbidden = "网络请求受限，请手动下载最新版本";
inline constexpr std::string_view kNotFound = "网络连接异常，请检查网络后重试";
inline constexpr std::string_view kParseFailed = "解析响应失败: {}";
inline constexpr std::string_view kNoVersion = "无法解析版本号";
inline constexpr std::string_view kNoAssets = "无法获取release assets";
inline constexpr std::string_view kNoUpdate = "没有可用的更新";
inline constexpr std::string_view kManual = "请手动下载最新版本";
inline constexpr std::string_view kAutoFailed = "自动更新失败，请手动下载最新版本: {}";
inline constexpr std::string_view kCacheDirFailed = "创建临时目录失败: {}";
inline constexpr std::string_view kDownloadClientFailed = "创建下载客户端失败: {}";
inline constexpr std::string_view kDownloadRequestFailed = "下载请求失败: {}";
inline constexpr std::string_view kDownloadStatus = "下载失败: HTTP {}";
inline constexpr std::string_view kCreateFileFailed = "创建文件失败: {}";
inline constexpr std::string_view kReadDataFailed = "下载数据失败: {}";
inline constexpr std::string_view kWriteFileFailed = "写入文件失败: {}";
inline constexpr std::string_view kSignatureFailed = "更新文件签名校验失败: {}";
inline constexpr std::string_view kUnknownFormat = "未知的文件格式，请手动下载最新版本";
inline constexpr std::string_view kPackageManual = "{} 安装包需要管理员权限安装，请手动下载最新版本";
inline constexpr std::string_view kNoExecutable = "无法获取当前可执行文件路径: {}";
inline constexpr std::string_view kNoAppDir = "无法获取应用程序目录";
inline constexpr std::string_view kCleanFailed = "清理临时目录失败: {}";
inline constexpr std::string_view kExtractDirFailed = "创建临时解压目录失败: {}";
inline constexpr std::string_view kUnsupportedArchive = "不支持的压缩格式";
inline constexpr std::string_view kOpenArchiveFailed = "无法打开压缩包: {}";
inline constexpr std::string_view kReadEntryFailed = "读取压缩包条目失败: {}";
inline constexpr std::string_view kWriteEntryFailed = "写入文件失败 {}: {}";
inline constexpr std::string_view kTooLarge = "解压后的文件超过 1 GiB 上限";
inline constexpr std::string_view kTarEmpty = "tar.gz 解压完成但没有提取到任何文件";
inline constexpr std::string_view kZipEmpty = "ZIP 解压完成但没有提取到任何文件";
inline constexpr std::string_view kReplaceFailed = "替换文件失败 {}: {}";

// ---- events ----
inline constexpr std::string_view kEventStarted = "update_download_started";
inline constexpr std::string_view kEventProgress = "update_download_progress";
inline constexpr std::string_view kEventInstallStarted = "update_install_started";
inline constexpr std::string_view kEventInstallFinished = "update_install_finished";
inline constexpr std::string_view kEventManual = "update_manual_download_required";

inline constexpr std::chrono::milliseconds kProgressInterval{50};
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

// ---- the rules of the check ----

// Every "v" removed, then only Unicode numeric characters and "." kept ("v1.2.3-rc.1" -> "1.2.3.1").
std::string clean_tag(std::string_view tag);
// The pieces between dots that read as unsigned 32-bit decimals ("+" allowed), in order.
std::vector<std::uint32_t> version_numbers(std::string_view version);
// The first differing number decides; a missing position counts as 0; all equal: false.
bool is_newer(std::string_view latest, std::string_view current);

struct ChosenAsset {
  std::string name;
  std::string url;
  std::optional<std::string> signature_url;  // the asset named `name` + ".sig", when the release has one
};
// The first asset (array order) with a string name containing `platform_key` (exact case), not
// itself a ".sig", and with a string download address.
std::optional<ChosenAsset> choose_asset(const Json& assets, std::string_view platform_key);

// ---- records ----

struct NetworkStatus {
  std::string country = "UNKNOWN";
  std::optional<std::string> city;
  std::optional<std::string> ip = std::string("unknown");
  bool using_proxy = false;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_type;
  bool github_reachable = false;
};

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::string release_notes;
  std::string download_url;
  NetworkStatus network_status;
};
Json to_json(const NetworkStatus& s);
Json to_json(const UpdateInfo& info);

struct UpdateProgress {
  std::uint64_t chunk_length = 0;
  std::optional<std::uint64_t> content_length;
  std::uint64_t downloaded = 0;
  double percentage = 0.0;
};
Json to_json(const UpdateProgress& p);

// The check's result with what the download needs besides.
struct CheckResult {
  UpdateInfo info;
  std::optional<ChosenAsset> asset;  // nothing: `download_url` is the release page
};

// ---- what the update reaches outside ----

// The location for the network panel.
struct Location {
  std::string country = "UNKNOWN";
  std::optional<std::string> city;
  std::string ip = "unknown";
};
using Emit = std::function<void(std::string_view event, const Json& payload)>;

struct UpdaterDeps {
  std::string current_version;
  std::string feed_base;  // e.g. "https://api.github.com"
  std::function<Location()> locate;
  std::function<std::optional<network::ProxyInfo>()> choose_proxy;
  std::function<std::expected<http::Client, std::string>(const std::optional<network::ProxyInfo>&, std::uint64_t)> make_client;
  Emit emit;
  // The private download folder, made 0700 and checked before use.
  std::function<std::expected<stdfs::path, std::string>()> cache_dir;
  // The folder whose files an archive replaces: that of the program as it was started.
  std::function<std::expected<stdfs::path, std::string>()> app_dir;
  // Base64 of the 32-byte Ed25519 public key; empty: no key built in, nothing is installed.
  std::string public_key;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// ---- the operations ----

std::expected<CheckResult, std::string> run_update_check(const UpdaterDeps& deps);
// Download, verify, install; the error text of the command, with the events sent on the way.
Status download_and_install_update(const UpdaterDeps& deps);

// The whole file is checked against a base64 Ed25519ph signature (libsodium's multi-part
// signature, SHA-512 of the file signed), read in blocks, never whole in memory.
Status verify_signature(const stdfs::path& file, std::string_view signature_base64, std::string_view public_key_base64);

struct InstallReport {
  std::vector<std::string> replaced;  // file names in the application folder, in order
  std::vector<std::string> skipped;   // member names left out (unsafe or not a regular file)
};
// `work_dir` is emptied and used for unpacking. Names flattened; later copies win.
std::expected<InstallReport, std::string> install_from_archive(const stdfs::path& archive, const stdfs::path& work_dir,
                                                               const stdfs::path& app_dir,
                                                               std::uint64_t max_unpacked = kMaxUnpackedBytes);

// `<cache>/tervane/update`, created 0700; refused when it is a link, not ours, or open to others.
std::expected<stdfs::path, std::string> private_update_dir();
std::string feed_base();

// The program's own: settings for the proxy choice, the shell's events, the launch path.
UpdaterDeps default_deps(config::ConfigCell* settings, Emit emit);
void serve_update_commands(app::CommandRegistry& registry);

}  // namespace tv::pendra::updater
