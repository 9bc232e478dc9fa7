// The icon service: its client, the process-wide search cache in front of it, the detail fetch,
// and the two things done to a fetched drawing (attribute clean-up, PNG rendering).
//
//   auto result = icon::search_icon_service(request);        // cached for the expiry
//   auto svg = icon::fetch_icon_svg(id, item.svg_content);    // carried text wins when not empty
//   std::string tidy = icon::clean_svg(*svg);
//   if (auto st = icon::svg_to_png(*svg, "out.png", 64); !st) ...st.error()...
//
// The cache takes its lock before the lock of its expiry, never the other way round, and holds
// neither across a request or a wait. Tests give a cache of their own with a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/http/http.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp::icon {

inline constexpr std::string_view kApiTarget = "tervane::mcp::tools::icon::api";
inline constexpr std::string_view kCommandsTarget = "tervane::mcp::tools::icon::commands";

// The service base; tests point it at a loopback fake.
inline constexpr const char* kIconBaseUrl = "https://www.iconfont.cn";
inline constexpr const char* kBaseUrlEnv = "TERVANE_ICON_BASE_URL";
inline constexpr const char* kTimeoutEnv = "TERVANE_ICON_TIMEOUT_MS";
inline constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
inline constexpr std::uint64_t kCacheStartSeconds = 1800;
// Larger canvases are refused before anything is allocated (the page offers 16 to 1024).
inline constexpr std::uint32_t kMaxPngSize = 4096;

inline constexpr std::string_view kClientFailed = "创建 HTTP 客户端失败: {}";
inline constexpr std::string_view kEmptyQuery = "搜索关键词不能为空";
inline constexpr std::string_view kTimedOut = "请求超时";
inline constexpr std::string_view kConnectFailed = "网络连接失败";
inline constexpr std::string_view kRequestFailed = "请求失败: {}";
inline constexpr std::string_view kBadStatus = "API 返回错误状态码: {}";
inline constexpr std::string_view kBadJson = "解析响应 JSON 失败: {}";
inline constexpr std::string_view kApiError = "API 返回错误: code={}, message={}";
inline constexpr std::string_view kUnknownError = "未知错误";
inline constexpr std::string_view kNoData = "API 响应缺少 data 字段";
inline constexpr std::string_view kCacheHit = "图标搜索命中缓存: {}";
inline constexpr std::string_view kRetrying = "图标搜索重试第 {} 次";
inline constexpr std::string_view kDetailFailed = "获取图标详情失败: {}";
inline constexpr std::string_view kDetailBadJson = "解析图标详情失败: {}";
inline constexpr std::string_view kDetailApiError = "获取图标详情失败: API 返回错误";
inline constexpr std::string_view kNoSvg = "图标 {} 没有 SVG 内容";
inline constexpr std::string_view kSvgParseFailed = "SVG 解析失败: {}";
inline constexpr std::string_view kInvalidSize = "无效的尺寸";
inline constexpr std::string_view kCanvasFailed = "创建画布失败";
inline constexpr std::string_view kPngSaveFailed = "PNG 保存失败: {}";

// ---- what the service answers (read leniently: unknown keys skipped, null as absent) ----

struct IconfontUser {
  std::optional<std::string> nickname;
  static const json::RecordDesc<IconfontUser>& record();
};

struct IconfontRepository {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  static const json::RecordDesc<IconfontRepository>& record();
};

struct IconfontIcon {
  std::uint64_t id = 0;
  std::optional<std::string> name, font_class, unicode, show_svg;
  std::optional<IconfontUser> user;
  std::optional<IconfontRepository> repository;
  std::optional<std::string> created_at;
  static const json::RecordDesc<IconfontIcon>& record();
};

struct IconfontSearchData {
  std::vector<IconfontIcon> icons;
  std::uint32_t count = 0;
  static const json::RecordDesc<IconfontSearchData>& record();
};

struct IconfontApiResponse {
  std::int32_t code = 0;
  std::optional<std::string> message;
  std::optional<IconfontSearchData> data;
  static const json::RecordDesc<IconfontApiResponse>& record();
};

struct DetailData {
  std::optional<IconfontIcon> icon;
  static const json::RecordDesc<DetailData>& record();
};

struct DetailResponse {
  std::int32_t code = 0;
  std::optional<DetailData> data;
  static const json::RecordDesc<DetailResponse>& record();
};

