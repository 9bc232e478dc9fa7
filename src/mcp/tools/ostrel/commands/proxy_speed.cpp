// The proxy speed test: the same small workload through a proxied and a direct client, one
// request after another, proxy side first.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::tools::ostrel::commands {
namespace {

using Clock = std::chrono::steady_clock;
using json::Json;

// Number of health requests per side. The ping stage averages those that succeed and marks the
// metric failed if fewer than this many do.
constexpr int kPings = 3;

// Integer division drops the fraction, so 1999 microseconds become 1 ms and anything under 1000
// becomes 0.
std::uint64_t whole_ms(std::chrono::microseconds d) { return static_cast<std::uint64_t>(d.count() / 1000); }
std::uint64_t since_ms(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
// Log form of a time. The dash keeps a side that has no time apart from one that measured 0 ms.
std::string ms_or_dash(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "-"; }

// An absent value becomes an explicit JSON null, so the key stays in the payload.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Shared by the four request kinds. The content type is added only when a JSON body goes along, so
// the ping sends the authorization header alone.
http::Pairs service_headers(const std::string& token, bool with_body) {
  http::Pairs h{{"Authorization", fmt::format("Bearer {}", token)}};
  if (with_body) h.emplace_back("Content-Type", "application/json");
  return h;
}

// ---- the four requests ----

std::expected<std::uint64_t, std::string> speed_test_ping(const http::Client& client, const std::string& url,
                                                          const std::string& token) {
  TV_DEBUG(kProxyTarget, "🔗 [Ping] 开始请求: url={}", url);
  http::Request req;
  req.url = url;
  req.headers = service_headers(token, false);
  req.timeout = std::chrono::seconds(10);
  auto answer = client.send(req);
  if (!answer) {
    TV_WARN(kProxyTarget, "❌ [Ping] 请求失败: url={}, error={}", url, answer.error().message);
    return std::unexpected(fmt::format("请求失败: {}", answer.error().message));
  }
  // The figure is the answer's head_time, not a clock around send(), and the search and blob
  // uploads report the same field.
  const std::uint64_t elapsed = whole_ms(answer->head_time);
  TV_DEBUG(kProxyTarget, "✅ [Ping] 响应: url={}, status={}, elapsed={}ms", url, answer->status_text(), elapsed);
  // A service without a health page still counts as reachable.
  if (answer->status == 404 || answer->is_success()) return elapsed;
  // Any other status becomes an error, so its time never enters the ping average.
  TV_WARN(kProxyTarget, "⚠️ [Ping] HTTP 错误响应: url={}, status={}", url, answer->status_text());
  return std::unexpected(fmt::format("HTTP {}", answer->status_text()));
}

// Carries the time and the parsed preview back together, since one response yields both.
struct SearchOutcome {
  std::uint64_t ms = 0;
  SearchResultPreview preview;
};

// Sends a ready-made body, so the caller can give both sides identical bytes. A transport error
// and a non-success status both come back as text, and only a success is parsed into a preview.
std::expected<SearchOutcome, std::string> speed_test_search(const http::Client& client, const std::string& url,
                                                            const std::string& token, const std::string& body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = service_headers(token, true);
  req.body = body;
  req.timeout = std::chrono::seconds(30);
  auto answer = client.send(req);
  if (!answer) return std::unexpected(fmt::format("请求失败: {}", answer.error().message));
  const std::uint64_t elapsed = whole_ms(answer->head_time);
  if (!answer->is_success()) return std::unexpected(fmt::format("HTTP {}", answer->status_text()));
  const std::string& text = answer->body;
  // The level is checked first so that the copy and the cut below are not made when debug logging
  // is off.
  if (log::enabled(log::Level::Debug)) {
    // A body of up to 500 bytes is logged whole. A longer one is cut to a prefix, with its full
    // size added so the reader can tell that something is left out.
    std::string shown = text.size() <= 500 ? text
                                           : fmt::format("{}... (total {}B)", text::utf8_prefix(text, 500), text.size());
    TV_DEBUG(kProxyTarget, "🔍 [SpeedTest] 搜索原始响应: {}", text::utf8_lossy(std::move(shown)));
  }
  return SearchOutcome{elapsed, build_search_preview(text)};
}

// Path and content both pass through utf8_lossy before they enter the JSON, because JSON text has
// to be valid UTF-8 while a file name may hold other bytes.
std::string upload_blobs_body(const std::vector<BlobItem>& blobs) {
  json::OrderedJson items = json::OrderedJson::array();
  for (const auto& b : blobs)
    items.push_back(json::OrderedJson{{"path", text::utf8_lossy(b.path)}, {"content", text::utf8_lossy(b.content)}});
  return json::to_compact(json::OrderedJson{{"blobs", std::move(items)}});
}

// Sends all given blobs in one request, so splitting into batches is the caller's job. The error
// for a bad status includes the response body.
std::expected<std::uint64_t, std::string> speed_test_upload_blobs(const http::Client& client, const std::string& url,
                                                                  const std::string& token,
                                                                  const std::vector<BlobItem>& blobs,
                                                                  std::chrono::milliseconds limit) {
  // With nothing to send, no request is made and the result is a success of 0 ms. A file that
  // yields no blobs therefore still gets a time.
  if (blobs.empty()) return 0;
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = service_headers(token, true);
  req.body = upload_blobs_body(blobs);
  req.timeout = limit;
  auto answer = client.send(req);
  if (!answer) return std::unexpected(fmt::format("上传请求失败: {}", answer.error().message));
  if (answer->is_success()) return whole_ms(answer->head_time);
  return std::unexpected(fmt::format("HTTP {} {}", answer->status_text(), answer->body));
}

// ---- reading the test files ----

std::expected<std::string, std::string> read_test_file(const std::string& root, const std::string& rel) {
  const std::string full = (stdfs::path(root) / rel).string();
  // The "b" asks for raw bytes, and "e" is the C library extension that sets close-on-exec, so a
  // child process does not inherit the descriptor.
  std::FILE* f = std::fopen(full.c_str(), "rbe");
  if (f == nullptr) return std::unexpected(fmt::format("打开文件失败: {}", std::strerror(errno)));
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells a complete
  // read from a broken one.
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may overwrite errno.
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(fmt::format("读取文件失败: {}", std::strerror(err)));
  auto decoded = decode_file_text(std::move(bytes));
  // The decoding only decides what is logged. The text is used in every case, even when it had to
  // be read lossily.
  switch (decoded.decoding) {
    case TextDecoding::Utf8: break;
    case TextDecoding::Gbk: TV_DEBUG(kProxyTarget, "测速读取文件：成功使用 GBK 编码: {}", rel); break;
    case TextDecoding::Windows1252: TV_DEBUG(kProxyTarget, "测速读取文件：成功使用 WINDOWS_1252 编码: {}", rel); break;
    case TextDecoding::Utf8Lossy:
      TV_DEBUG(kProxyTarget, "测速读取文件：使用 UTF-8 (lossy)，部分字符可能丢失: {}", rel);
      break;
  }
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // text would be copied.
  return std::move(decoded.text);
}

// Sizes are used only in metric names and logs, so a file that cannot be measured counts as 0
// instead of stopping the test.
std::uint64_t file_size_or_zero(const std::string& root, const std::string& rel) {
  std::error_code ec;
  auto size = stdfs::file_size(stdfs::path(root) / rel, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// What one project upload did. The caller turns it into the metric's name and its notes on
// unreadable or left-out files.
struct ProjectUploadStats {
  // Length of the whole list, before the sampling cap is applied.
  std::size_t listed = 0;
  std::size_t uploaded = 0;  // files chosen
  // Chosen files that could not be read. They are counted in uploaded as well.
  std::size_t failed = 0;
  std::size_t blobs = 0;
  // Sum of file sizes on disk, not of the bytes sent. Unreadable files are included when their
  // size is known.
  std::uint64_t bytes = 0;
  // True only if the cap left files out. A list exactly as long as the cap is not cut.
  bool cut = false;
  // Only the first read error is kept, as a sample. The failed count covers the rest.
  std::optional<std::string> first_read_error;
};

struct ProjectUploadOutcome {
  std::uint64_t ms = 0;
  ProjectUploadStats stats;
};

// Reads, splits and uploads the first files of the list, in list order. An unreadable file is
// counted and skipped, while the first failed request ends the run with an error and its
// statistics are lost. The returned time is wall time for the whole loop, reading and splitting
// included, unlike the single requests, which report only head_time.
std::expected<ProjectUploadOutcome, std::string> speed_test_upload_project(
    const http::Client& client, const std::string& url, const std::string& token, const std::string& root,
    const std::vector<std::string>& files, std::optional<std::size_t> limit, std::size_t batch_size,
    std::uint32_t max_lines) {
  ProjectUploadStats st;
  st.listed = files.size();
  std::size_t count = files.size();
  // With 500 files and a cap of 200, count becomes 200 and cut is true. With exactly 200 files,
  // count is 200 and cut stays false. Without a cap the whole list is used.
  if (limit && files.size() >= *limit) {
    count = *limit;
    st.cut = files.size() > *limit;
  }
  st.uploaded = count;
  const auto started = Clock::now();
  std::vector<BlobItem> batch;
  // A configured size of 0 counts as one blob per request.
  const std::size_t per_batch = batch_size == 0 ? 1 : batch_size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& rel = files[i];
    // Added before the read, so a file that then fails to open can still count here.
    st.bytes += file_size_or_zero(root, rel);
    auto text = read_test_file(root, rel);
    if (!text) {
      ++st.failed;
      if (!st.first_read_error) st.first_read_error = fmt::format("读取文件失败: path={}, error={}", rel, text.error());
      continue;
    }
    // A batch may span files. With 10 blobs per batch, a file of 25 blobs causes two requests and
    // leaves 5 blobs waiting for the next file.
    for (auto& blob : split_into_blobs(rel, *text, max_lines)) {
      ++st.blobs;
      batch.push_back(std::move(blob));
      if (batch.size() >= per_batch) {
        if (auto sent = speed_test_upload_blobs(client, url, token, batch, std::chrono::seconds(120)); !sent)
          return std::unexpected(sent.error());
        // Must follow each send, or the same blobs would go out again with the next batch.
        batch.clear();
      }
    }
  }
  // Sends the last batch, which was too small to go out inside the loop.
  if (!batch.empty())
    if (auto sent = speed_test_upload_blobs(client, url, token, batch, std::chrono::seconds(120)); !sent)
      return std::unexpected(sent.error());
  return ProjectUploadOutcome{since_ms(started), std::move(st)};
}

// ---- progress ----

class Progress {
 public:
  // Keeps a reference, so the deps object must outlive this one.
  explicit Progress(const SpeedTestDeps& deps) : deps_(deps) {}
  // Builds one event and hands it to the optional emit callback. Callers pass rising percentages:
  // 0 to 10 for set-up, 12 to 35 for ping, 40 to 55 for search, 60 to 70 for the single file, 75
  // to 90 for the project and 95 to 100 for the report. A new step has to fit between its
  // neighbours to keep the bar from jumping back.
  void send(std::uint8_t stage, std::string_view name, std::uint8_t percentage, std::string_view status,
            std::optional<std::string> detail = std::nullopt, std::optional<std::string> sub_step = std::nullopt) const {
    // Without a callback the test runs the same, just without events.
    if (!deps_.emit) return;
    Json payload = {{"stage", stage},
                    {"stage_name", name},
                    {"percentage", percentage},
                    {"status", status},
                    {"detail", opt_json(detail)},
                    {"sub_step", opt_json(sub_step)}};
    try {
      deps_.emit(kProgressEvent, payload);
    } catch (...) {
      // An event that cannot be sent changes nothing.
    }
  }

 private:
  const SpeedTestDeps& deps_;
};

// Text for the progress events. A side without a time shows as 0ms here, whereas the logs print a
// dash.
std::string times_detail(const SpeedTestMetric& m) {
  return fmt::format("代理: {}ms, 直连: {}ms", m.proxy_time_ms.value_or(0), m.direct_time_ms.value_or(0));
}

// Sets only the name and type. The run later changes success to false but never to true, so the
// type's initial value decides what an untouched metric reports.
SpeedTestMetric new_metric(std::string name, std::string type) {
  SpeedTestMetric m;
  m.name = std::move(name);
  m.metric_type = std::move(type);
  return m;
}

// One way of sending, as seen by the stages. The client is borrowed, and the flag selects both the
// wording and the time field that a result goes into.
struct Side {
  const http::Client* client;
  bool proxy;
  std::string_view word() const { return proxy ? "代理" : "直连"; }
};

}  // namespace

// Reduces the collected file states to their paths and keeps their order. The paths are moved out,
// which is fine because the states are local and dropped on return.
std::expected<std::vector<std::string>, std::string> project_file_list(const std::string& root) {
  auto states = collect_project_file_states(root);
  if (!states) return std::unexpected(states.error());
  std::vector<std::string> paths;
  paths.reserve(states->files.size());
  for (auto& f : states->files) paths.push_back(std::move(f.path));
  return paths;
}

// Can be called several times: notes "a" and "b" give "a\nb", so the proxy side's error survives
// when the direct side fails too. The recommendation later turns the line breaks into " / ".
void SpeedTestMetric::fail(const std::string& note) {
  success = false;
  error = error ? *error + "\n" + note : note;
}

json::Json to_json(const SearchResultPreview& preview) {
  Json snippets = Json::array();
  for (const auto& s : preview.snippets)
    snippets.push_back({{"file_path", s.file_path},
                        {"snippet", s.snippet},
                        {"line_number", s.line_number ? Json(*s.line_number) : Json(nullptr)}});
  return {{"total_matches", preview.total_matches}, {"snippets", std::move(snippets)}, {"response_length", preview.response_length}};
}

// Missing times and errors are written as null, but the preview key is left out entirely when
// there is no preview, so a reader must handle both forms.
json::Json to_json(const SpeedTestMetric& m) {
  Json out = {{"name", m.name},
              {"metric_type", m.metric_type},
              {"proxy_time_ms", opt_json(m.proxy_time_ms)},
              {"direct_time_ms", opt_json(m.direct_time_ms)},
              {"success", m.success},
              {"error", opt_json(m.error)}};
  if (m.search_result_preview) out["search_result_preview"] = to_json(*m.search_result_preview);
  return out;
}

json::Json to_json(const ProxySpeedTestResult& r) {
  Json metrics = Json::array();
  for (const auto& m : r.metrics) metrics.push_back(to_json(m));
  // The record is first written in its ordered form and then converted, because the rest of the
  // result is built from plain Json values.
  Json proxy = r.proxy_info ? json::to_value(json::to_ordered(*r.proxy_info)) : Json(nullptr);
  return {{"mode", r.mode},         {"proxy_info", std::move(proxy)},        {"metrics", std::move(metrics)},
          {"timestamp", r.timestamp}, {"recommendation", r.recommendation}, {"success", r.success}};
}

// Builds one line from the finished metrics: a verdict for compare mode, then success counts, then
// the first failure. It only reads its arguments.
std::string speed_test_recommendation(const std::string& mode, bool test_proxy, bool test_direct,
                                      const std::vector<SpeedTestMetric>& metrics) {
  std::string text;
  if (mode != "compare") {
    text = "单模式测试完成";
  } else {
    // Each side has its own count, since a metric may have a time for one side only. A metric
    // marked failed still contributes the times it has.
    std::uint64_t proxy_sum = 0, direct_sum = 0, proxy_n = 0, direct_n = 0;
    for (const auto& m : metrics) {
      if (m.proxy_time_ms) proxy_sum += *m.proxy_time_ms, ++proxy_n;
      if (m.direct_time_ms) direct_sum += *m.direct_time_ms, ++direct_n;
    }
    // Also guards the divisions below against a count of zero.
    if (proxy_n == 0 || direct_n == 0) {
      text = "无法对比，部分测试失败";
    } else {
      // Integer averages: proxy times of 100 and 201 give 301 / 2 = 150.
      const std::uint64_t proxy = proxy_sum / proxy_n, direct = direct_sum / direct_n;
      if (proxy < direct) {
        // The gain is relative to the slower side. A proxy average of 200 against 300 direct gives
        // 100 / 300, shown as 33 after truncation. The divisor cannot be zero, because direct is
        // greater than an unsigned value.
        const double gain = static_cast<double>(direct - proxy) / static_cast<double>(direct) * 100.0;
        text = fmt::format("🟢 建议启用代理，性能提升约 {}%", static_cast<std::uint64_t>(gain));
      } else if (proxy > direct) {
        // Here the proxy is slower and becomes the base, so 200 against 150 direct gives 25, not
        // 33. Either way the figure stays at or below 100.
        const double loss = static_cast<double>(proxy - direct) / static_cast<double>(proxy) * 100.0;
        text = fmt::format("🔴 建议直连，代理性能下降约 {}%", static_cast<std::uint64_t>(loss));
      } else {
        text = "🟡 代理与直连性能相当";
      }
    }
  }
  std::size_t ok = 0, with_proxy = 0, with_direct = 0;
  const SpeedTestMetric* first_failed = nullptr;
  for (const auto& m : metrics) {
    // Each condition adds 0 or 1. A side counts as successful here when it has a time, even if the
    // metric as a whole failed.
    ok += m.success;
    with_proxy += m.proxy_time_ms.has_value();
    with_direct += m.direct_time_ms.has_value();
    if (!m.success && first_failed == nullptr) first_failed = &m;
  }
  text = fmt::format("{} | 总体成功率: {}/{}", text, ok, metrics.size());
  if (test_proxy) text = fmt::format("{} | 代理成功: {}/{}", text, with_proxy, metrics.size());
  if (test_direct) text = fmt::format("{} | 直连成功: {}/{}", text, with_direct, metrics.size());
  if (first_failed != nullptr) {
    if (!first_failed->error) {
      text = fmt::format("{} | 存在失败项", text);
    } else {
      // The recommendation must stay on one line, so joined notes are separated by " / " before
      // the text is shortened. Doing it in this order makes the added characters count towards the
      // limit.
      std::string err;
      for (char c : *first_failed->error) {
        if (c == '\n') err += " / ";
        else err += c;
      }
      text = fmt::format("{} | 失败示例: {} - {}", text, first_failed->name, cut_with_ellipsis(err, 120));
    }
  }
  return text;
}

// With no proxy given it returns the direct client. Otherwise the settings are checked before the
// client is built, so a bad type, host or URL comes back as an error instead of a failing request.
std::expected<http::Client, std::string> build_speed_test_client(const std::optional<SpeedTestProxy>& proxy) {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.timeout = std::chrono::seconds(120);
  // A redirect would carry the token to an address nobody configured.
  o.follow_redirects = false;
  // "Direct" means no proxy at all, not one from the environment.
  o.proxy_mode = http::ProxyMode::Direct;
  if (!proxy) return http::Client(o);
  // The comparison is exact, so "HTTP" in capitals is rejected.
  if (proxy->kind != "http" && proxy->kind != "https" && proxy->kind != "socks5")
    return std::unexpected(fmt::format("不支持的代理类型: {}（仅支持 http/https/socks5）", proxy->kind));
  // A view into the caller's string. A host of nothing but spaces ends up empty and is refused.
  const std::string_view host = text::trim_unicode_space(proxy->host);
  if (host.empty()) return std::unexpected(std::string("代理主机不能为空"));
  auto url = network::proxy_url(proxy->kind, host, proxy->port);
  if (!url) return std::unexpected(fmt::format("创建代理失败: {}", url.error()));
  o.proxy_mode = http::ProxyMode::Url;
  o.proxy_url = *url;
  const std::string_view user = proxy->username ? text::trim_unicode_space(*proxy->username) : std::string_view{};
  // Credentials are set only when a user name remains after trimming, so a password on its own is
  // ignored. The password is passed on untrimmed, since spaces may belong to it.
  if (!user.empty()) {
    o.proxy_username = std::string(user);
    o.proxy_password = proxy->password.value_or("");
  }
  return http::Client(o);
}

// Runs set-up and then five stages in a fixed order. Errors in set-up end the call before any
// request is sent. After that, a failing request or file only marks its metric, and the caller
// still gets a full result. The stages share the sides, the file list and the skip reason prepared
// here.
std::expected<ProxySpeedTestResult, std::string> test_ostrel_proxy_speed(const SpeedTestArgs& args,
                                                                         const SpeedTestDeps& deps) {
  const Progress progress(deps);
  TV_INFO(kProxyTarget, "🚀 [SpeedTest] 开始代理测速");
  TV_INFO(kProxyTarget, "📋 [SpeedTest] 参数: mode={}, query={}, project={}", args.test_mode, args.test_query,
          args.project_root_path);
  progress.send(0, "初始化", 0, "Running", "正在加载配置...");

  // ---- set-up ----
  const config::McpConfig mcp = deps.settings->with([](const config::AppConfig& c) { return c.mcp_config; });
  if (!mcp.ostrel_base_url) return std::unexpected(std::string("未配置租户地址"));
  if (!mcp.ostrel_token) return std::unexpected(std::string("未配置 Ostrel Token"));
  const std::string base_url = *mcp.ostrel_base_url;
  const std::string token = *mcp.ostrel_token;
  const std::uint32_t batch_size = mcp.ostrel_batch_size.value_or(kDefaultBatchSize);
  const std::uint32_t max_lines = mcp.ostrel_max_lines_per_blob.value_or(kDefaultMaxLines);
  TV_DEBUG(kProxyTarget, "⚙️ [SpeedTest] 配置: base_url={}, batch_size={}, max_lines={}", base_url, batch_size, max_lines);

  // "compare" switches on both flags.
  const bool test_proxy = args.test_mode == "proxy" || args.test_mode == "compare";
  const bool test_direct = args.test_mode == "direct" || args.test_mode == "compare";
  TV_INFO(kProxyTarget, "🔧 [SpeedTest] 测试模式: test_proxy={}, test_direct={}", test_proxy, test_direct);

  ProxySpeedTestResult result;
  result.mode = args.test_mode;
  std::optional<SpeedTestProxy> proxy_settings;
  if (test_proxy) {
    // Arguments that were not given leave the type's own defaults in place.
    SpeedTestProxy p;
    if (args.proxy_type) p.kind = *args.proxy_type;
    if (args.proxy_host) p.host = *args.proxy_host;
    if (args.proxy_port) p.port = *args.proxy_port;
    p.username = args.proxy_username;
    p.password = args.proxy_password;
    TV_INFO(kProxyTarget, "🔌 [SpeedTest] 代理配置: {}://{}:{}", p.kind, p.host, p.port);
    // Filled before p is moved away below. Only host, port and type go into the result, not the
    // user name or password.
    result.proxy_info = network::DetectedProxy{p.host, p.port, p.kind, std::nullopt};
    proxy_settings = std::move(p);
  }

  // Only ASCII letters are lowered, which is enough for the two accepted words, so "Sample" works
  // too.
  std::string upload_mode = args.project_upload_mode.value_or("sample");
  for (char& c : upload_mode)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // No value means no cap, which is how "full" mode is expressed from here on.
  std::optional<std::size_t> limit;
  // The default is 200 files, and a request for 0 is raised to 1 so that a sample is never empty.
  if (upload_mode == "sample") limit = std::max<std::uint32_t>(args.project_upload_max_files.value_or(200), 1);
  else if (upload_mode != "full")
    return std::unexpected(fmt::format("无效的项目上传模式: {}（仅支持 sample/full）", upload_mode));

  const std::string root(text::trim_unicode_space(args.project_root_path));
  // Set exactly when there are no files to upload. If it is empty, files holds at least one entry,
  // and stage 3 relies on that.
  std::optional<std::string> skip_reason;
  std::vector<std::string> files;
  if (root.empty()) {
    skip_reason = "未选择测试项目，已跳过上传测试";
    TV_WARN(kProxyTarget, "⚠️ [SpeedTest] 未选择测试项目，跳过上传测试");
  } else {
    TV_DEBUG(kProxyTarget, "📂 [SpeedTest] 获取项目文件列表: {}", root);
    auto listed = deps.list_files(root);
    if (!listed) {
      // A failed listing does not end the test. Ping and search still run, and both upload metrics
      // report this reason.
      skip_reason = fmt::format("获取测试项目文件列表失败: {}", listed.error());
      TV_ERROR(kProxyTarget, "❌ [SpeedTest] 获取项目文件列表失败: {}", listed.error());
    } else if (listed->empty()) {
      skip_reason = "测试项目未发现可索引文件，已跳过上传测试";
      TV_WARN(kProxyTarget, "⚠️ [SpeedTest] 测试项目无可索引文件");
    } else {
      files = std::move(*listed);
      TV_INFO(kProxyTarget, "📁 [SpeedTest] 项目文件数: {} 个", files.size());
    }
  }

  // These own the clients for the rest of the function.
  std::optional<http::Client> proxy_client, direct_client;
  if (test_proxy) {
    auto c = build_speed_test_client(proxy_settings);
    if (!c) return std::unexpected(c.error());
    proxy_client = std::move(*c);
  }
  if (test_direct) {
    auto c = build_speed_test_client(std::nullopt);
    if (!c) return std::unexpected(c.error());
    direct_client = std::move(*c);
  }
  TV_INFO(kProxyTarget, "🔗 [SpeedTest] HTTP Client 初始化完成: proxy_client={}, direct_client={}", test_proxy,
          test_direct);
  progress.send(0, "初始化", 10, "Completed", fmt::format("项目文件: {} 个, HTTP Client 就绪", files.size()));

  // The sides point into the two optionals above, so those must not be reset or reassigned while
  // the stages run. The push order decides which side goes first in each stage.
  std::vector<Side> sides;
  if (proxy_client) sides.push_back({&*proxy_client, true});
  if (direct_client) sides.push_back({&*direct_client, false});
  auto set_time = [](SpeedTestMetric& m, const Side& s, std::uint64_t ms) {
    (s.proxy ? m.proxy_time_ms : m.direct_time_ms) = ms;
  };

  // ---- stage 1: ping ----
  const std::string ping_url = fmt::format("{}/health", base_url);
  TV_INFO(kProxyTarget, "📡 [SpeedTest] === 阶段1: Ping 测试 ===");
  TV_DEBUG(kProxyTarget, "📡 [SpeedTest] Ping URL: {}", ping_url);
  progress.send(1, "Ping 测试", 12, "Running", "正在测试网络连通性...");
  SpeedTestMetric ping = new_metric("🌐 网络延迟", "ping");
  for (const Side& side : sides) {
    progress.send(1, "Ping 测试", side.proxy ? 15 : 25, "Running", fmt::format("{}模式 Ping...", side.word()),
                  fmt::format("{} Ping", side.word()));
    // Fresh for each side, so a proxy error cannot show up in the direct side's message.
    std::vector<std::uint64_t> times;
    std::optional<std::string> last_error;
    for (int i = 0; i < kPings; ++i) {
      auto t = speed_test_ping(*side.client, ping_url, token);
      if (t) times.push_back(*t);
      else last_error = t.error();
    }
    std::uint64_t avg = 0;
    if (!times.empty()) {
      std::uint64_t sum = 0;
      for (auto t : times) sum += t;
      // Averages the successes only. Answers of 40 and 50 ms plus one error give 45 ms, which is
      // recorded although the metric is marked failed with 2/3.
      avg = sum / times.size();
      set_time(ping, side, avg);
      if (times.size() < kPings)
        ping.fail(fmt::format("{} Ping 部分失败: 成功 {}/{}，最后错误: {}", side.word(), times.size(), kPings,
                              last_error.value_or("未知错误")));
    } else {
      ping.fail(fmt::format("{} Ping 失败: {}", side.word(), last_error.value_or("未知错误")));
    }
    TV_INFO(kProxyTarget, "📡 [SpeedTest] {} Ping 完成: avg={}ms, success={}/{}", side.word(), avg, times.size(), kPings);
    progress.send(1, "Ping 测试", side.proxy ? 20 : 30, "Running",
                  fmt::format("{} Ping: avg={}ms, {}/{}", side.word(), avg, times.size(), kPings),
                  fmt::format("{} Ping 完成", side.word()));
  }
  // Copied, not moved, because the progress event below still reads it.
  result.metrics.push_back(ping);
  progress.send(1, "Ping 测试", 35, "Completed", times_detail(ping));

  // ---- stage 2: search ----
  const std::string search_url = fmt::format("{}/agents/codebase-retrieval", base_url);
  std::vector<std::string> blob_names;
  {
    // The inner scope lets the loaded map go once this project's names have been copied. A project
    // without an entry leaves the list empty, and the searches run anyway.
    auto map = load_blob_name_map();
    auto it = map.find(project_key(root));
    if (it != map.end()) blob_names = it->second;
  }
  TV_INFO(kProxyTarget, "🔍 [SpeedTest] 加载项目 blob_names: 数量={}", blob_names.size());
  if (blob_names.empty()) TV_WARN(kProxyTarget, "⚠️ [SpeedTest] 项目未索引或索引为空，搜索测试可能返回空结果");
  const TestQueries queries = split_test_queries(args.test_query);
  if (queries.truncated) TV_WARN(kProxyTarget, "⚠️ [SpeedTest] 查询数量超限，已截断为 {} 条", queries.queries.size());
  TV_INFO(kProxyTarget, "🔍 [SpeedTest] === 阶段2: 语义搜索测试 ===");
  TV_INFO(kProxyTarget, "🔍 [SpeedTest] 搜索 URL: {}", search_url);
  TV_INFO(kProxyTarget, "🔍 [SpeedTest] 查询数量: {} 条", queries.queries.size());
  progress.send(2, "语义搜索", 40, "Running",
                fmt::format("查询数: {} 条, 索引: {} blobs", queries.queries.size(), blob_names.size()));
  for (const auto& query : queries.queries) {
    const std::string label = query_label(query);
    TV_DEBUG(kProxyTarget, "🔎 [SpeedTest] 执行搜索: {}", label);
    SpeedTestMetric metric = new_metric(fmt::format("🔍 语义搜索 {}", label), "search");
    // Built once per query, so both sides send the same bytes.
    auto body = retrieval_body(blob_names, query);
    for (const Side& side : sides) {
      // If the body could not be built, nothing is sent, and its error takes the place of each
      // side's outcome.
      auto outcome = body ? speed_test_search(*side.client, search_url, token, *body)
                          : std::expected<SearchOutcome, std::string>(std::unexpected(body.error()));
      if (outcome) {
        set_time(metric, side, outcome->ms);
        // The first side that succeeds supplies the preview. With both sides on, that is the proxy
        // unless its search failed.
        if (!metric.search_result_preview) metric.search_result_preview = std::move(outcome->preview);
      } else if (side.proxy) {
        metric.success = false;
        metric.error = fmt::format("代理搜索失败: {}", outcome.error());
        TV_ERROR(kProxyTarget, "❌ [SpeedTest] 代理搜索失败: {}", outcome.error());
      } else {
        metric.success = false;
        // The proxy's message has priority. When both searches fail, the direct error is not kept.
        if (!metric.error) metric.error = fmt::format("直连搜索失败: {}", outcome.error());
      }
    }
    TV_INFO(kProxyTarget, "🔍 [SpeedTest] 搜索完成 '{}': proxy={}ms, direct={}ms", label,
            ms_or_dash(metric.proxy_time_ms), ms_or_dash(metric.direct_time_ms));
    if (const auto& p = metric.search_result_preview) {
      TV_INFO(kProxyTarget, "📄 [SpeedTest] 搜索结果: 匹配数={}, 响应长度={}B", p->total_matches, p->response_length);
      if (!p->snippets.empty()) {
        // Line breaks are replaced with a visible mark so that the snippet takes a single log
        // line.
        std::string shown;
        for (char c : cut_with_ellipsis(p->snippets[0].snippet, 100)) {
          if (c == '\n') shown += " ↵ ";
          else shown += c;
        }
        TV_DEBUG(kProxyTarget, "📝 [SpeedTest] 首个片段: file={}, content={}", p->snippets[0].file_path, shown);
      }
    } else {
      TV_DEBUG(kProxyTarget, "📝 [SpeedTest] 未获取到搜索结果预览");
    }
    result.metrics.push_back(std::move(metric));
  }
  progress.send(2, "语义搜索", 55, "Completed", "所有搜索查询完成");

  // ---- stage 3: one file ----
  const std::string upload_url = fmt::format("{}/batch-upload", base_url);
  TV_INFO(kProxyTarget, "📤 [SpeedTest] === 阶段3: 单文件上传测试 ===");
  progress.send(3, "单文件上传", 60, "Running", "正在上传测试文件...");
  SpeedTestMetric single = new_metric("📤 单文件上传", "upload_single");
  // A skipped upload is recorded as a failed metric, not left out. A run without a project
  // therefore ends with success false even if every request worked.
  if (skip_reason) {
    single.fail(*skip_reason);
  } else {
    std::size_t index = 0;
    // A caller can fix the choice through this hook. Otherwise the file is drawn at random.
    if (deps.pick) {
      index = deps.pick(files.size());
    } else {
      // One generator per thread, seeded on first use, so threads do not share its state.
      thread_local std::mt19937 rng{std::random_device{}()};
      // Both bounds are inclusive, hence the minus one. It cannot wrap, because files is not empty
      // when skip_reason is unset.
      index = std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(rng);
    }
    // Keeps an index from the hook inside the list.
    if (index >= files.size()) index = files.size() - 1;
    const std::string& rel = files[index];
    const std::uint64_t size = file_size_or_zero(root, rel);
    auto text = read_test_file(root, rel);
    if (!text) {
      single.fail(fmt::format("读取文件失败: path={}, error={}", rel, text.error()));
    } else {
      // Read and split once, outside the timed part, and sent by each side in one request whatever
      // the configured batch size.
      const auto blobs = split_into_blobs(rel, *text, max_lines);
      single.name = fmt::format("📤 单文件上传 ({}，{} blobs)", format_byte_size(size), blobs.size());
      TV_DEBUG(kProxyTarget, "📤 [SpeedTest] 单文件: path={}, size={}, blobs={}", rel, size, blobs.size());
      for (const Side& side : sides) {
        auto t = speed_test_upload_blobs(*side.client, upload_url, token, blobs, std::chrono::seconds(120));
        if (t) set_time(single, side, *t);
        else single.fail(fmt::format("{}上传失败: {}", side.word(), t.error()));
      }
    }
  }
  result.metrics.push_back(single);
  progress.send(3, "单文件上传", 70, "Completed", times_detail(single));

  // ---- stage 4: the project ----
  const std::string limit_text = limit ? fmt::format("Some({})", *limit) : "None";
  TV_INFO(kProxyTarget, "📦 [SpeedTest] === 阶段4: 项目上传测试 ===");
  TV_INFO(kProxyTarget, "📦 [SpeedTest] 上传模式: {}, 文件上限: {}", upload_mode, limit_text);
  progress.send(4, "项目上传", 75, "Running", fmt::format("模式: {}, 文件上限: {}", upload_mode, limit_text));
  SpeedTestMetric project = new_metric("📦 项目上传", "upload_project");
  if (skip_reason) {
    project.fail(*skip_reason);
  } else {
    // Both sides work through the same files with the same cap, so the numbers of the first side
    // that finishes describe the metric.
    std::optional<ProjectUploadStats> stats;
    for (const Side& side : sides) {
      auto outcome = speed_test_upload_project(*side.client, upload_url, token, root, files, limit, batch_size, max_lines);
      if (outcome) {
        set_time(project, side, outcome->ms);
        if (!stats) stats = std::move(outcome->stats);
      } else {
        project.fail(fmt::format("{}项目上传失败: {}", side.word(), outcome.error()));
      }
    }
    if (stats) {
      const std::string count_text = limit ? fmt::format("采样 {}/{} 文件", stats->uploaded, stats->listed)
                                           : fmt::format("全量 {} 文件", stats->uploaded);
      project.name = fmt::format("📦 项目上传 ({}，{}，{} blobs)", count_text, format_byte_size(stats->bytes), stats->blobs);
      // Unreadable files fail the metric, but the upload times already recorded stay and still
      // count in the comparison.
      if (stats->failed > 0) {
        project.fail(fmt::format("读取失败文件: {} 个", stats->failed));
        if (stats->first_read_error) project.fail(*stats->first_read_error);
      }
      // This is a note, not a failure: it goes into the error text without touching success, so a
      // sampled run can still count as fully successful.
      if (stats->cut) project.error = project.error ? *project.error + "\n已按采样上限截断文件数量" : "已按采样上限截断文件数量";
    }
  }
  result.metrics.push_back(project);
  progress.send(4, "项目上传", 90, "Completed", times_detail(project));

  // ---- stage 5: the report ----
  progress.send(5, "生成报告", 95, "Running", "正在生成诊断报告...");
  TV_INFO(kProxyTarget, "📊 [SpeedTest] === 测试完成，生成报告 ===");
  TV_INFO(kProxyTarget, "📊 [SpeedTest] 总指标数: {}", result.metrics.size());
  // Needs the complete metric list, so it must come after the last push_back.
  result.recommendation = speed_test_recommendation(args.test_mode, test_proxy, test_direct, result.metrics);
  std::size_t ok = 0;
  for (const auto& m : result.metrics) ok += m.success;
  // One failed metric is enough to make the whole result unsuccessful.
  result.success = ok == result.metrics.size();
  result.timestamp = time::to_rfc3339(time::now(), false);
  TV_INFO(kProxyTarget, "✅ [SpeedTest] 代理测速完成: success={}, metrics={}, recommendation={}", result.success,
          result.metrics.size(), result.recommendation);
  for (std::size_t i = 0; i < result.metrics.size(); ++i) {
    const auto& m = result.metrics[i];
    TV_DEBUG(kProxyTarget, "📈 [SpeedTest] 指标[{}] {}: proxy={}ms, direct={}ms, success={}", i, m.name,
             ms_or_dash(m.proxy_time_ms), ms_or_dash(m.direct_time_ms), m.success);
  }
  // A failed test also ends at 100 percent. The function still returns the result, since the
  // failure is described in the metrics.
  progress.send(5, "生成报告", 100, result.success ? "Completed" : "Failed",
                fmt::format("成功率: {}/{}", ok, result.metrics.size()));
  return result;
}

}  // namespace tv::mcp::tools::ostrel::commands
