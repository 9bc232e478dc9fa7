/*
 * Searches the icon service behind an in-memory cache and fetches single drawings. A search
 * rejects blank text, fills in defaults, looks in the cache, and only then builds a client and
 * posts the form, trying up to three times. The answer is converted to page items, stored under
 * the same key that was looked up, and returned. Cached entries carry only the time they were
 * stored; the expiry is one shared setting compared at the moment of use. The detail fetch uses
 * the same client setup but neither the cache nor the retry loop.
 */
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "mcp/tools/icon/api/api.hpp"
#include "utils/logger/logger.hpp"

namespace tv::mcp::icon {

// ---- cache ----

IconCache::IconCache(Clock clock) : clock_(std::move(clock)) {}

// An empty clock means the steady clock, so changes to the wall clock do not age entries. Several
// callers run this while holding the cache lock, so a supplied clock must not call back into the
// cache.
std::chrono::steady_clock::time_point IconCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<IconSearchResult> IconCache::lookup(const std::string& key) const {
  // A shared lock lets lookups run side by side. It also means an expired entry cannot be removed
  // here: it stays until a store replaces it or clear() drops it.
  std::shared_lock lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  std::uint64_t expiry;
  {
    std::shared_lock expiry_lock(expiry_mutex_);
    expiry = expiry_seconds_;
  }
  // The full age: an entry exactly as old as the expiry is still served.
  const auto age = now() - it->second.stored_at;
  // With an expiry of 1800 s, an age of exactly 1800 s is served and 1800.5 s is a miss.
  if (age > std::chrono::seconds(expiry)) return std::nullopt;
  return it->second.result;
}

void IconCache::store(const std::string& key, IconSearchResult result) {
  // The time is taken before waiting for the lock, so the wait counts towards the age.
  const auto at = now();
  std::unique_lock lock(mutex_);
  // A repeated key replaces the old result and restarts its age. A plain insert would keep the
  // expired entry and the key would miss from then on.
  entries_.insert_or_assign(key, Entry{std::move(result), at});
}

namespace {
// Fractions are cut off, so 1799.9 s counts as 1799. A negative age becomes 0, since cast to
// unsigned it would turn into a huge one and look expired.
std::uint64_t whole_seconds(std::chrono::steady_clock::duration age) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
}  // namespace

IconCacheStats IconCache::stats() const {
  std::shared_lock lock(mutex_);
  std::uint64_t expiry;
  {
    std::shared_lock expiry_lock(expiry_mutex_);
    expiry = expiry_seconds_;
  }
  const auto at = now();
  IconCacheStats out;
  out.total_entries = entries_.size();
  for (const auto& [key, entry] : entries_)
    if (whole_seconds(at - entry.stored_at) < expiry) ++out.valid_entries;
  // Taken as the difference, so valid and expired entries always add up to the total.
  out.expired_entries = out.total_entries - out.valid_entries;
  // Whole minutes, rounded down: 90 s shows as 1 and 59 s as 0.
  out.cache_expiry_minutes = expiry / 60;
  return out;
}

ClearCacheResult IconCache::clear(bool expired_only) {
  std::unique_lock lock(mutex_);
  ClearCacheResult out;
  if (!expired_only) {
    out.cleared_count = entries_.size();
    entries_.clear();
    return out;
  }
  std::uint64_t expiry;
  {
    std::shared_lock expiry_lock(expiry_mutex_);
    expiry = expiry_seconds_;
  }
  const auto at = now();
  const auto before = entries_.size();
  // The exact opposite of the test in stats(), so this removes the entries that stats() would
  // count as expired at the same moment.
  std::erase_if(entries_, [&](const auto& kv) { return whole_seconds(at - kv.second.stored_at) >= expiry; });
  out.cleared_count = before - entries_.size();
  out.remaining_count = entries_.size();
  return out;
}

std::uint64_t IconCache::expiry_seconds() const {
  std::shared_lock lock(expiry_mutex_);
  return expiry_seconds_;
}

void IconCache::set_expiry_seconds(std::uint64_t seconds) {
  std::unique_lock lock(expiry_mutex_);
  // Takes effect for entries already stored, since their age is compared with this value at each
  // use.
  expiry_seconds_ = seconds;
}

IconCache& icon_cache() {
  static IconCache cache;
  return cache;
}

namespace {

// The request with its defaults filled in. The cache key, the form and the result's page numbers
// all draw on it, so they cannot disagree about a default.
struct Resolved {
  std::string style, fills, sort_type;
  std::uint32_t page, page_size;
  bool from_collection;
};

Resolved resolve(const IconSearchRequest& r) {
  return {r.style.value_or("all"), r.fills.value_or("all"), r.sort_type.value_or("relate"), r.page.value_or(1),
          r.page_size.value_or(50), r.from_collection.value_or(false)};
}

// A bare search for "home" gives "home:all:all:relate:1:50:false". Leaving an option out and
// sending its default share one entry.
std::string key_of(const std::string& query, const Resolved& v) {
  return fmt::format("{}:{}:{}:{}:{}:{}:{}", query, v.style, v.fills, v.sort_type, v.page, v.page_size,
                     v.from_collection ? "true" : "false");
}

// Rust-style trim: Unicode White_Space at both ends; a text of only such characters is blank.
bool is_blank(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // Steps over one whole code point, so the three bytes of an ideographic space count as one
    // blank. Malformed UTF-8 gives a negative value and counts as text. An empty string never
    // enters the loop and is blank.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::chrono::milliseconds request_timeout() {
  if (const char* v = std::getenv(kTimeoutEnv); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole value must be a positive number: "5000" is used, while "5s", "0" and "-1" fall
    // back to the default.
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kRequestTimeout;
}

std::string base_url() {
  if (const char* v = std::getenv(kBaseUrlEnv); v && *v) return v;
  return kIconBaseUrl;
}

// Moves the strings out of the icon, which must not be used afterwards. An icon 42 without a name
// becomes "icon_42". preview_url stays empty, as the service record has no counterpart.
IconItem to_item(IconfontIcon&& icon) {
  IconItem item;
  item.id = icon.id;
  item.name = icon.name ? std::move(*icon.name) : fmt::format("icon_{}", icon.id);
  item.font_class = icon.font_class.value_or("");
  item.unicode = std::move(icon.unicode);
  item.svg_content = std::move(icon.show_svg);
  if (icon.user) item.author = std::move(icon.user->nickname);
  if (icon.repository) {
    item.repository_name = std::move(icon.repository->name);
    item.repository_id = icon.repository->id;
  }
  item.created_at = std::move(icon.created_at);
  return item;
}

// One attempt: the answer, or the message of its failure.
std::expected<IconfontApiResponse, std::string> attempt(const IconClient& client, const http::Request& request) {
  auto answer = client.http.send(request);
  if (!answer) {
    switch (answer.error().kind) {
      case http::ErrorKind::Timeout: return std::unexpected(std::string(kTimedOut));
      case http::ErrorKind::Resolve:
      case http::ErrorKind::Connect:
      case http::ErrorKind::Tls:
        return std::unexpected(std::string(kConnectFailed));
      default: return std::unexpected(fmt::format(fmt::runtime(kRequestFailed), answer.error().message));
    }
  }
  // The checks go from the outside in: HTTP status, then JSON, then the service's own code, which
  // can report an error inside a successful HTTP answer.
  if (!answer->is_success()) return std::unexpected(fmt::format(fmt::runtime(kBadStatus), answer->status_text()));
  auto body = json::read_text<IconfontApiResponse>(answer->body);
  if (!body) return std::unexpected(fmt::format(fmt::runtime(kBadJson), body.error()));
  if (body->code != 200)
    return std::unexpected(
        fmt::format(fmt::runtime(kApiError), body->code, body->message ? *body->message : std::string(kUnknownError)));
  return std::move(*body);
}

}  // namespace

std::string cache_key(const IconSearchRequest& request) { return key_of(request.query, resolve(request)); }

std::expected<IconClient, std::string> create_icon_client() {
  http::ClientOptions options;
  options.timeout = request_timeout();
  options.proxy_mode = http::ProxyMode::Direct;
  options.user_agent = kUserAgent;
  // http::Client itself cannot fail to build; libcurl problems surface as request errors.
  return IconClient{http::Client(options), base_url()};
}

std::expected<IconSearchResult, std::string> search_icon_service(const IconSearchRequest& request, IconCache& cache,
                                                                 const Sleep& sleep) {
  // Tested before the cache and the network. The query itself is not trimmed: surrounding blanks
  // go into both the key and the form.
  if (is_blank(request.query)) return std::unexpected(std::string(kEmptyQuery));
  const Resolved v = resolve(request);
  const std::string key = key_of(request.query, v);
  if (auto hit = cache.lookup(key)) {
    TV_DEBUG(kApiTarget, fmt::runtime(kCacheHit), key);
    return std::move(*hit);
  }

  http::Pairs form = {{"q", request.query},
                      {"sortType", v.sort_type},
                      {"page", std::to_string(v.page)},
                      {"pageSize", std::to_string(v.page_size)}};
  // "all" means no filter, so the field is left out of the form although the cache key spells it
  // out.
  if (request.style && *request.style != "all") form.emplace_back("sType", *request.style);
  if (request.fills && *request.fills != "all") form.emplace_back("fills", *request.fills);
  if (v.from_collection) form.emplace_back("fromCollection", "1");
  std::string body;
  for (const auto& [k, value] : form) {
    if (!body.empty()) body += '&';
    // Keys and values are encoded separately, so an ampersand inside a query cannot start a new
    // field. The plain search sends q=home&sortType=relate&page=1&pageSize=50.
    body += http::form_encode(k) + "=" + http::form_encode(value);
  }

  auto client = create_icon_client();
  if (!client) return std::unexpected(client.error());
  http::Request post;
  post.method = "POST";
  post.url = client->base_url + "/api/icon/search.json";
  post.headers = {{"Accept", "*/*"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = std::move(body);

  std::expected<IconfontApiResponse, std::string> answer = std::unexpected(std::string());
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      // Gives 200 ms before the second attempt and 400 ms before the third; none follows the last.
      // Every kind of failure is retried, so with the default timeout a search can take about 90.6
      // s.
      const auto wait = std::chrono::milliseconds(100 << n);
      if (sleep) sleep(wait);
      else std::this_thread::sleep_for(wait);
      TV_DEBUG(kApiTarget, fmt::runtime(kRetrying), n + 1);
    }
    answer = attempt(*client, post);
    if (answer) break;
  }
  // Only the last attempt's message is returned; earlier ones are overwritten.
  if (!answer) return std::unexpected(answer.error());
  // An answer without data is neither retried nor cached.
  if (!answer->data) return std::unexpected(std::string(kNoData));

  IconSearchResult result;
  result.icons.reserve(answer->data->icons.size());
  for (auto& icon : answer->data->icons) result.icons.push_back(to_item(std::move(icon)));
  // The count drives has_more: with 120 matches and 50 per page, page 2 gives 100 < 120 and has
  // more, page 3 gives 150 and has none.
  result.total = answer->data->count;
  result.page = v.page;
  result.page_size = v.page_size;
  // In 64 bits: page × page_size can pass 2^32 and would wrap into a false "more pages".
  result.has_more = static_cast<std::uint64_t>(v.page) * v.page_size < result.total;
  // Only successful answers get here, including those with no icons, so a failure is never served
  // from the cache. Equal searches running at once each ask the service, and the last to finish is
  // kept.
  cache.store(key, result);
  return result;
}

std::expected<std::string, std::string> fetch_icon_svg(std::uint64_t id, const std::optional<std::string>& carried_svg) {
  if (carried_svg && !carried_svg->empty()) return *carried_svg;
  auto client = create_icon_client();
  if (!client) return std::unexpected(client.error());
  http::Request get;
  get.url = client->base_url + "/api/icon/detail.json";
  get.query = {{"id", std::to_string(id)}};
  get.headers = {{"Accept", "*/*"}};
  auto answer = client->http.send(get);
  // Reports the client's own message, without the grouping into timeout and connection texts that
  // attempt() applies to searches.
  if (!answer) return std::unexpected(fmt::format(fmt::runtime(kDetailFailed), answer.error().message));
  if (!answer->is_success()) return std::unexpected(fmt::format(fmt::runtime(kDetailFailed), answer->status_text()));
  auto detail = json::read_text<DetailResponse>(answer->body);
  if (!detail) return std::unexpected(fmt::format(fmt::runtime(kDetailBadJson), detail.error()));
  if (detail->code != 200) return std::unexpected(std::string(kDetailApiError));
  // Each level is optional in the records, so all three are tested from the outside in before the
  // drawing is taken.
  if (!detail->data || !detail->data->icon || !detail->data->icon->show_svg)
    return std::unexpected(fmt::format(fmt::runtime(kNoSvg), id));
  return std::move(*detail->data->icon->show_svg);
}

}  // namespace tv::mcp::icon
