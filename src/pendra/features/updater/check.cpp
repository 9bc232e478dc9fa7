/*
 * Asks the release feed for the newest release and turns the answer into a CheckResult: versions,
 * notes, network details and the file for this platform. The steps run in a fixed order and each
 * failure returns at once with a message, dropping the partly filled result. A release without a
 * matching file is still a success; its download URL is then the release page, which the download
 * step recognises as a manual update.
 */
#include <fmt/format.h>

#include "pendra/features/updater/updater.hpp"
#include "utils/logger/logger.hpp"

namespace tv::pendra::updater {

namespace {

// Treats a missing key, a value of another type and a non-object alike: all give an empty string,
// so an odd release body does not throw.
std::string text_of(const Json& o, const char* key) {
  auto it = o.is_object() ? o.find(key) : o.end();
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Formats once and uses the same text for the log and the returned error. The finished message is
// logged as an argument, so braces inside it are not read as placeholders.
template <class... A>
std::unexpected<std::string> fail_logged(fmt::format_string<A...> text, A&&... args) {
  std::string message = fmt::format(text, std::forward<A>(args)...);
  TV_ERROR(kTarget, "❌ {}", message);
  return std::unexpected(std::move(message));
}

}  // namespace

std::expected<CheckResult, std::string> run_update_check(const UpdaterDeps& deps) {
  TV_INFO(kTarget, "🔍 开始检查更新");
  // Location and proxy choice are optional hooks; without them the location stays empty and the
  // connection is direct.
  const Location where = deps.locate ? deps.locate() : Location{};
  const std::optional<network::ProxyInfo> proxy = deps.choose_proxy ? deps.choose_proxy() : std::nullopt;

  CheckResult result;
  // References into `result`, so filling them fills what is returned at the end.
  UpdateInfo& info = result.info;
  NetworkStatus& net = info.network_status;
  net.country = where.country;
  net.city = where.city;
  net.ip = where.ip;
  if (proxy) {
    net.using_proxy = true;
    net.proxy_host = proxy->host;
    net.proxy_port = proxy->port;
    net.proxy_type = std::string(network::proxy_type_text(proxy->proxy_type));
  }

  auto client = deps.make_client(proxy, 30);
  if (!client) {
    TV_ERROR(kTarget, "❌ 创建HTTP客户端失败: {}", client.error());
    return std::unexpected(fmt::format(fmt::runtime(kClientFailed), client.error()));
  }
  TV_INFO(kTarget, "📡 发送 GitHub API 请求");
  http::Request request;
  request.url = deps.feed_base + std::string(kFeedPath);
  request.headers = {{"User-Agent", std::string(kFeedUserAgent)}, {"Accept", std::string(kFeedAccept)}};
  auto answer = client->send(request);
  if (!answer) {
    TV_ERROR(kTarget, "❌ 网络请求失败: {}", answer.error().message);
    return std::unexpected(fmt::format(fmt::runtime(kRequestFailed), answer.error().message));
  }
  TV_INFO(kTarget, "📊 GitHub API 响应状态: {}", answer->status_text());
  // Set before the status test, yet failing answers return without the result, so a caller that
  // receives one finds this true.
  net.github_reachable = answer->is_success();
  if (!answer->is_success()) {
    // 403 and 404 get their own explanations; other failing statuses are reported by their status
    // text.
    if (answer->status == 403) return fail_logged("{}", kForbidden);
    if (answer->status == 404) return fail_logged("{}", kNotFound);
    return fail_logged("网络请求失败: {}", answer->status_text());
  }
  auto release = json::parse(answer->body);
  if (!release) {
    TV_ERROR(kTarget, "❌ 解析响应失败: {}", release.error());
    return std::unexpected(fmt::format(fmt::runtime(kParseFailed), release.error()));
  }
  TV_INFO(kTarget, "📋 成功获取 release 数据");

  info.current_version = deps.current_version;
  TV_INFO(kTarget, "📦 当前版本: {}", info.current_version);
  const std::string tag = text_of(*release, "tag_name");
  TV_INFO(kTarget, "🏷️ GitHub tag: {}", tag);
  info.latest_version = clean_tag(tag);
  TV_INFO(kTarget, "🆕 解析后的最新版本: {}", info.latest_version);
  // A missing or non-string tag_name reaches clean_tag as an empty text. Without a version there
  // is nothing to compare, so the check ends here.
  if (info.latest_version.empty()) return fail_logged("{}", kNoVersion);
  info.available = is_newer(info.latest_version, info.current_version);
  TV_INFO(kTarget, "🔄 版本比较结果 - 有更新: {}", info.available);

  // `contains` is tested first because indexing a const Json with an absent key is not allowed. An
  // empty array passes and leads to the release page below.
  const Json* assets = release->is_object() && release->contains("assets") ? &(*release)["assets"] : nullptr;
  if (assets == nullptr || !assets->is_array()) return std::unexpected(std::string(kNoAssets));
  TV_INFO(kTarget, "📦 Release assets 总数: {}", assets->size());
  TV_INFO(kTarget, "🔍 查找平台 {} 的下载文件", kPlatformKey);
  // Only for the log; choosing the file happens afterwards on the whole array.
  for (std::size_t i = 0; i < assets->size(); ++i)
    if (const auto& a = (*assets)[i]; a.is_object() && a.contains("name") && a["name"].is_string())
      TV_INFO(kTarget, "📄 Asset {}: {}", i + 1, a["name"].get<std::string>());
  result.asset = choose_asset(*assets, kPlatformKey);
  if (result.asset) {
    TV_INFO(kTarget, "✅ 找到匹配的下载文件: {}", result.asset->name);
    TV_INFO(kTarget, "🔗 下载URL: {}", http::loggable_url(result.asset->url));
    info.download_url = result.asset->url;
  } else {
    TV_WARN(kTarget, "⚠️ 未找到平台 {} 的下载文件，使用release页面", kPlatformKey);
    TV_WARN(kTarget, "💡 可能的原因：1. 该平台没有预编译版本 2. 文件名格式不匹配");
    // With no asset for this platform the user is sent to the page; `result.asset` stays empty,
    // which also stops the automatic installation.
    info.download_url = text_of(*release, "html_url");
  }
  info.release_notes = text_of(*release, "body");
  TV_INFO(kTarget, "✅ 更新检查完成: {}", json::to_compact(to_json(info)));
  return result;
}

}  // namespace tv::pendra::updater
