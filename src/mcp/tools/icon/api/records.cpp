/*
 * Maps the icon structs to their JSON keys. Each record() hands out one descriptor, built on first
 * use and shared from then on, that pairs a key with a member and says whether the key must be
 * present. The search and detail code reads service answers through IconfontApiResponse and
 * DetailResponse, whose descriptors lead down to the nested icon, user and repository records. The
 * key strings are the wire format: renaming a member is harmless, while changing a key changes
 * what is read or sent.
 */
#include "mcp/tools/icon/api/api.hpp"

namespace tv::mcp::icon {
namespace {

// Service answers: JSON null where a list or a number is expected reads as absent.
template <class T>
struct NullAsDefault {
  // Asks for a null before handing over to the normal codec. A reader error is passed on, a null
  // is consumed and gives T's default, and anything else is read as usual. So "icons": null
  // becomes an empty list and "count": null becomes 0, where the members have no optional to hold
  // the absence.
  static json::Status read(json::Reader& r, T& v) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
      // Assigned explicitly so that a value already in v does not survive a null.
      v = T{};
      return {};
    }
    return json::Codec<T>::read(r, v);
  }
  // Nothing remembers that a value arrived as null, so it is written as T's plain default.
  static json::OrderedJson write(const T& v) { return json::Codec<T>::write(v); }
};

}  // namespace

const json::RecordDesc<IconfontUser>& IconfontUser::record() {
  // A user without a nickname is accepted, and to_item() then leaves the author empty.
  static const json::RecordDesc<IconfontUser> d{"struct IconfontUser", {json::field("nickname", &IconfontUser::nickname)}};
  return d;
}

const json::RecordDesc<IconfontRepository>& IconfontRepository::record() {
  // The id is optional here, unlike an icon's own, so a repository that has only a name still
  // passes that name on to the page.
  static const json::RecordDesc<IconfontRepository> d{"struct IconfontRepository",
                                                      {json::field("id", &IconfontRepository::id),
                                                       json::field("name", &IconfontRepository::name)}};
  return d;
}

const json::RecordDesc<IconfontIcon>& IconfontIcon::record() {
  // The id is the one key an icon cannot lack: to_item() builds a replacement name from it, and
  // the detail request is addressed by it. show_svg has two uses, as svg_content in search results
  // and as the whole answer of the detail fetch.
  static const json::RecordDesc<IconfontIcon> d{"struct IconfontIcon",
                                                {
                                                    json::required("id", &IconfontIcon::id),
                                                    json::field("name", &IconfontIcon::name),
                                                    json::field("font_class", &IconfontIcon::font_class),
                                                    json::field("unicode", &IconfontIcon::unicode),
                                                    json::field("show_svg", &IconfontIcon::show_svg),
                                                    json::field("user", &IconfontIcon::user),
                                                    json::field("repository", &IconfontIcon::repository),
                                                    json::field("created_at", &IconfontIcon::created_at),
                                                }};
  return d;
}

const json::RecordDesc<IconfontSearchData>& IconfontSearchData::record() {
  // The wrapper is named as the codec for both keys because these members are plain values. A
  // count that ends up as 0 makes has_more false whatever the page.
  static const json::RecordDesc<IconfontSearchData> d{
      "struct IconfontSearchData",
      {json::field<NullAsDefault<std::vector<IconfontIcon>>>("icons", &IconfontSearchData::icons),
       json::field<NullAsDefault<std::uint32_t>>("count", &IconfontSearchData::count)}};
  return d;
}

const json::RecordDesc<IconfontApiResponse>& IconfontApiResponse::record() {
  // The code is required because the caller compares it with 200 before it looks at anything else.
  // data is optional so that an error answer without it can still be read and its code and message
  // reported; a successful code without data is refused later, in search_icon_service().
  static const json::RecordDesc<IconfontApiResponse> d{"struct IconfontApiResponse",
                                                       {json::required("code", &IconfontApiResponse::code),
                                                        json::field("message", &IconfontApiResponse::message),
                                                        json::field("data", &IconfontApiResponse::data)}};
  return d;
}

const json::RecordDesc<DetailData>& DetailData::record() {
  // An answer without an icon still reads, which lets fetch_icon_svg() report the missing drawing
  // by id instead of as a parse failure.
  static const json::RecordDesc<DetailData> d{"struct DetailData", {json::field("icon", &DetailData::icon)}};
  return d;
}

