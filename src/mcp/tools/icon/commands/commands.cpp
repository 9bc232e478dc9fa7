/*
 * Turns icon requests into files, previews, clipboard text and stored settings. Saving, preview
 * and copying each get their markup from fetch_icon_svg, while the cache is used by search,
 * statistics, clearing and the expiry setting. save_icons derives a distinct file stem for each
 * icon and hands it to save_one, whose failure ends that icon but not the batch. Settings live in
 * the config cell: set_icon_config writes them there and get_icon_config reads them back with
 * fallbacks filled in. Errors travel as text in std::expected, mostly wrapped in a message
 * template from the header.
 */
#include "mcp/tools/icon/commands/commands.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::icon {

namespace stdfs = std::filesystem;

// These spellings are also the stored form of the default format: set_icon_config writes them and
// get_icon_config compares against "png" and "both", so a changed word here must change there too.
std::string_view format_text(IconFormat f) {
  switch (f) {
    case IconFormat::Png: return "png";
    case IconFormat::Both: return "both";
    default: return "svg";
  }
}

// Capitalised spelling for log lines and debug_form; it is not what gets stored in the settings.
std::string_view format_debug(IconFormat f) {
  switch (f) {
    case IconFormat::Png: return "Png";
    case IconFormat::Both: return "Both";
    default: return "Svg";
  }
}

// The descriptor is a function-local static: it is built on the first call, initialised once even
// when threads race, and the returned reference stays valid until static destruction at exit. The
// other record() functions here follow the same pattern.
const json::RecordDesc<IconSaveRequest>& IconSaveRequest::record() {
  static const json::RecordDesc<IconSaveRequest> d{"struct IconSaveRequest",
                                                   {
                                                       json::required("icons", &IconSaveRequest::icons),
                                                       json::required("save_path", &IconSaveRequest::save_path),
                                                       json::field("format", &IconSaveRequest::format, IconFormat::Svg),
                                                       json::field("png_size", &IconSaveRequest::png_size),
                                                   }};
  return d;
}

const json::RecordDesc<IconSaveItem>& IconSaveItem::record() {
  static const json::RecordDesc<IconSaveItem> d{"struct IconSaveItem",
                                                {
                                                    json::required("id", &IconSaveItem::id),
                                                    json::required("name", &IconSaveItem::name),
                                                    json::required("success", &IconSaveItem::success),
                                                    json::required("saved_paths", &IconSaveItem::saved_paths),
                                                    json::field("error", &IconSaveItem::error),
                                                }};
  return d;
}

const json::RecordDesc<IconSaveResult>& IconSaveResult::record() {
  static const json::RecordDesc<IconSaveResult> d{"struct IconSaveResult",
                                                  {
                                                      json::required("items", &IconSaveResult::items),
                                                      json::required("success_count", &IconSaveResult::success_count),
                                                      json::required("failed_count", &IconSaveResult::failed_count),
                                                      json::required("save_path", &IconSaveResult::save_path),
                                                  }};
  return d;
}

const json::RecordDesc<IconContentRequest>& IconContentRequest::record() {
  static const json::RecordDesc<IconContentRequest> d{"struct IconContentRequest",
                                                      {
                                                          json::required("id", &IconContentRequest::id),
                                                          json::field("format", &IconContentRequest::format, IconFormat::Svg),
                                                          json::field("png_size", &IconContentRequest::png_size),
                                                      }};
  return d;
}

// The two content members are optional and so are listed with field rather than required;
// get_icon_content fills svg_content and leaves png_base64 empty.
const json::RecordDesc<IconContentResult>& IconContentResult::record() {
  static const json::RecordDesc<IconContentResult> d{"struct IconContentResult",
                                                     {
                                                         json::required("id", &IconContentResult::id),
                                                         json::required("name", &IconContentResult::name),
                                                         json::field("svg_content", &IconContentResult::svg_content),
                                                         json::field("png_base64", &IconContentResult::png_base64),
                                                         json::required("mime_type", &IconContentResult::mime_type),
                                                     }};
  return d;
}

