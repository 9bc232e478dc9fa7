/*
 * Reads, saves and tests the service settings and returns the end of the log for display. Reading
 * fills unset values with defaults, while saving first normalizes the address and then replaces
 * the stored values through a caller-supplied change function. The connection test combines typed
 * and saved values, tries the health page and falls back to a small search request. The record
 * tables define the JSON names under which these types are read and written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "utils/fs/fs.hpp"
#include "utils/http/http.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::commands {

namespace {

constexpr std::size_t kLogLines = 1000;
// Longest part of an error response that the connection test shows to the user.
constexpr std::size_t kErrorBodyBytes = 200;
// The placeholder takes the HTTP status. Both the health check and the search probe answer with
// this text.
constexpr std::string_view kSuccess = "连接测试成功！API 端点响应正常 (HTTP {})";

std::string lower_scheme(std::string url) {
  for (char& c : url) {
    if (c == ':') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return url;
}

TestConnectionResult answer(bool success, std::string message) { return TestConnectionResult{success, std::move(message)}; }

}  // namespace

const std::vector<std::string>& default_text_extensions() {
  // Built on the first call and then shared, so the returned reference stays valid for callers.
  static const std::vector<std::string> list{".py",  ".js",  ".ts",   ".jsx", ".tsx",  ".java", ".go",
                                             ".rs",  ".cpp", ".c",    ".h",   ".hpp",  ".cs",   ".rb",
                                             ".php", ".md",  ".txt",  ".json", ".yaml", ".yml", ".toml",
                                             ".xml", ".html", ".css", ".scss", ".sql", ".sh",  ".bash"};
  return list;
}

const std::vector<std::string>& default_exclude_patterns() {
  static const std::vector<std::string> list{"node_modules", ".git", "target", "dist"};
  return list;
}

// The strings are the JSON keys the other side sees, so renaming a member is harmless, but
// changing a string changes the format.
const json::RecordDesc<OstrelConfigResponse>& OstrelConfigResponse::record() {
  using R = OstrelConfigResponse;
  using json::field;
  static const json::RecordDesc<R> d{"struct OstrelConfigResponse", {
      field("base_url", &R::base_url),
      field("token", &R::token),
      field("batch_size", &R::batch_size),
      field("max_lines_per_blob", &R::max_lines_per_blob),
      field("text_extensions", &R::text_extensions),
      field("exclude_patterns", &R::exclude_patterns),
      field("watch_debounce_ms", &R::watch_debounce_ms),
      field("proxy_enabled", &R::proxy_enabled),
      field("proxy_host", &R::proxy_host),
      field("proxy_port", &R::proxy_port),
      field("proxy_type", &R::proxy_type),
      field("proxy_username", &R::proxy_username),
      field("proxy_password", &R::proxy_password),
  }};
  return d;
}

// Turns stored optional settings into values ready for display. The address and token are passed
// on as stored, so the page can tell that they are not set, while the other fields get a default.
OstrelConfigResponse ostrel_config_response(const config::McpConfig& m) {
  OstrelConfigResponse r;
  r.base_url = m.ostrel_base_url;
  r.token = m.ostrel_token;
  r.batch_size = m.ostrel_batch_size.value_or(kDefaultBatchSize);
  r.max_lines_per_blob = m.ostrel_max_lines_per_blob.value_or(kDefaultMaxLines);
  r.text_extensions = m.ostrel_text_extensions.value_or(default_text_extensions());
  r.exclude_patterns = m.ostrel_exclude_patterns.value_or(default_exclude_patterns());
  r.watch_debounce_ms = m.ostrel_watch_debounce_ms.value_or(kDefaultDebounceMs);
  r.proxy_enabled = m.ostrel_proxy_enabled.value_or(false);
  r.proxy_host = m.ostrel_proxy_host.value_or("127.0.0.1");
  r.proxy_port = m.ostrel_proxy_port.value_or(7890);
  r.proxy_type = m.ostrel_proxy_type.value_or("http");
  r.proxy_username = m.ostrel_proxy_username.value_or("");
  r.proxy_password = m.ostrel_proxy_password.value_or("");
  return r;
}

// The response is built inside with(), so all its fields come from the same state of the settings.
OstrelConfigResponse get_ostrel_config(const config::ConfigCell& cell) {
  return cell.with([](const config::AppConfig& c) { return ostrel_config_response(c.mcp_config); });
}

// Each field also lists alternative spellings, such as camelCase, next to its main key. The first
// six are marked required, while the debounce and proxy fields are not.
const json::RecordDesc<SaveOstrelConfigArgs>& SaveOstrelConfigArgs::record() {
  using A = SaveOstrelConfigArgs;
  using json::also;
  using json::field;
  using json::required;
  static const json::RecordDesc<A> d{"struct SaveOstrelConfigArgs", {
      also({"baseUrl"}, required("base_url", &A::base_url)),
      also({"_token"}, required("token", &A::token)),
      also({"batchSize"}, required("batch_size", &A::batch_size)),
      also({"maxLinesPerBlob", "_max_lines_per_blob"}, required("max_lines_per_blob", &A::max_lines_per_blob)),
      also({"textExtensions", "_text_extensions"}, required("text_extensions", &A::text_extensions)),
      also({"excludePatterns", "_exclude_patterns"}, required("exclude_patterns", &A::exclude_patterns)),
      also({"watchDebounceMs"}, field("watch_debounce_ms", &A::watch_debounce_ms)),
      also({"proxyEnabled"}, field("proxy_enabled", &A::proxy_enabled)),
      also({"proxyHost"}, field("proxy_host", &A::proxy_host)),
      also({"proxyPort"}, field("proxy_port", &A::proxy_port)),
      also({"proxyType"}, field("proxy_type", &A::proxy_type)),
      also({"proxyUsername"}, field("proxy_username", &A::proxy_username)),
      also({"proxyPassword"}, field("proxy_password", &A::proxy_password)),
  }};
  return d;
}

const json::RecordDesc<TestOstrelArgs>& TestOstrelArgs::record() {
  using json::also;
  using json::required;
  static const json::RecordDesc<TestOstrelArgs> d{"struct TestOstrelArgs", {
      also({"baseUrl"}, required("base_url", &TestOstrelArgs::base_url)),
      also({"_token"}, required("token", &TestOstrelArgs::token)),
  }};
  return d;
}

const json::RecordDesc<TestConnectionResult>& TestConnectionResult::record() {
  static const json::RecordDesc<TestConnectionResult> d{"struct TestConnectionResult", {
      json::field("success", &TestConnectionResult::success),
      json::field("message", &TestConnectionResult::message),
  }};
  return d;
}

std::expected<std::string, std::string> normalize_saved_base_url(std::string_view given) {
  const std::string_view trimmed = text::trim_unicode_space(given);
  std::string url;
  if (starts_with_scheme(trimmed, "http://") || starts_with_scheme(trimmed, "https://")) {
    url = lower_scheme(std::string(trimmed));
  } else {
    if (trimmed.empty()) return std::unexpected(std::string(kEmptyBaseUrl));
    // The search adds the same scheme to an address saved without one.
    url = fmt::format("https://{}", trimmed);
    TV_WARN(kCommandsTarget, "BASE_URL 缺少协议，已自动补全为: {}", url);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  // "https://" alone, or only slashes after it: there is no address to save.
  if (url.find("://") == std::string::npos) return std::unexpected(std::string(kEmptyBaseUrl));
  TV_INFO(kCommandsTarget, "规范化后的 BASE_URL: {}", url);
  return url;
}

// The address is checked first, so a bad one leaves the settings untouched because change is never
// called. Otherwise the listed fields are overwritten as given, with no merging with the earlier
// values.
std::expected<void, std::string> save_ostrel_config(const SaveOstrelConfigArgs& args, const SettingsChange& change) {
  auto url = normalize_saved_base_url(args.base_url);
  if (!url) return std::unexpected(url.error());
  // The lambda borrows url and args by reference, so it has to run before this function returns.
  return change([&](config::AppConfig& c) {
    auto& m = c.mcp_config;
    m.ostrel_base_url = *url;
    m.ostrel_token = args.token;
    m.ostrel_batch_size = args.batch_size;
    m.ostrel_max_lines_per_blob = args.max_lines_per_blob;
    m.ostrel_text_extensions = args.text_extensions;
    m.ostrel_exclude_patterns = args.exclude_patterns;
    m.ostrel_watch_debounce_ms = args.watch_debounce_ms;
    m.ostrel_proxy_enabled = args.proxy_enabled;
    m.ostrel_proxy_host = args.proxy_host;
    m.ostrel_proxy_port = args.proxy_port;
    m.ostrel_proxy_type = args.proxy_type;
    m.ostrel_proxy_username = args.proxy_username;
    m.ostrel_proxy_password = args.proxy_password;
  });
}

// Problems with the input or the service come back as a normal result with success false and a
// message. Only a client that cannot be built is returned as an error.
std::expected<TestConnectionResult, std::string> test_ostrel_connection(const TestOstrelArgs& args,
                                                                        const config::ConfigCell& cell,
                                                                        std::chrono::milliseconds timeout) {
  const config::McpConfig saved = cell.with([](const config::AppConfig& c) { return c.mcp_config; });
  // What is typed on the page is what the user wants tested; the saved values stand in for blanks.
  const std::string_view typed_url = text::trim_unicode_space(args.base_url);
  // If the field is blank and nothing is saved, the blank text itself is used and then fails the
  // scheme check below.
  std::string base_url = !typed_url.empty() ? std::string(typed_url) : saved.ostrel_base_url.value_or(args.base_url);
  const std::string token = !text::trim_unicode_space(args.token).empty() ? args.token : saved.ostrel_token.value_or(args.token);

  // Unlike saving, the test adds no scheme, so a bare host name is rejected here.
  if (!starts_with_scheme(base_url, "http://") && !starts_with_scheme(base_url, "https://"))
    return answer(false, "无效的API端点URL格式，必须以 http:// 或 https:// 开头");
  if (text::trim_unicode_space(token).empty()) return answer(false, "认证令牌不能为空");
  // Avoids a double slash when "/health" and the search path are appended.
  if (base_url.ends_with('/')) base_url.pop_back();

  OstrelConfig proxy = ostrel_config_from(saved);
  // Checked here so that a wrong type gives a readable test result. An error from the client
  // builder below would end the call instead.
  if (proxy.proxy_enabled.value_or(false)) {
    const std::string type = proxy.proxy_type.value_or("http");
    if (type != "http" && type != "https" && type != "socks5")
      return answer(false, fmt::format("不支持的代理类型: {}（仅支持 http/https/socks5）", type));
  }
  auto client = build_ostrel_http_client(proxy, timeout);
  if (!client) {
    // Errors that already begin with the proxy wording are passed on unchanged, and others get a
    // prefix. This depends on the builder's exact text, so the two must change together.
    if (client.error().starts_with("创建代理失败")) return std::unexpected(client.error());
    return std::unexpected(fmt::format("创建 HTTP 客户端失败: {}", client.error()));
  }
  const http::Pairs auth{{"Authorization", fmt::format("Bearer {}", token)}};

  // The cheap check goes first. Its failure is not reported, whether there was no connection or a
  // bad status, because the search request below decides.
  http::Request health;
  health.url = base_url + "/health";
  health.headers = auth;
  if (auto a = client->send(health); a && a->is_success()) return answer(true, fmt::format(fmt::runtime(kSuccess), a->status));

  // A minimal search with no blob names and a fixed query, enough to see whether the endpoint
  // accepts the token.
  auto body = retrieval_body({}, "test");
  if (!body) return answer(false, fmt::format("连接失败: {}", body.error()));
  http::Request probe;
  probe.method = "POST";
  probe.url = base_url + "/agents/codebase-retrieval";
  probe.headers = auth;
  probe.headers.emplace_back("Content-Type", "application/json");
  probe.body = std::move(*body);
  auto a = client->send(probe);
  if (!a) return answer(false, fmt::format("连接失败: {}", a.error().message));
  if (a->is_success()) return answer(true, fmt::format(fmt::runtime(kSuccess), a->status));
  // Invalid bytes are replaced before the cut, so the length is measured on the text that is
  // really shown.
  std::string shown = text::utf8_lossy(std::move(a->body));
  if (shown.size() > kErrorBodyBytes) shown = std::string(text::utf8_prefix(shown, kErrorBodyBytes)) + "...";
  return answer(false, fmt::format("API 端点返回错误状态: {} - 响应: {}", a->status_text(), shown));
}

namespace {

// The bytes from the start of the last `lines` lines to the end (a final line break ends the last
// line, it does not start another). Read backwards in blocks: the file can be many megabytes.
std::expected<std::string, std::string> read_tail(const std::filesystem::path& file, std::size_t lines) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The size is taken once, so lines appended while reading are not part of the result.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(e)));
  }
  constexpr std::size_t kBlock = 64 * 1024;
  std::string tail;
  std::size_t end = static_cast<std::size_t>(st.st_size);
  std::size_t breaks = 0;
  bool ends_with_break = false;
  bool first = true;
  // Line breaks to drop from the front so that `lines` lines remain.
  auto surplus = [&] {
    // Signed, because it is negative while too few lines have been read. For 2 lines, "a\nb\nc\n"
    // has 3 breaks and gives 3 - 2 = 1. "a\nb\nc" has 2 breaks and an open last line, giving 2 - 2
    // + 1 = 1. Either way only "a" is dropped.
    return static_cast<long long>(breaks) - static_cast<long long>(lines) + (ends_with_break ? 0 : 1);
  };
  while (end > 0) {
    // A file of 150 KiB is read as 86 to 150, then 22 to 86, then 0 to 22, stopping early once
    // enough breaks are found.
    const std::size_t from = end > kBlock ? end - kBlock : 0;
    std::string block(end - from, '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      // pread takes an explicit offset and may return less than asked, so the loop continues from
      // what has arrived.
      const ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 means the file is now shorter than the size taken above. errno is not set
        // in that case, so EIO stands in.
        const int e = n < 0 ? errno : EIO;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(e)));
      }
      got += static_cast<std::size_t>(n);
    }
    // Only the first block read touches the end of the file, so only it can answer this.
    if (first) ends_with_break = !block.empty() && block.back() == '\n';
    first = false;
    for (char c : block) breaks += c == '\n';
    // Blocks arrive from last to first, so each goes in front to restore file order.
    tail.insert(0, block);
    end = from;
    // Enough once the break before the first kept line has been read.
    if (surplus() >= 1) break;
  }
  ::close(fd);
  std::size_t at = 0;
  // Each step moves past one break. For at least one requested line the surplus never exceeds the
  // breaks counted, so find always succeeds. A short file has no surplus and is kept whole.
  for (long long drop = surplus(); drop > 0; --drop) at = tail.find('\n', at) + 1;
  tail.erase(0, at);
  return tail;
}

}  // namespace

// Returns up to the last 1000 lines, oldest first. A log file that does not exist yet gives an
// empty list, not an error.
std::expected<std::vector<std::string>, std::string> read_ostrel_logs() {
  auto config_dir = fs::config_dir();
  if (!config_dir) return std::unexpected(std::string("无法获取系统配置目录，请检查操作系统环境"));
  const std::filesystem::path folder = *config_dir / "tervane" / "log";
  const std::filesystem::path file = folder / "ostrel.log";
  // Passing an error code makes these filesystem calls report failure through it instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("创建日志目录失败: {} (路径: {})", ec.message(), text::path_text(folder)));
  }
  if (!std::filesystem::exists(file, ec)) return std::vector<std::string>{};
  auto tail = read_tail(file, kLogLines);
  if (!tail) return std::unexpected(fmt::format("读取日志文件失败: {} (路径: {})", tail.error(), text::path_text(file)));
  // One stray byte must not hide the whole log.
  const std::string text = text::utf8_lossy(std::move(*tail));
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits on line breaks and keeps empty lines. "a\r\n\nb" gives "a", "" and "b", while a final
  // break adds no empty entry because start then equals the size.
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t stop = nl == std::string::npos ? text.size() : nl;
    std::size_t len = stop - start;
    // A carriage return is removed only as part of a line ending. On a last line without a break
    // it stays.
    if (nl != std::string::npos && len > 0 && text[stop - 1] == '\r') --len;
    out.emplace_back(text, start, len);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace tv::mcp::tools::ostrel::commands