// ---- what the page sees ----

// Written with all ten keys; read back from the page with id, name and font_class required.
struct IconItem {
  std::uint64_t id = 0;
  std::string name;
  std::string font_class;
  std::optional<std::string> unicode, svg_content, preview_url, author, repository_name;
  std::optional<std::uint64_t> repository_id;
  std::optional<std::string> created_at;
  static const json::RecordDesc<IconItem>& record();
};

struct IconSearchRequest {
  std::string query;
  std::optional<std::string> style, fills, sort_type;
  std::optional<std::uint32_t> page, page_size;
  std::optional<bool> from_collection;
  static const json::RecordDesc<IconSearchRequest>& record();
};

struct IconSearchResult {
  std::vector<IconItem> icons;
  std::uint32_t total = 0;
  std::uint32_t page = 1;
  std::uint32_t page_size = 50;
  bool has_more = false;
  static const json::RecordDesc<IconSearchResult>& record();
};

struct IconCacheStats {
  std::uint64_t total_entries = 0, valid_entries = 0, expired_entries = 0, cache_expiry_minutes = 0;
  std::optional<std::uint64_t> memory_usage_bytes;  // not measured: always null
  static const json::RecordDesc<IconCacheStats>& record();
};

struct ClearCacheRequest {
  bool expired_only = false;
  static const json::RecordDesc<ClearCacheRequest>& record();
};

struct ClearCacheResult {
  std::uint64_t cleared_count = 0, remaining_count = 0;
  static const json::RecordDesc<ClearCacheResult>& record();
};

// ---- the search cache ----

class IconCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit IconCache(Clock clock = {});

  // A copy of the stored result while its full age does not exceed the expiry.
  std::optional<IconSearchResult> lookup(const std::string& key) const;
  void store(const std::string& key, IconSearchResult result);
  // Whole seconds of age against the expiry: an entry exactly as old as the expiry is expired.
  IconCacheStats stats() const;
  ClearCacheResult clear(bool expired_only);

  std::uint64_t expiry_seconds() const;
  void set_expiry_seconds(std::uint64_t seconds);

 private:
  struct Entry {
    IconSearchResult result;
    std::chrono::steady_clock::time_point stored_at;
  };
  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable std::shared_mutex mutex_;  // taken first
  std::map<std::string, Entry> entries_;
  mutable std::shared_mutex expiry_mutex_;  // taken inside mutex_, or alone
  std::uint64_t expiry_seconds_ = kCacheStartSeconds;
};

// The cache of this process, created empty on first use.
IconCache& icon_cache();

// "query:style:fills:sort:page:size:from_collection", defaults applied.
std::string cache_key(const IconSearchRequest& request);

// ---- the client ----

struct IconClient {
  http::Client http;
  std::string base_url;
};

// No proxy of any kind, 30 s for a whole request (TERVANE_ICON_TIMEOUT_MS overrides), the
// browser User-Agent. A fresh one per search and per detail fetch.
std::expected<IconClient, std::string> create_icon_client();

// Waits between attempts; tests replace it to observe them.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The body of `search_icons`: cache, then up to three attempts; the error is the bare message.
std::expected<IconSearchResult, std::string> search_icon_service(const IconSearchRequest& request,
                                                                 IconCache& cache = icon_cache(),
                                                                 const Sleep& sleep = {});

// An icon's SVG: `carried_svg` when not empty, else the detail endpoint (one attempt, no cache).
std::expected<std::string, std::string> fetch_icon_svg(std::uint64_t id, const std::optional<std::string>& carried_svg);

// ---- drawing ----

// Drops double-quoted class and style attributes and single-quoted style attributes with the
// whitespace before them, and leaves one blank after "<svg". Everything else stays.
std::string clean_svg(std::string_view svg);

// Renders into a size × size RGBA PNG at `output_path`: scaled down (never up) to fit the larger
// side, top-left, transparent elsewhere. The drawing is read from memory with no base file, so
// nothing outside it is ever loaded.
std::expected<void, std::string> svg_to_png(std::string_view svg, const std::string& output_path, std::uint32_t png_size);
// The same image as PNG bytes.
std::expected<std::string, std::string> svg_to_png_bytes(std::string_view svg, std::uint32_t png_size);

}  // namespace tv::mcp::icon
