/*
 * Answers a documentation query by fetching text from an outside HTTP service and wrapping it in
 * Markdown as a tool result. The handler gathers settings on each call and passes them to the
 * lookup, which runs the fetch and turns its outcome into a plain or an error-flagged result. A
 * 404 leads to a second request, to the search endpoint, and the suggestions or not-found text it
 * produces still count as a success. Settings travel as arguments, not through shared state.
 */
#include "mcp/tools/context7/context7.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/http/http.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::context7 {
namespace {

constexpr const char* kTarget = "tervane::mcp::tools::context7::mcp";

// The patterns arrive as run-time values, so the compiler doesn't check them. Each must have no
// more than one placeholder, or fmt throws; `kRequestFailed` has two and is therefore formatted
// directly.
std::string format_rt(std::string_view pattern, std::string_view a) { return fmt::format(fmt::runtime(pattern), a); }

// The optional-value form of the request log line: Some("text") / Some(2) / None.
std::string some_page(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

std::string trim(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// Turns an id such as `/vercel/next.js` into the `owner/repo` form that the answer texts tell the
// user to send.
std::string strip_leading_slashes(std::string_view id) {
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  return std::string(id);
}

// 999 stays `999`, while 1500 becomes `1.5K`. There is no larger unit, so 2500000 gives `2500.0K`.
std::string stars_text(std::uint64_t stars) {
  if (stars < 1000) return fmt::format("{}", stars);
  return fmt::format("{:.1f}K", static_cast<double>(stars) / 1000.0);
}

// The first 100 bytes, moved back to a character boundary, then "..."; shorter texts whole.
std::string cut_description(std::string_view d) {
  if (d.size() <= 100) return std::string(d);
  // The limit counts bytes, not characters: in a text of 3-byte characters, byte 100 falls inside
  // the 34th, so 33 characters (99 bytes) remain before the dots.
  return std::string(text::utf8_prefix(d, 100)) + "...";
}

http::Pairs auth_header(const Settings& s) {
  if (!s.api_key) return {};
  return {{"Authorization", "Bearer " + *s.api_key}};
}

// Yields nothing for an unset, empty, non-numeric, zero or negative value, and the caller then
// keeps its default. `500` gives 500 ms, while `500ms` is ignored because of the trailing text.
std::optional<std::chrono::milliseconds> env_millis(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  if (*end != '\0' || n <= 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}

// The library search after a 404; every failure ends in the plain not-found text.
std::string search_libraries(const Context7Request& request, const Settings& settings) {
  const std::string keyword = search_keyword(request.library);
  TV_DEBUG(kTarget, "搜索关键词: {}", keyword);
  const std::string url = settings.base_url + "/search";
  TV_DEBUG(kTarget, "Context7 搜索 URL: {}", http::loggable_url(url));

  http::ClientOptions options;
  // The search has a limit of its own, separate from the one on the documentation request that has
  // already run.
  options.timeout = settings.search_timeout;
  http::Request req;
  req.url = url;
  req.query = {{"query", keyword}};
  req.headers = auth_header(settings);
  auto answer = http::Client(options).send(req);
  // Transport, status and parse failures are all folded into this one value, so a single exit
  // below logs the reason and answers. Each branch overwrites the initial empty response.
  std::expected<SearchResponse, std::string> found;
  if (!answer) {
    found = std::unexpected(answer.error().message);
  } else if (!answer->is_success()) {
    found = std::unexpected(format_rt(kSearchStatusFailed, answer->status_text()));
  } else {
    found = read_search_results(text::utf8_lossy(std::move(answer->body)));
    if (!found) found = std::unexpected(format_rt(kSearchParseFailed, found.error()));
  }
  if (!found) {
    // The reason goes to the debug log alone; the user sees just the not-found text.
    TV_DEBUG(kTarget, "搜索失败: {}", found.error());
    return not_found_text(request.library, settings.site_url);
  }
  // This check must come before `suggestions_text`, which takes the first result without testing
  // that there is one.
  if (found->results.empty()) return not_found_text(request.library, settings.site_url);
  return suggestions_text(request.library, found->results);
}

std::expected<std::string, std::string> fetch_docs(const Context7Request& request, const Settings& settings) {
  // Built before anything is sent, so a refused library text causes no request.
  auto url = docs_url(settings.base_url, request.library);
  if (!url) return std::unexpected(url.error());
  TV_DEBUG(kTarget, "Context7 请求 URL: {}", http::loggable_url(*url));
  // Logs whether a key is in use, never the key itself.
  if (settings.api_key) TV_DEBUG(kTarget, "使用 API Key 进行认证");
  else TV_DEBUG(kTarget, "免费模式，无 API Key");

  http::Pairs query;
  // Absent options are left out of the query altogether, not sent as empty values.
  if (request.topic) query.emplace_back("topic", *request.topic);
  if (request.version) query.emplace_back("version", *request.version);
  if (request.page) query.emplace_back("page", fmt::format("{}", *request.page));

  http::ClientOptions options;
  options.timeout = settings.docs_timeout;
  http::Request req;
  req.url = *url;
  req.query = std::move(query);
  req.headers = auth_header(settings);
  auto answer = http::Client(options).send(req);
  // With no response there is no status to report, so the transport message is returned without
  // the `kRequestFailed` wording.
  if (!answer) return std::unexpected(answer.error().message);
  TV_DEBUG(kTarget, "Context7 响应状态: {}", answer->status_text());

  // Taken out before the status is examined, because both the documentation and some error
  // messages below are made from it. `answer->body` must not be used after this.
  std::string body = text::utf8_lossy(std::move(answer->body));
  if (answer->is_success()) {
    // A blank body on a successful status gets a hint instead of an empty document. Trimming
    // serves this test only; the body is passed on untrimmed.
    if (trim(body).empty()) return std::string(kNoDocs);
    return docs_text(request, body);
  }
  if (answer->status == 404) {
    TV_INFO(kTarget, "库 '{}' 不存在，触发智能搜索", request.library);
    return search_libraries(request, settings);
  }
  std::string message;
  // For 401 and 429 a fixed hint replaces the service's own text, a 5xx puts a prefix before it,
  // and other statuses, such as 400, pass it through. The result is then wrapped together with the
  // status.
  if (answer->status == 401) message = kBadKey;
  else if (answer->status == 429) message = kRateLimited;
  else if (answer->status >= 500 && answer->status <= 599) message = format_rt(kServerError, body);
  else message = body;
  return std::unexpected(fmt::format(fmt::runtime(kRequestFailed), answer->status_text(), message));
}

}  // namespace

const json::RecordDesc<SearchResult>& SearchResult::record() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Only `id` is required, as a suggestion can't be written without it.
  static const json::RecordDesc<SearchResult> d{"struct SearchResult", {
      json::required("id", &SearchResult::id),
      json::field("title", &SearchResult::title),
      json::field("description", &SearchResult::description),
      json::field("stars", &SearchResult::stars),
      json::field("trustScore", &SearchResult::trustScore),
      json::field("benchmarkScore", &SearchResult::benchmarkScore),
  }};
  return d;
}

const json::RecordDesc<SearchResponse>& SearchResponse::record() {
  static const json::RecordDesc<SearchResponse> d{"struct SearchResponse", {
      json::required("results", &SearchResponse::results),
  }};
  return d;
}

std::expected<SearchResponse, std::string> read_search_results(std::string_view text) {
  return json::read_text<SearchResponse>(text);
}

std::expected<std::string, std::string> docs_url(std::string_view base, std::string_view library) {
  std::string url = std::string(base) + "/docs/code/";
  std::size_t start = 0;
  // Runs once per segment, and at least once. Empty segments are kept, so `a//b` keeps both
  // slashes and an empty library ends the URL at `/docs/code/`.
  for (;;) {
    const std::size_t slash = library.find('/', start);
    const std::string_view segment = library.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The whole segment is compared, so `next.js` passes while `a/../b` is refused.
    if (segment == "." || segment == "..") return std::unexpected(format_rt(kBadLibrary, library));
    url += http::encode_path_segment(segment);
    // Leaving before the slash is appended means the URL ends in one only if the library text did.
    if (slash == std::string_view::npos) break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

std::string search_keyword(std::string_view library) {
  // `vercel/next.js` gives `next.js`, `react` is returned whole, and `vercel/` gives an empty
  // keyword.
  const auto slash = library.rfind('/');
  return std::string(slash == std::string_view::npos ? library : library.substr(slash + 1));
}

std::string not_found_text(std::string_view library, std::string_view site_url) {
  return fmt::format(
      "❌ **未找到库 \"{}\"**\n\n请检查库标识符是否正确。正确格式为 `owner/repo`，例如：\n- `vercel/next.js`\n- "
      "`facebook/react`\n- `spring-projects/spring-framework`\n\n💡 提示：您可以在 [Context7]({}) 网站上搜索库。",
      library, site_url);
}

std::string suggestions_text(std::string_view library, const std::vector<SearchResult>& results) {
  std::string out = fmt::format(
      "❌ **未找到库 \"{}\"**\n\n💡 **建议**：以下是搜索到的相关库，请使用完整的库标识符重新查询：\n\n", library);
  const std::size_t shown = std::min<std::size_t>(results.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& r = results[i];
    // Collected first so that the separator stands only between values that exist: 1500 stars and
    // a score of 9.5 give ` (⭐ 1.5K | 信任分数: 9.5)`, and with neither the parentheses vanish too.
    std::vector<std::string> items;
    if (r.stars) items.push_back("⭐ " + stars_text(*r.stars));
    if (r.trustScore) items.push_back(fmt::format("信任分数: {:.1f}", *r.trustScore));
    std::string details;
    if (!items.empty()) details = fmt::format(" ({})", fmt::join(items, " | "));
    out += fmt::format("{}. **{}**{}\n", i + 1, strip_leading_slashes(r.id), details);
    // Three spaces match the width of `1. `, which keeps the description inside its Markdown list
    // item.
    if (r.description) out += fmt::format("   {}\n", cut_description(*r.description));
    out += "\n";
  }
  out += "---\n\n请使用完整的库标识符重新查询，例如：\n```json\n";
  // Needs at least one result. The doubled braces are fmt's escape for the literal braces of the
  // JSON example.
  out += fmt::format("{{ \"library\": \"{}\", \"topic\": \"core\" }}\n", strip_leading_slashes(results.front().id));
  out += "```\n";
  return out;
}

std::string docs_text(const Context7Request& request, std::string_view body) {
  std::string out = fmt::format("# {} 文档\n\n", request.library);
  if (request.topic) out += fmt::format("**主题**: {}\n", *request.topic);
  if (request.version) out += fmt::format("**版本**: {}\n", *request.version);
  if (request.page) out += fmt::format("**页码**: {}\n", *request.page);
  out += "\n---\n\n";
  out += body;
  out += fmt::format("\n\n---\n🔗 来源: Context7 - {}\n", request.library);
  return out;
}

CallToolResult lookup(const Context7Request& request, const Settings& settings) {
  auto answer = fetch_docs(request, settings);
  if (answer) {
    TV_INFO(kTarget, "Context7 查询成功");
    return CallToolResult::success({Content::text_item(std::move(*answer))});
  }
  // The client and the log get the same text, with the fetch error placed behind the general
  // lookup prefix.
  std::string text = format_rt(kLookupFailed, answer.error());
  TV_WARN(kTarget, "{}", text);
  return CallToolResult::error({Content::text_item(std::move(text))});
}

std::expected<CallToolResult, ErrorData> handle_context7(const Context7Request& request) {
  TV_INFO(kTarget, "Context7 查询请求: library={}, topic={}, version={}, page={}", request.library,
          text::debug_optional(request.topic), text::debug_optional(request.version), some_page(request.page));
  auto config = config::load_standalone_config();
  // The two patterns nest, so the message reads `获取 Context7 配置失败: 读取配置文件失败: ` followed by the
  // loader's reason.
  if (!config)
    return std::unexpected(ErrorData::internal_error(format_rt(kConfigFailed, format_rt(kConfigReadFailed, config.error()))));
  return lookup(request, settings_from_environment(config->mcp_config.context7_api_key));
}

Settings settings_from_environment(std::optional<std::string> api_key) {
  Settings settings;
  // An empty variable counts as unset. Paths starting with a slash are appended to this value, so
  // a trailing slash here would be doubled.
  if (const char* base = std::getenv(kBaseUrlEnv); base && *base) settings.base_url = base;
  settings.api_key = std::move(api_key);
  if (auto t = env_millis(kDocsTimeoutEnv)) settings.docs_timeout = *t;
  if (auto t = env_millis(kSearchTimeoutEnv)) settings.search_timeout = *t;
  return settings;
}

}  // namespace tv::mcp::context7