const json::RecordDesc<IconConfig>& IconConfig::record() {
  static const json::RecordDesc<IconConfig> d{"struct IconConfig",
                                              {
                                                  json::field("default_save_path", &IconConfig::default_save_path),
                                                  json::field("default_format", &IconConfig::default_format, IconFormat::Svg),
                                                  json::field("default_png_size", &IconConfig::default_png_size),
                                                  json::field("cache_expiry_minutes", &IconConfig::cache_expiry_minutes),
                                              }};
  return d;
}

namespace {
// For the numeric options, where 64 prints as Some(64) and an empty one as None. Text goes through
// text::debug_optional instead, because "{}" would print a string without quotes.
template <class T>
std::string debug_some(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}
}  // namespace

std::string debug_form(const IconConfig& c) {
  // Doubled braces are fmt's escape for literal ones; the single pairs take the four arguments in
  // order.
  return fmt::format("IconConfig {{ default_save_path: {}, default_format: {}, default_png_size: {}, cache_expiry_minutes: {} }}",
                     text::debug_optional(c.default_save_path), format_debug(c.default_format),
                     debug_some(c.default_png_size), debug_some(c.cache_expiry_minutes));
}

// Dots, spaces and path separators are all replaced, so the result is one path component without
// an extension: "home 2.svg" becomes "home_2_svg". Only an empty input yields "icon"; a name of
// three dots yields "___".
std::string sanitize_icon_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // U8_NEXT works on signed 32-bit indexes, hence the cast of the length below.
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    // U8_NEXT moves i past the whole sequence, so the start is kept to copy the original bytes
    // afterwards.
    const std::int32_t start = i;
    UChar32 c;
    // An ill-formed sequence sets c to a negative value and still advances i, so the loop ends on
    // broken input and such bytes turn into "_".
    U8_NEXT(name.data(), i, n, c);
    bool keep = false;
    if (c == '-') keep = true;
    else if (c >= 0) {
      const auto type = u_charType(c);
      // The alphabetic property covers letters of all scripts, and the number categories add
      // digits and signs such as "²". A combining mark without that property, such as U+0301,
      // becomes "_".
      keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
             type == U_OTHER_NUMBER;
    }
    if (keep) out.append(name.substr(start, i - start));
    else out += '_';
  }
  if (out.empty()) return "icon";
  if (out.size() > 64) {
    // out[cut] is the first byte to be dropped; if it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to the lead byte. With 22 three-byte characters
    // (66 bytes), byte 64 is inside the last one, cut drops to 63 and 21 whole characters remain.
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// The log gets the service's bare error, while the caller gets it wrapped in the search failure
// template.
std::expected<IconSearchResult, std::string> search_icons(const IconSearchRequest& request, IconCache& cache) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kSearchLog), request.query,
           request.page ? fmt::format("Some({})", *request.page) : std::string("None"));
  auto result = search_icon_service(request, cache);
  if (!result) {
    TV_ERROR(kCommandsTarget, fmt::runtime(kSearchFailedLog), result.error());
    // fmt::runtime turns off the compile-time format check, so a template in the header that asks
    // for more arguments than are passed here throws when the failure path runs.
    return std::unexpected(fmt::format(fmt::runtime(kSearchFailed), result.error()));
  }
  return result;
}

IconCacheStats get_icon_cache_stats(IconCache& cache) { return cache.stats(); }

ClearCacheResult clear_icon_cache(const ClearCacheRequest& request, IconCache& cache) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kClearLog), request.expired_only);
  return cache.clear(request.expired_only);
}

