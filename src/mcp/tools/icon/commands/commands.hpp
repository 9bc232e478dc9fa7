// The icon workshop's command bodies: search through the cache, cache statistics and clearing,
// saving picked icons as SVG and PNG files, one icon's SVG for preview, the clipboard copy, the
// folder pick and the workshop settings. Each is a plain function; the desktop program serves
// them and hands in what it owns (the settings cell, the clipboard, the folder dialog).
//
//   auto result = icon::save_icons(request);                  // per-icon failures inside
//   auto cfg = icon::get_icon_config(cell);
//   icon::copy_icon_to_clipboard(item, [&](std::string text) { return shell.put_text(text); });
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcp/tools/icon/api/api.hpp"
#include "utils/json/record.hpp"

namespace tv::mcp::icon {

inline constexpr std::string_view kSearchFailed = "搜索失败: {}";
inline constexpr std::string_view kSearchLog = "搜索图标: query={}, page={}";
inline constexpr std::string_view kSearchFailedLog = "图标搜索失败: {}";
inline constexpr std::string_view kClearLog = "清空图标缓存: expired_only={}";
inline constexpr std::string_view kMkdirFailed = "创建目录失败: {}";
inline constexpr std::string_view kSaveLog = "保存图标: count={}, path={}, format={}";
inline constexpr std::string_view kFetchSvgFailed = "获取 SVG 失败: {}";
inline constexpr std::string_view kWriteSvgFailed = "写入 SVG 文件失败: {}";
inline constexpr std::string_view kPngFailed = "PNG 转换失败: {}";
inline constexpr std::string_view kSaveIconFailedLog = "保存图标 {} 失败: {}";
inline constexpr std::string_view kSaveDoneLog = "图标保存完成: 成功 {}, 失败 {}";
inline constexpr std::string_view kContentLog = "获取图标内容: id={}, format={}";
inline constexpr std::string_view kContentFailed = "获取图标内容失败: {}";
inline constexpr std::string_view kPngAsSvgLog = "PNG 格式暂不支持，返回 SVG";
inline constexpr std::string_view kCopyLog = "复制图标到剪贴板: id={}";
inline constexpr std::string_view kCopyFailed = "复制到剪贴板失败: {}";
inline constexpr std::string_view kCopiedLog = "图标已复制到剪贴板";
inline constexpr std::string_view kDialogDropped = "对话框选择被取消";
inline constexpr std::string_view kConfigLog = "更新图标工坊配置: {}";
inline constexpr std::string_view kLockFailed = "锁定配置失败: {}";
inline constexpr std::string_view kSaveConfigFailed = "保存配置失败: {}";
inline constexpr std::string_view kGetConfigFailed = "获取配置失败: {}";
inline constexpr std::string_view kDefaultSavePath = "assets/icons";

enum class IconFormat { Svg, Png, Both };
std::string_view format_text(IconFormat f);   // "svg"
std::string_view format_debug(IconFormat f);  // "Svg"

struct IconSaveRequest {
  std::vector<IconItem> icons;
  std::string save_path;
  IconFormat format = IconFormat::Svg;
  std::optional<std::uint32_t> png_size;
  static const json::RecordDesc<IconSaveRequest>& record();
};

struct IconSaveItem {
  std::uint64_t id = 0;
  std::string name;
  bool success = false;
  std::vector<std::string> saved_paths;
  std::optional<std::string> error;
  static const json::RecordDesc<IconSaveItem>& record();
};

struct IconSaveResult {
  std::vector<IconSaveItem> items;
  std::uint32_t success_count = 0, failed_count = 0;
  std::string save_path;
  static const json::RecordDesc<IconSaveResult>& record();
};

struct IconContentRequest {
  std::uint64_t id = 0;
  IconFormat format = IconFormat::Svg;
  std::optional<std::uint32_t> png_size;
  static const json::RecordDesc<IconContentRequest>& record();
};

struct IconContentResult {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> svg_content;
  std::optional<std::string> png_base64;
  std::string mime_type = "image/svg+xml";
  static const json::RecordDesc<IconContentResult>& record();
};

struct IconConfig {
  std::optional<std::string> default_save_path;
  IconFormat default_format = IconFormat::Svg;
  std::optional<std::uint32_t> default_png_size;
  std::optional<std::uint64_t> cache_expiry_minutes;
  static const json::RecordDesc<IconConfig>& record();
};
// IconConfig { default_save_path: Some("a"), default_format: Svg, default_png_size: None, ... }
std::string debug_form(const IconConfig& config);

// Letters and digits in the Unicode sense and "-" stay, every other character becomes "_";
// empty gives "icon"; more than 64 bytes are cut at the last character boundary within them.
std::string sanitize_icon_file_name(std::string_view name);

// search_icons: logs, then the cached search; failures as "搜索失败: {}".
std::expected<IconSearchResult, std::string> search_icons(const IconSearchRequest& request, IconCache& cache = icon_cache());
IconCacheStats get_icon_cache_stats(IconCache& cache = icon_cache());
ClearCacheResult clear_icon_cache(const ClearCacheRequest& request, IconCache& cache = icon_cache());

// Fails only when the folder cannot be created; single icons fail inside the result. Two icons
// of one call that would share a file name do not overwrite each other: the later one's name
// gets "_{id}".
std::expected<IconSaveResult, std::string> save_icons(const IconSaveRequest& request);

std::expected<IconContentResult, std::string> get_icon_content(const IconContentRequest& request);

// Puts the text on the system clipboard, or says why not.
using PutClipboardText = std::function<std::expected<void, std::string>(const std::string& text)>;
std::expected<void, std::string> copy_icon_to_clipboard(const IconItem& icon, const PutClipboardText& put);

// The folder dialog's one answer: a folder, or nothing when closed without a choice. An error
// means the dialog never answered.
using PickFolder = std::function<std::expected<std::optional<std::string>, std::string>(
    const std::optional<std::string>& start_folder)>;
std::expected<std::optional<std::string>, std::string> select_icon_save_directory(
    const std::optional<std::string>& default_path, const PickFolder& pick);

// Writes the file through `save` after the lock is released; the cache's expiry changes first.
using SaveConfig = std::function<std::expected<void, std::string>()>;
std::expected<void, std::string> set_icon_config(const IconConfig& config, config::ConfigCell& cell, const SaveConfig& save,
                                                 IconCache& cache = icon_cache());
// All four fields set: stored values or "assets/icons", svg, 64, 30.
IconConfig get_icon_config(const config::ConfigCell& cell);

}  // namespace tv::mcp::icon

namespace tv::json {
template <>
struct EnumVariants<tv::mcp::icon::IconFormat> {
  static constexpr std::array<std::pair<std::string_view, tv::mcp::icon::IconFormat>, 3> list{{
      {"svg", tv::mcp::icon::IconFormat::Svg},
      {"png", tv::mcp::icon::IconFormat::Png},
      {"both", tv::mcp::icon::IconFormat::Both},
  }};
};
}  // namespace tv::json
