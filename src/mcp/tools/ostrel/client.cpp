/*
 * Talks to the retrieval service over HTTP: settings become a client, blobs or a query become a
 * JSON body, and the body is posted with a bearer token. Both public requests build their body
 * once and hand `retry_request` a closure around `post_json`, so each attempt sends the same
 * bytes. Failures travel as plain strings, and the wording of a string decides whether another
 * attempt is made. Changing an error text can therefore change the retry behaviour.
 */
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

// Counts the first try too, so a request is repeated at most twice.
constexpr int kMaxAttempts = 3;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

OstrelConfig ostrel_config_from(const config::McpConfig& m) {
  OstrelConfig c;
  c.base_url = m.ostrel_base_url;
  c.token = m.ostrel_token;
  c.batch_size = m.ostrel_batch_size;
  c.max_lines_per_blob = m.ostrel_max_lines_per_blob;
  c.text_extensions = m.ostrel_text_extensions;
  c.exclude_patterns = m.ostrel_exclude_patterns;
  c.proxy_enabled = m.ostrel_proxy_enabled;
  c.proxy_host = m.ostrel_proxy_host;
  c.proxy_port = m.ostrel_proxy_port;
  c.proxy_type = m.ostrel_proxy_type;
  c.proxy_username = m.ostrel_proxy_username;
  c.proxy_password = m.ostrel_proxy_password;
  // A fixed range, the one value here that does not come from the settings.
  c.smart_wait_range = std::pair<std::uint64_t, std::uint64_t>{1, 5};
  return c;
}

std::expected<OstrelConfig, std::string> load_ostrel_config() {
  auto loaded = config::load_standalone_config();
  if (!loaded) return std::unexpected(fmt::format("读取配置文件失败: {}", loaded.error()));
  return ostrel_config_from(loaded->mcp_config);
}

std::expected<http::Client, std::string> build_ostrel_http_client(const OstrelConfig& config,
                                                                  std::chrono::milliseconds timeout) {
  http::ClientOptions o;
  o.timeout = timeout;
  // A redirect would carry the token and the source to an address nobody configured.
  o.follow_redirects = false;
  // An unset switch counts as off, and then the mode is set to direct explicitly.
  if (config.proxy_enabled.value_or(false)) {
    const std::string host = config.proxy_host.value_or("127.0.0.1");
    const std::uint16_t port = config.proxy_port.value_or(7890);
    const std::string type = config.proxy_type.value_or("http");
    // The comparison is exact, so "HTTP" or "socks5h" is refused.
    if (type != "http" && type != "https" && type != "socks5")
      return std::unexpected(fmt::format("不支持的代理类型: {}（仅支持 http/https/socks5）", type));
    // A user name of nothing but blanks counts as none, and the password is then left out as well.
    // The password itself is not trimmed, since blanks may belong to it.
    const std::string_view user = config.proxy_username ? trim_ascii(*config.proxy_username) : std::string_view{};
    const bool auth = !user.empty();
    if (auth) TV_INFO(kTarget, "🔧 使用代理: {}://{}:{}（带认证）", type, host, port);
    else TV_INFO(kTarget, "🔧 使用代理: {}://{}:{}", type, host, port);
    // These characters would change how the proxy URL is split: with "/" in the host, for example,
    // the port appended after it would land in the path.
    if (host.empty() || host.find_first_of(" \t\r\n/@?#") != std::string::npos)
      return std::unexpected(fmt::format("创建代理失败: {}", "invalid proxy host"));
    o.proxy_mode = http::ProxyMode::Url;
    o.proxy_url = fmt::format("{}://{}:{}", type, host, port);
    // Credentials travel in their own options, which keeps them out of the URL and spares them
    // percent-encoding.
    if (auth) {
      o.proxy_username = std::string(user);
      o.proxy_password = config.proxy_password.value_or("");
    }
  } else {
    TV_DEBUG(kTarget, "使用直连模式（未启用代理）");
    o.proxy_mode = http::ProxyMode::Direct;
  }
  return http::Client(o);
}

// Blocks the calling thread. The retry code takes its sleeper as a parameter, so a caller can pass
// another one.
void real_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// A case-sensitive search of the whole message. As `post_json` puts the response body into its
// HTTP errors, a body containing "temporary" makes that failure retryable too.
bool is_retryable(std::string_view m) {
  return m.find("timeout") != std::string_view::npos || m.find("connection") != std::string_view::npos ||
         m.find("network") != std::string_view::npos || m.find("temporary") != std::string_view::npos;
}

std::expected<Json, std::string> retry_request(const Attempt& attempt, double base_delay_seconds, const Sleeper& sleep) {
  int failures = 0;
  std::optional<std::string> last;
  // Each pass either returns or sleeps and continues; the third failure returns from inside the
  // loop, with no wait after it.
  while (failures < kMaxAttempts) {
    auto answer = attempt();
    if (answer) {
      if (failures > 0) TV_DEBUG(kTarget, "请求在第{}次尝试后成功", failures + 1);
      return answer;
    }
    ++failures;
    last = answer.error();
    if (is_retryable(*last) && failures < kMaxAttempts) {
      // The wait doubles with each failure: a base of 1.0 gives 1000 ms and then 2000 ms, a base
      // of 2.0 gives 2000 ms and then 4000 ms.
      const auto wait = std::chrono::milliseconds(
          static_cast<std::int64_t>(std::llround(base_delay_seconds * 1000.0 * std::pow(2.0, failures - 1))));
      TV_DEBUG(kTarget, "请求失败，准备重试({}/{}), 等待 {}ms: {}", failures, kMaxAttempts, wait.count(), *last);
      sleep(wait);
      continue;
    }
    TV_DEBUG(kTarget, "请求失败，不再重试: {}", *last);
    return std::unexpected(*last);
  }
  return std::unexpected(last.value_or("未知错误"));
}