const json::RecordDesc<DetailResponse>& DetailResponse::record() {
  // No message key is mapped, so a code other than 200 from the detail endpoint is reported with a
  // fixed text.
  static const json::RecordDesc<DetailResponse> d{
      "struct DetailResponse",
      {json::required("code", &DetailResponse::code), json::field("data", &DetailResponse::data)}};
  return d;
}

const json::RecordDesc<IconItem>& IconItem::record() {
  // name and font_class are required here although the service may omit them. The two rules fit
  // together because to_item() fills the gaps, with "icon_" and the id for a name and with an
  // empty string for a font class.
  static const json::RecordDesc<IconItem> d{"struct IconItem",
                                            {
                                                json::required("id", &IconItem::id),
                                                json::required("name", &IconItem::name),
                                                json::required("font_class", &IconItem::font_class),
                                                json::field("unicode", &IconItem::unicode),
                                                json::field("svg_content", &IconItem::svg_content),
                                                json::field("preview_url", &IconItem::preview_url),
                                                json::field("author", &IconItem::author),
                                                json::field("repository_name", &IconItem::repository_name),
                                                json::field("repository_id", &IconItem::repository_id),
                                                json::field("created_at", &IconItem::created_at),
                                            }};
  return d;
}

const json::RecordDesc<IconSearchRequest>& IconSearchRequest::record() {
  // Only the query must be present, and a blank one still reads; search_icon_service() refuses it.
  // Missing options stay empty here and get their defaults in resolve(), so a change of default
  // belongs there and not in this table.
  static const json::RecordDesc<IconSearchRequest> d{"struct IconSearchRequest",
                                                     {
                                                         json::required("query", &IconSearchRequest::query),
                                                         json::field("style", &IconSearchRequest::style),
                                                         json::field("fills", &IconSearchRequest::fills),
                                                         json::field("sort_type", &IconSearchRequest::sort_type),
                                                         json::field("page", &IconSearchRequest::page),
                                                         json::field("page_size", &IconSearchRequest::page_size),
                                                         json::field("from_collection", &IconSearchRequest::from_collection),
                                                     }};
  return d;
}

const json::RecordDesc<IconSearchResult>& IconSearchResult::record() {
  // All five keys are required, unlike in the service records above, because search_icon_service()
  // sets each of them in every result it builds.
  static const json::RecordDesc<IconSearchResult> d{"struct IconSearchResult",
                                                    {
                                                        json::required("icons", &IconSearchResult::icons),
                                                        json::required("total", &IconSearchResult::total),
                                                        json::required("page", &IconSearchResult::page),
                                                        json::required("page_size", &IconSearchResult::page_size),
                                                        json::required("has_more", &IconSearchResult::has_more),
                                                    }};
  return d;
}

const json::RecordDesc<IconCacheStats>& IconCacheStats::record() {
  // The four counters are plain numbers that stats() fills on each call. Only the optional memory
  // figure is mapped as a key that may be missing.
  static const json::RecordDesc<IconCacheStats> d{"struct IconCacheStats",
                                                  {
                                                      json::required("total_entries", &IconCacheStats::total_entries),
                                                      json::required("valid_entries", &IconCacheStats::valid_entries),
                                                      json::required("expired_entries", &IconCacheStats::expired_entries),
                                                      json::required("cache_expiry_minutes", &IconCacheStats::cache_expiry_minutes),
                                                      json::field("memory_usage_bytes", &IconCacheStats::memory_usage_bytes),
                                                  }};
  return d;
}

const json::RecordDesc<ClearCacheRequest>& ClearCacheRequest::record() {
  // The last argument is the value for an absent key. An empty object therefore clears the whole
  // cache; keeping the fresh entries has to be asked for with expired_only set to true.
  static const json::RecordDesc<ClearCacheRequest> d{"struct ClearCacheRequest",
                                                     {json::field("expired_only", &ClearCacheRequest::expired_only, false)}};
  return d;
}

const json::RecordDesc<ClearCacheResult>& ClearCacheResult::record() {
  // Both counts are required even when one is zero: a full clear reports a remaining_count of 0.
  static const json::RecordDesc<ClearCacheResult> d{"struct ClearCacheResult",
                                                    {json::required("cleared_count", &ClearCacheResult::cleared_count),
                                                     json::required("remaining_count", &ClearCacheResult::remaining_count)}};
  return d;
}

}  // namespace tv::mcp::icon
