/*
 * Finds the country of the public address and decides which proxy the updater uses.
 * `detect_country` asks the geolocation service and reads its body through the `GeoLocation`
 * description. `choose_update_proxy` combines the saved settings with the two detections, which it
 * reaches through `UpdateProxyDeps` so that they can be replaced. Failures are logged and end in
 * "UNKNOWN" or in no proxy, never in an error for the caller.
 */
#include "pendra/features/network/network.hpp"
#include "utils/logger/logger.hpp"

namespace tv::network {

namespace j = json;

// `ip` and `country` are required, so a body without a country fails to read; the other fields
// fall back to empty.
const j::RecordDesc<GeoLocation>& GeoLocation::record() {
  using O = std::optional<std::string>;
  static const j::RecordDesc<GeoLocation> d{"struct GeoLocation", {
      j::required("ip", &GeoLocation::ip),
      j::field("city", &GeoLocation::city, O{}),
      j::field("region", &GeoLocation::region, O{}),
      j::required("country", &GeoLocation::country),
      j::field("loc", &GeoLocation::loc, O{}),
      j::field("org", &GeoLocation::org, O{}),
      j::field("postal", &GeoLocation::postal, O{}),
      j::field("timezone", &GeoLocation::timezone, O{}),
  }};
  return d;
}

std::expected<GeoLocation, std::string> read_geo_location(std::string_view body) { return j::read_text<GeoLocation>(body); }

std::string detect_country(std::chrono::milliseconds limit) {
  TV_INFO(kGeoTarget, "🌍 开始检测IP地理位置");
  // Its own client: no proxy from the settings, the library's default otherwise.
  http::ClientOptions options;
  options.timeout = limit;
  http::Client client(options);
  http::Request request;
  request.url = geo_base_url() + "/json";
  auto answer = client.send(request);
  if (!answer) {
    TV_WARN(kGeoTarget, "⚠️ IP地理位置检测网络请求失败: {}", answer.error().message);
    return std::string(kUnknownCountry);
  }
  // Checked before parsing, so the body of an error answer is never read as a location.
  if (!answer->is_success()) {
    TV_WARN(kGeoTarget, "⚠️ IP地理位置检测请求失败: HTTP {}", answer->status_text());
    return std::string(kUnknownCountry);
  }
  auto geo = read_geo_location(answer->body);
  if (!geo) {
    TV_WARN(kGeoTarget, "⚠️ 解析地理位置信息失败: {}", geo.error());
    return std::string(kUnknownCountry);
  }
  TV_INFO(kGeoTarget, "✅ 检测到地理位置: {} ({})", geo->country, geo->city.value_or(""));
  return geo->country;
}

std::optional<ProxyInfo> choose_update_proxy(const config::ConfigCell& settings, const UpdateProxyDeps& deps) {
  // Works on a copy, so the slow network calls below run outside the cell's callback and see one
  // consistent set of values.
  const config::ProxyConfig cfg = settings.with([](const config::AppConfig& c) { return c.proxy_config; });
  TV_INFO(kUpdaterTarget, "📋 代理配置: auto_detect={}, enabled={}, only_for_cn={}", cfg.auto_detect, cfg.enabled,
          cfg.only_for_cn);
  // Automatic detection takes precedence over `enabled`: when both are set and nothing is found,
  // the answer is a direct connection and the manual proxy is not tried.
  if (cfg.auto_detect) {
    TV_INFO(kUpdaterTarget, "🔍 启用自动代理检测");
    const std::string country = deps.detect_country();
    TV_INFO(kUpdaterTarget, "🌍 检测到国家代码: {}", country);
    // With `only_for_cn` set, a failed lookup gives "UNKNOWN" and so a direct connection. With it
    // off, the country is still looked up but does not affect the choice.
    if (!cfg.only_for_cn || country == "CN") {
      TV_INFO(kUpdaterTarget, "✅ 满足代理使用条件，开始检测本地代理");
      if (auto found = deps.detect_local_proxy()) {
        TV_INFO(kUpdaterTarget, "✅ 使用自动检测的代理: {}:{} ({})", found->host, found->port, proxy_type_text(found->proxy_type));
        return found;
      }
      TV_WARN(kUpdaterTarget, "⚠️ 未检测到可用代理，使用直连");
      return std::nullopt;
    }
    TV_INFO(kUpdaterTarget, "ℹ️ 不满足代理使用条件（非CN地区），使用直连");
    return std::nullopt;
  }
  if (cfg.enabled) {
    TV_INFO(kUpdaterTarget, "🔧 使用手动配置的代理");
    // The manual proxy is returned without a probe.
    ProxyInfo manual{proxy_type_from(cfg.proxy_type), cfg.host, cfg.port};
    TV_INFO(kUpdaterTarget, "✅ 使用手动代理: {}:{} ({})", manual.host, manual.port, proxy_type_text(manual.proxy_type));
    return manual;
  }
  TV_INFO(kUpdaterTarget, "ℹ️ 未启用代理，使用直连");
  return std::nullopt;
}

}  // namespace tv::network