namespace {

std::string errno_text(const std::error_code& ec) { return ec.message(); }

// One icon's files; the paths written or the message of the failing step.
std::expected<std::vector<std::string>, std::string> save_one(const IconItem& icon, const stdfs::path& folder,
                                                              const std::string& stem, IconFormat format,
                                                              std::uint32_t png_size) {
  // Fetched once and used for both files; if this fails, nothing has been written for the icon.
  auto svg = fetch_icon_svg(icon.id, icon.svg_content);
  if (!svg) return std::unexpected(fmt::format(fmt::runtime(kFetchSvgFailed), svg.error()));
  std::vector<std::string> paths;
  // Both format tests are negative so that Both passes each of them. The SVG comes first, so when
  // the PNG step then fails, the SVG stays on disk although only the error message is returned.
  if (format != IconFormat::Png) {
    const auto path = folder / (stem + ".svg");
    // The SVG file gets the cleaned markup, with permissions that let the owner write and everyone
    // read.
    if (auto st = fs::write_atomic(path, clean_svg(*svg), 0644); !st)
      return std::unexpected(fmt::format(fmt::runtime(kWriteSvgFailed), st.error()));
    paths.push_back(path.string());
  }
  if (format != IconFormat::Svg) {
    const auto path = folder / (stem + ".png");
    // The converter receives the markup as fetched and writes the file itself, so only a status
    // comes back.
    if (auto st = svg_to_png(*svg, path.string(), png_size); !st)
      return std::unexpected(fmt::format(fmt::runtime(kPngFailed), st.error()));
    paths.push_back(path.string());
  }
  return paths;
}

}  // namespace

// An empty icon list still creates the folder and returns a result with no items and both counts
// at zero.
std::expected<IconSaveResult, std::string> save_icons(const IconSaveRequest& request) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kSaveLog), request.icons.size(), request.save_path, format_debug(request.format));
  const stdfs::path folder(request.save_path);
  std::error_code ec;
  // With an error code, exists reports false instead of throwing. create_directories then sets ec
  // afresh, so only its own failure ends the call.
  if (!stdfs::exists(folder, ec)) {
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kMkdirFailed), errno_text(ec)));
  }
  IconSaveResult result;
  result.save_path = request.save_path;
  std::set<std::string> used;  // file names taken by earlier icons of this call
  // The same fallback number as in get_icon_config; the stored settings are not consulted here, so
  // a caller wanting the configured size must pass it.
  const std::uint32_t png_size = request.png_size.value_or(64);
  for (const auto& icon : request.icons) {
    // Different names can sanitize to the same stem, so the check uses the stem, not the name. For
    // "a b" with id 7 and "a/b" with id 9, the stems are "a_b" and "a_b_9"; if "a_b_9" were taken
    // as well, the loop would go on to "a_b_9_9". The suffix comes after the 64-byte cut, so a
    // stem can be longer than that.
    std::string stem = sanitize_icon_file_name(icon.name);
    while (used.contains(stem)) stem += fmt::format("_{}", icon.id);
    // Reserved even when the icon fails: a file written before the failing step may hold it.
    used.insert(stem);
    auto saved = save_one(icon, folder, stem, request.format, png_size);
    IconSaveItem item;
    // The item keeps the caller's id and original name; the sanitized stem shows up only in
    // saved_paths.
    item.id = icon.id;
    item.name = icon.name;
    if (saved) {
      item.success = true;
      item.saved_paths = std::move(*saved);
      ++result.success_count;
    } else {
      // success keeps its default of false and saved_paths stays empty.
      TV_ERROR(kCommandsTarget, fmt::runtime(kSaveIconFailedLog), icon.id, saved.error());
      item.error = saved.error();
      ++result.failed_count;
    }
    // Added on success and failure alike, so items follow the request's order and the two counts
    // add up to its number of icons.
    result.items.push_back(std::move(item));
  }
  TV_DEBUG(kCommandsTarget, fmt::runtime(kSaveDoneLog), result.success_count, result.failed_count);
  return result;
}

// The request carries only an id, so no markup can be passed to the fetch and the name is made up
// from the id: 42 gives "icon_42". A failed fetch fails the whole call.
std::expected<IconContentResult, std::string> get_icon_content(const IconContentRequest& request) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kContentLog), request.id, format_debug(request.format));
  auto svg = fetch_icon_svg(request.id, std::nullopt);
  if (!svg) return std::unexpected(fmt::format(fmt::runtime(kContentFailed), svg.error()));
  // Only a log line: a Png request continues to the same SVG result, and mime_type keeps its
  // default of image/svg+xml, which matches that content.
  if (request.format == IconFormat::Png) TV_DEBUG(kCommandsTarget, "{}", kPngAsSvgLog);
  IconContentResult out;
  out.id = request.id;
  out.name = fmt::format("icon_{}", request.id);
  out.svg_content = std::move(*svg);
  return out;
}