std::expected<std::string, std::string> upload_body(const std::vector<BlobItem>& blobs) {
  // An exception while building or writing the JSON becomes an error string, so callers have a
  // single failure path.
  try {
    json::OrderedJson items = json::OrderedJson::array();
    for (const auto& b : blobs) items.push_back(json::OrderedJson{{"content", b.content}, {"path", b.path}});
    return json::to_compact(json::OrderedJson{{"blobs", std::move(items)}});
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> retrieval_body(const std::vector<std::string>& names, std::string_view query) {
  // Checked before anything is written, so a bad query fails without a request being sent.
  if (!text::is_valid_utf8(query)) return std::unexpected(std::string("the query is not valid UTF-8"));
  // Written by hand: a synced project sends tens of thousands of names with every search.
  std::string out;
  // An estimate to avoid repeated reallocation; the string still grows if the names turn out
  // longer.
  out.reserve(names.size() * 67 + query.size() + 200);
  out += R"({"blobs":{"added_blobs":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    // Names and query go through the JSON writer because quotes or backslashes in them would break
    // the handwritten text around them.
    json::append_string(out, names[i]);
  }
  out += R"(],"checkpoint_id":null,"deleted_blobs":[]},"dialog":[],"disable_codebase_retrieval":false,)";
  out += R"("enable_commit_retrieval":false,"information_request":)";
  json::append_string(out, query);
  out += R"(,"max_output_length":0})";
  return out;
}

std::expected<Json, std::string> post_json(const http::Client& client, const std::string& url, const std::string& token,
                                           const std::string& body, std::string_view status_log) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)}, {"Content-Type", "application/json"}};
  request.body = body;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(http::transport_message(answer.error()));
  // Logged before the success check, so error statuses show up too. The format arrives at run
  // time, hence `fmt::runtime`, and gets the status text as its one argument.
  TV_INFO(kTarget, fmt::runtime(status_log), answer->status_text());
  if (!answer->is_success()) return std::unexpected(fmt::format("HTTP {} {}", answer->status_text(), answer->body));
  auto parsed = json::parse(answer->body);
  // A success status with a body that does not parse is still a failure.
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(*parsed);
}

namespace {

std::string member_names(const Json& answer) {
  std::vector<std::string> keys;
  // An answer that is not an object yields an empty list.
  if (answer.is_object())
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  return text::debug_list(keys);
}

}  // namespace

std::expected<Json, std::string> upload_batch(const http::Client& client, const std::string& base_url,
                                              const std::string& token, const std::vector<BlobItem>& blobs,
                                              const Sleeper& sleep) {
  auto body = upload_body(blobs);
  if (!body) return std::unexpected(body.error());
  const std::string url = fmt::format("{}/batch-upload", base_url);
  // The closure borrows its locals by reference, which works because `retry_request` finishes
  // before this function returns.
  return retry_request(
      [&]() -> std::expected<Json, std::string> {
        auto answer = post_json(client, url, token, *body, "HTTP响应状态: {}");
        if (answer) {
          const auto names = answer->is_object() ? answer->find("blob_names") : answer->end();
          // The object test comes first so that `names` is not dereferenced for other answers. The
          // count serves the log alone: an answer without `blob_names` is returned as a success.
          const std::size_t count = answer->is_object() && names != answer->end() && names->is_array() ? names->size() : 0;
          TV_INFO(kTarget, "上传响应摘要: keys={}, blob_names={}", member_names(*answer), count);
        }
        return answer;
      },
      1.0, sleep);
}

std::expected<Json, std::string> retrieve_context(const http::Client& client, const std::string& base_url,
                                                  const std::string& token, std::string_view query,
                                                  const std::vector<std::string>& names, const Sleeper& sleep) {
  auto body = retrieval_body(names, query);
  if (!body) return std::unexpected(body.error());
  const std::string url = fmt::format("{}/agents/codebase-retrieval", base_url);
  return retry_request(
      [&]() -> std::expected<Json, std::string> {
        auto answer = post_json(client, url, token, *body, "检索请求HTTP响应状态: {}");
        if (answer) {
          std::size_t len = 0;
          // A missing or non-string member is logged as length 0, and the answer still goes back
          // unchanged for the caller to judge.
          if (answer->is_object()) {
            auto it = answer->find("formatted_retrieval");
            if (it != answer->end() && it->is_string()) len = it->get_ref<const std::string&>().size();
          }
          TV_INFO(kTarget, "检索响应摘要: keys={}, formatted_retrieval_len={}", member_names(*answer), len);
        }
        return answer;
      },
      2.0, sleep);
}

}  // namespace tv::mcp::tools::ostrel