// The markup is fetched before the clipboard callback is looked at, so a fetch failure is the one
// reported when both would fail. Its message uses the content template, clipboard failures the
// copy template.
std::expected<void, std::string> copy_icon_to_clipboard(const IconItem& icon, const PutClipboardText& put) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kCopyLog), icon.id);
  auto svg = fetch_icon_svg(icon.id, icon.svg_content);
  if (!svg) return std::unexpected(fmt::format(fmt::runtime(kContentFailed), svg.error()));
  const std::string cleaned = clean_svg(*svg);
  // Calling an empty std::function throws std::bad_function_call, so a missing clipboard is turned
  // into an ordinary error first.
  if (!put) return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), "剪贴板不可用"));
  if (auto st = put(cleaned); !st) return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), st.error()));
  TV_DEBUG(kCommandsTarget, "{}", kCopiedLog);
  return {};
}

// Callers must tell three outcomes apart: a folder, an empty optional when the dialog was closed
// without a choice, and an error.
std::expected<std::optional<std::string>, std::string> select_icon_save_directory(
    const std::optional<std::string>& default_path, const PickFolder& pick) {
  std::optional<std::string> start;
  std::error_code ec;
  // The default is offered as a start only if it exists at this moment. Otherwise start stays
  // empty; a failing check counts as missing because the error code overload does not throw.
  if (default_path && !default_path->empty() && stdfs::exists(*default_path, ec)) start = default_path;
  if (!pick) return std::unexpected(std::string(kDialogDropped));
  auto answer = pick(start);
  // The callback's own error text is dropped in favour of the fixed message, the same one used
  // when no callback was given.
  if (!answer) return std::unexpected(std::string(kDialogDropped));
  return std::move(*answer);
}

// Changes take effect in memory before saving. If save fails, the cache and the cell already hold
// the new values and the error only tells that they were not persisted.
std::expected<void, std::string> set_icon_config(const IconConfig& config, config::ConfigCell& cell, const SaveConfig& save,
                                                 IconCache& cache) {
  TV_DEBUG(kCommandsTarget, fmt::runtime(kConfigLog), debug_form(config));
  // Minutes become the seconds the cache expects, 30 giving 1800. Without a value the cache keeps
  // its current expiry.
  if (config.cache_expiry_minutes) cache.set_expiry_seconds(*config.cache_expiry_minutes * 60);
  // All four settings are replaced, not merged: an option left empty in the request clears the
  // stored value, and get_icon_config then reports the fallback for it.
  cell.with([&](config::AppConfig& c) {
    auto& m = c.mcp_config;
    m.icon_default_save_path = config.default_save_path;
    m.icon_default_format = std::string(format_text(config.default_format));
    m.icon_default_png_size = config.default_png_size;
    m.icon_cache_expiry_minutes = config.cache_expiry_minutes;
  });
  // An empty save callback is accepted; the update then lives in the cell only and the call
  // succeeds.
  if (save) {
    if (auto st = save(); !st) return std::unexpected(fmt::format(fmt::runtime(kSaveConfigFailed), st.error()));
  }
  return {};
}

// The result is built as a separate value inside the callback, so it holds no reference into the
// cell once with returns.
IconConfig get_icon_config(const config::ConfigCell& cell) {
  return cell.with([](const config::AppConfig& c) {
    const auto& m = c.mcp_config;
    IconConfig out;
    // The fallback applies to an absent path only; a stored empty string is returned as it is.
    out.default_save_path = m.icon_default_save_path.value_or(std::string(kDefaultSavePath));
    // Svg is set first so that an absent or unknown stored word falls back to it. The comparison
    // is case-sensitive, so "PNG" also reads as Svg.
    out.default_format = IconFormat::Svg;
    if (m.icon_default_format == "png") out.default_format = IconFormat::Png;
    else if (m.icon_default_format == "both") out.default_format = IconFormat::Both;
    out.default_png_size = m.icon_default_png_size.value_or(64);
    out.cache_expiry_minutes = m.icon_cache_expiry_minutes.value_or(30);
    return out;
  });
}

}  // namespace tv::mcp::icon
