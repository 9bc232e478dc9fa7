// The code-search page's proxy speed test through the command dispatcher, against the code-index
// fake and the proxy fake on loopback, and the text rules it reports with.
#include <chrono>
#include <fstream>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "fakes/proxy/fake_proxy.hpp"
#include "mcp/tools/ostrel/commands/proxy.hpp"
#include "pendra/features/index_proxy/index_proxy.hpp"
#include "pendra/features/fixture.hpp"
#include "pendra/features/network/support.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::commands {
namespace {

using json::Json;
using network::testing::LogTail;
namespace stdfs = std::filesystem;

// Checks the speed test from its helpers up to the whole command. The first tests call the text,
// preview and client functions directly with tables of inputs and exact results. The SpeedTest
// fixture then runs the command against a fake index server and a proxy with a user name and
// password, and compares the returned metrics, the progress events and what each fake received.
// This constant is the proxy password, a recognisable text that the tests search for in results,
// events and the log.
constexpr const char* kSecret = "pw-Secret-42";
constexpr const char* kToken = "tok-secret";

// ---------------------------------------------------------------- text rules

TEST(SpeedTestTexts, ByteSizesLabelsAndCuts) {
  // The unit changes exactly at powers of 1024, before rounding: 1048575 bytes is still below 1 MB
  // and so prints as 1024.00KB. GB is the largest unit, so 3 TB prints as 3072.00GB.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0B"}, {1023, "1023B"}, {1024, "1.00KB"}, {1536, "1.50KB"}, {1048575, "1024.00KB"},
      {1048576, "1.00MB"}, {5u << 20, "5.00MB"}, {1ull << 30, "1.00GB"}, {3ull << 40, "3072.00GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_byte_size(bytes), text) << bytes;

  // Five characters are 15 bytes, short enough to stay whole and get no ellipsis.
  EXPECT_EQ(query_label("数据库连接"), "数据库连接");
  // 11 three-byte characters are 33 bytes: the cut keeps ten of them (30 bytes).
  EXPECT_EQ(query_label("查找数据库连接配置的代码"), "查找数据库连接配置的...");
  std::string han;
  for (int i = 0; i < 300; ++i) han += "码";  // 900 bytes
  // Byte 800 falls inside the 267th character, so the cut steps back to 798, the last character
  // boundary. The three dots come on top of the limit, which makes the result 801 bytes long.
  const std::string cut = cut_with_ellipsis(han, 800);
  EXPECT_EQ(cut.size(), 798u + 3u);  // 266 whole characters, then "..."
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_EQ(cut_with_ellipsis("短", 800), "短");
}

TEST(SpeedTestTexts, QueriesSplitAtLinesAndSemicolons) {
  // Pieces are trimmed and empty ones dropped, so the doubled semicolon at the end adds no query
  // and does not count as truncation.
  EXPECT_EQ(split_test_queries("a; b\nc;;").queries, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(split_test_queries("a; b\nc;;").truncated);
  // When nothing but separators is left, one default query stands in, so the search still has
  // something to send.
  EXPECT_EQ(split_test_queries("  ;\r\n \n").queries, (std::vector<std::string>{"代码搜索测试"}));
  // Both separators and both line endings can be mixed. Of the seven queries the first five stay,
  // in order, and the flag reports that some were dropped.
  auto seven = split_test_queries("1;2;3\n4;5\r\n6;7");
  EXPECT_EQ(seven.queries, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(seven.truncated);
}

// Builds a metric by hand for the verdict cases. An absent time means that side gave no
// measurement, whatever the success flag says.
SpeedTestMetric timed(std::optional<std::uint64_t> proxy, std::optional<std::uint64_t> direct, bool ok = true,
                      std::optional<std::string> error = std::nullopt) {
  SpeedTestMetric m{"🌐 网络延迟", "ping", proxy, direct, ok, std::move(error), std::nullopt};
  return m;
}

TEST(SpeedTestTexts, VerdictAndSummary) {
  struct Case {
    std::string mode;
    std::vector<SpeedTestMetric> metrics;
    std::string want;
  };
  const std::string long_error = std::string(130, 'e');
  // The gain is relative to the direct time, (200 - 50) / 200 = 75%, but the loss is relative to
  // the proxy time, (300 - 200) / 300 = 33%. The overall rate counts success flags, while each
  // side's rate counts the metrics that have a time for it, so the two can differ. A failed metric
  // with an error is quoted as the example, with line breaks turned into slashes and the text cut
  // after 120 characters; without an error there is just a general note.
  const std::vector<Case> cases = {
      {"compare", {timed(50, 200)}, "🟢 建议启用代理，性能提升约 75% | 总体成功率: 1/1 | 代理成功: 1/1 | 直连成功: 1/1"},
      {"compare", {timed(300, 200)}, "🔴 建议直连，代理性能下降约 33% | 总体成功率: 1/1 | 代理成功: 1/1 | 直连成功: 1/1"},
      {"compare", {timed(100, 100)}, "🟡 代理与直连性能相当 | 总体成功率: 1/1 | 代理成功: 1/1 | 直连成功: 1/1"},
      // Averages over the present times of every metric: proxy (40+60)/2, direct (100+101+99)/3.
      {"compare", {timed(40, 100), timed(std::nullopt, 101, false), timed(60, 99)},
       "🟢 建议启用代理，性能提升约 50% | 总体成功率: 2/3 | 代理成功: 2/3 | 直连成功: 3/3 | 存在失败项"},
      {"compare", {timed(std::nullopt, 200, false, "代理 Ping 失败: 请求失败: x\n第二行")},
       "无法对比，部分测试失败 | 总体成功率: 0/1 | 代理成功: 0/1 | 直连成功: 1/1 | 失败示例: 🌐 网络延迟 - 代理 Ping 失败: 请求失败: x / 第二行"},
      {"compare", {timed(10, std::nullopt, false, long_error)},
       "无法对比，部分测试失败 | 总体成功率: 0/1 | 代理成功: 1/1 | 直连成功: 0/1 | 失败示例: 🌐 网络延迟 - " +
           std::string(120, 'e') + "..."},
      {"proxy", {timed(10, std::nullopt)}, "单模式测试完成 | 总体成功率: 1/1 | 代理成功: 1/1"},
      {"direct", {timed(std::nullopt, 10)}, "单模式测试完成 | 总体成功率: 1/1 | 直连成功: 1/1"},
  };
  for (const auto& c : cases) {
    // Compare turns on both sides, and the other two modes one each. A side that is off gets no
    // rate of its own in the summary.
    const bool p = c.mode != "direct", d = c.mode != "proxy";
    EXPECT_EQ(speed_test_recommendation(c.mode, p, d, c.metrics), c.want);
  }
}

TEST(SpeedTestTexts, PreviewOverTheAnswerShapes) {
  struct Case {
    const char* what;
    Json body;
    // Kept apart from the snippet list because the two can differ: seven blocks count as 7 matches
    // but yield five snippets.
    std::uint64_t matches;
    std::vector<std::tuple<std::string, std::string, std::optional<std::uint32_t>>> snippets;
  };
  // A block can name its file after Path:, File: or ##. That line becomes the path and is left out
  // of the snippet, as is the introductory sentence before the first block.
  const std::string three = "The following code sections were retrieved:\nPath: src/a.rs\nfn a() {}\nfn a2() {}\n---\n"
                            "File: src/b.ts\nconst b = 1;\n---\n## lib/c.py\ndef c():\n    pass\n";
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += (i ? "\n---\n" : "") + std::string("Path: f") + std::to_string(i) + ".rs\nbody line number " + std::to_string(i);
  // The shapes are tried with fallbacks. A sentence saying nothing was found counts as 0, unless a
  // results list says more. Entries without usable text count as matches but give no snippet: the
  // content list of four yields two. In results, a path that is not a string becomes unknown and a
  // negative line number is dropped. Plain content is split at blank lines, and a block holding
  // nothing but a path line gives no snippet.
  const std::vector<Case> cases = {
      {"three blocks", {{"formatted_retrieval", three}}, 3,
       {{"src/a.rs", "fn a() {}\nfn a2() {}", std::nullopt}, {"src/b.ts", "const b = 1;", std::nullopt},
        {"lib/c.py", "def c():\n    pass", std::nullopt}}},
      {"one block, no separator", {{"formatted_retrieval", "Path: src/only.rs\nlet x = compute_something();"}}, 1,
       {{"src/only.rs", "let x = compute_something();", std::nullopt}}},
      {"one short line", {{"formatted_retrieval", "just one line"}}, 1, {{"代码片段", "just one line", std::nullopt}}},
      {"seven blocks", {{"formatted_retrieval", seven}}, 7,
       {{"f0.rs", "body line number 0", std::nullopt}, {"f1.rs", "body line number 1", std::nullopt},
        {"f2.rs", "body line number 2", std::nullopt}, {"f3.rs", "body line number 3", std::nullopt},
        {"f4.rs", "body line number 4", std::nullopt}}},
      {"no result sentence", {{"formatted_retrieval", "No relevant code context found for your query."}}, 0, {}},
      {"no result, results say more", {{"formatted_retrieval", "No relevant code context found for your query."},
                                      {"results", {{{"file", "x.ts"}, {"snippet", "let y"}, {"line_number", 7}}, {{"content", ""}}}}},
       2, {{"x.ts", "let y", 7u}}},
      {"content text", {{"content", "Path: a.rs\nl1\nl2\n\nno path here\nx\n\n\n\nPath: c.rs"}}, 1,
       {{"a.rs", "l1\nl2", std::nullopt}, {"unknown", "x", std::nullopt}}},
      {"content list", {{"content", {{{"text", "header\nmod.ts line\nrest"}}, {{"type", "image"}}, {{"text", ""}}, {{"text", "z"}}}}}, 4,
       {{"mod.ts line", "header\nmod.ts line\nrest", std::nullopt}, {"unknown", "", std::nullopt}}},
      {"results list", {{"results", {{{"path", "p.rs"}, {"content", "c"}, {"line", 3}}, {{"path", 5}, {"snippet", "s"}, {"line", -1}}}}}, 2,
       {{"p.rs", "c", 3u}, {"unknown", "s", std::nullopt}}},
      {"array at the top", Json::array({1, 2}), 0, {}},
  };
  for (const auto& c : cases) {
    const std::string body = c.body.dump();
    auto p = build_search_preview(body);
    EXPECT_EQ(p.total_matches, c.matches) << c.what;
    // The length is that of the raw answer in bytes, not of the extracted text.
    EXPECT_EQ(p.response_length, body.size()) << c.what;
    std::vector<std::tuple<std::string, std::string, std::optional<std::uint32_t>>> got;
    for (const auto& s : p.snippets) got.emplace_back(s.file_path, s.snippet, s.line_number);
    EXPECT_EQ(got, c.snippets) << c.what;
  }
  // An unreadable answer gives an empty preview instead of an error, and its length of 9 bytes is
  // still reported.
  auto broken = build_search_preview("{not json");
  EXPECT_EQ(broken.total_matches, 0u);
  EXPECT_EQ(broken.response_length, 9u);

  std::string han;
  for (int i = 0; i < 400; ++i) han += "字";
  // 400 characters are 1200 bytes, over the limit of 800, so the snippet is cut on a character
  // boundary like the texts above.
  auto long_block = build_search_preview(Json{{"formatted_retrieval", "Path: z.rs\n" + han}}.dump());
  ASSERT_EQ(long_block.snippets.size(), 1u);
  EXPECT_TRUE(long_block.snippets[0].snippet.ends_with("字..."));
  EXPECT_EQ(long_block.snippets[0].snippet.size(), 798u + 3u);
}

TEST(SpeedTestClients, ProxyKindHostAndCredentials) {
  struct Case {
    SpeedTestProxy proxy;
    std::string error;  // empty: built
  };
  // The kind is case-sensitive, so HTTP is refused. A host is trimmed first, which makes two
  // spaces an empty host but lets the padded proxy.local through. A host with user details in it
  // is refused, because credentials have their own fields.
  const std::vector<Case> cases = {
      {{"HTTP", "127.0.0.1", 7890, std::nullopt, std::nullopt}, "不支持的代理类型: HTTP（仅支持 http/https/socks5）"},
      {{"socks4", "127.0.0.1", 1080, std::nullopt, std::nullopt}, "不支持的代理类型: socks4（仅支持 http/https/socks5）"},
      {{"http", "  ", 7890, std::nullopt, std::nullopt}, "代理主机不能为空"},
      {{"http", "u:p@10.0.0.1", 7890, std::nullopt, std::nullopt}, "创建代理失败: 代理主机无效: u:p@10.0.0.1"},
      {{"https", " proxy.local ", 8443, std::nullopt, std::nullopt}, ""},
      {{"socks5", "127.0.0.1", 1080, " user ", kSecret}, ""},
  };
  for (const auto& c : cases) {
    auto client = build_speed_test_client(c.proxy);
    if (!c.error.empty()) {
      ASSERT_FALSE(client) << c.proxy.kind;
      EXPECT_EQ(client.error(), c.error);
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->options().proxy_mode, http::ProxyMode::Url);
    // An @ in the URL would mean that credentials had got into it, where they could show up
    // wherever the URL is printed.
    EXPECT_EQ(client->options().proxy_url.find('@'), std::string::npos);
  }
  // The user name is trimmed, and it reaches the client as a separate option beside the password,
  // not inside the URL.
  auto with_user = build_speed_test_client(SpeedTestProxy{"socks5", "127.0.0.1", 1080, " user ", kSecret});
  EXPECT_EQ(with_user->options().proxy_url, "socks5://127.0.0.1:1080");
  EXPECT_EQ(with_user->options().proxy_username, "user");
  EXPECT_EQ(with_user->options().proxy_password, kSecret);
  EXPECT_EQ(build_speed_test_client(SpeedTestProxy{"https", " proxy.local ", 8443, std::nullopt, std::nullopt})->options().proxy_url, "https://proxy.local:8443");
  // Without a proxy the mode is explicitly Direct, so the direct side is measured without one.
  auto direct = build_speed_test_client(std::nullopt);
  EXPECT_EQ(direct->options().proxy_mode, http::ProxyMode::Direct);
  EXPECT_EQ(direct->options().connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(direct->options().timeout, std::chrono::seconds(120));
}

// ---------------------------------------------------------------- the command

struct SpeedTest : ui::testing::UiEnv {
  fakes::FakeOstrel ostrel;
  std::unique_ptr<fakes::FakeProxy> proxy;
  stdfs::path project;

  // The order matters: the base creates root and reg, the proxy must exist before args() can ask
  // for its port, and settings() writes the fake server's address into the configuration.
  void SetUp() override {
    UiEnv::SetUp();
    index_proxy::serve_index_proxy_commands(reg);
    network::testing::loopback_only(network::testing::closed_url("/generate_204"), network::testing::closed_url(""));
    network::testing::log_file();
    fakes::FakeProxyOptions o;
    o.probe_status.reset();
    // The proxy gets a user name and password, so the tests can check which credentials the
    // command sends it.
    o.username = "user";
    o.password = kSecret;
    proxy = std::make_unique<fakes::FakeProxy>(o);
    project = root / "project";
    stdfs::create_directories(project / "src");
    // The three files hold 20, 40 and 7 bytes, the 67B that the project upload metric reports.
    std::ofstream(project / "src/a.ts") << "export const a = 1;\n";
    std::ofstream(project / "src/b.ts") << "export const b = 2;\nexport const c = 3;\n";
    std::ofstream(project / "README.md") << "# demo\n";
    settings({});
  }
  // Writes config.json and loads it into the state the commands read; keys in extra replace the
  // defaults. A batch size of 2 makes the three project files need two uploads, and the extensions
  // cover all three.
  void settings(Json extra) {
    Json mcp = {{"ostrel_base_url", ostrel.base_url()},
                {"ostrel_token", kToken},
                {"ostrel_text_extensions", {".ts", ".md"}},
                {"ostrel_batch_size", 2}};
    for (auto& [k, v] : extra.items()) mcp[k] = v;
    stdfs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << Json{{"mcp_config", mcp}}.dump();
    ASSERT_TRUE(config::load_config(state->config));
  }
  // A full set of valid arguments, so that a test names just what it changes. Values in extra
  // overwrite those of the same name; the proxy port is the one the fake actually has.
  Json args(const std::string& mode, Json extra = Json::object()) {
    Json a = {{"testMode", mode},
              {"proxyHost", "127.0.0.1"},
              {"proxyPort", proxy->port()},
              {"proxyType", "http"},
              {"proxyUsername", "user"},
              {"proxyPassword", kSecret},
              {"testQuery", "查找入口"},
              {"projectRootPath", project.string()},
              {"projectUploadMode", "sample"},
              {"projectUploadMaxFiles", 200}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
  // An index into the fake application's event list, which keeps growing over several commands in
  // one test.
  std::size_t events_from = 0;
  // Later calls of progress() see only what is sent after this.
  void mark_events() { events_from = app.emitted().size(); }
  std::vector<Json> progress() {
    std::vector<Json> out;
    auto all = app.emitted();
    // Starts at the mark and skips events of other names, which the application may also have
    // emitted.
    for (std::size_t i = events_from; i < all.size(); ++i)
      if (all[i].first == "speed_test_progress") out.push_back(all[i].second);
    return out;
  }
  // "stage/percentage/status/sub_step" of each event.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& e : progress())
      out.push_back(std::to_string(e["stage"].get<int>()) + "/" + std::to_string(e["percentage"].get<int>()) + "/" +
                    e["status"].get<std::string>() + (e["sub_step"].is_null() ? "" : "/" + e["sub_step"].get<std::string>()));
    return out;
  }
};

// The events expected from a run, in order. A side that is not measured loses its two ping events,
// but the other percentages do not move. The last argument is the closing status, since a run with
// failed metrics also reaches 100.
std::vector<std::string> event_list(bool proxy, bool direct, const std::string& last) {
  std::vector<std::string> out = {"0/0/Running", "0/10/Completed", "1/12/Running"};
  if (proxy) out.insert(out.end(), {"1/15/Running/代理 Ping", "1/20/Running/代理 Ping 完成"});
  if (direct) out.insert(out.end(), {"1/25/Running/直连 Ping", "1/30/Running/直连 Ping 完成"});
  out.insert(out.end(), {"1/35/Completed", "2/40/Running", "2/55/Completed", "3/60/Running", "3/70/Completed",
                         "4/75/Running", "4/90/Completed", "5/95/Running", "5/100/" + last});
  return out;
}

TEST_F(SpeedTest, CompareMeasuresBothSidesWithTheExactEvents) {
  LogTail log;
  const Json r = ok("test_ostrel_proxy_speed", args("compare"));
  // Comparing the whole list also catches events that are repeated, missing or out of order.
  EXPECT_EQ(steps(), event_list(true, true, "Completed"));
  EXPECT_EQ(r["mode"], "compare");
  EXPECT_EQ(r["proxy_info"], (Json{{"host", "127.0.0.1"}, {"port", proxy->port()}, {"proxy_type", "http"}, {"response_time_ms", nullptr}}));
  ASSERT_EQ(r["metrics"].size(), 4u) << r.dump(2);
  const std::vector<std::string> types = {"ping", "search", "upload_single", "upload_project"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& m = r["metrics"][i];
    EXPECT_EQ(m["metric_type"], types[i]);
    EXPECT_TRUE(m["success"].get<bool>()) << m.dump();
    EXPECT_TRUE(m["proxy_time_ms"].is_number() && m["direct_time_ms"].is_number()) << m.dump();
    // The second metric, the search, carries a preview; on the others the key is absent, not null.
    EXPECT_EQ(m.contains("search_result_preview"), i == 1);
  }
  EXPECT_EQ(r["metrics"][0]["name"], "🌐 网络延迟");
  EXPECT_EQ(r["metrics"][1]["name"], "🔍 语义搜索 查找入口");
  EXPECT_EQ(r["metrics"][1]["search_result_preview"]["total_matches"], 1);
  EXPECT_TRUE(r["metrics"][2]["name"].get<std::string>().ends_with("，1 blobs)")) << r["metrics"][2]["name"];
  EXPECT_EQ(r["metrics"][3]["name"], "📦 项目上传 (采样 3/3 文件，67B，3 blobs)");
  EXPECT_TRUE(r["success"].get<bool>());
  EXPECT_TRUE(r["recommendation"].get<std::string>().ends_with(" | 总体成功率: 4/4 | 代理成功: 4/4 | 直连成功: 4/4"))
      << r["recommendation"];
  EXPECT_TRUE(r["timestamp"].get<std::string>().ends_with("+00:00"));

  // Each side's share: 3 pings, 1 search, 1 single upload, 2 project batches (3 blobs, 2 a batch).
  EXPECT_EQ(ostrel.count("/health"), 6u);
  EXPECT_EQ(ostrel.count("/agents/codebase-retrieval"), 2u);
  EXPECT_EQ(ostrel.count("/batch-upload"), 6u);
  std::size_t through_proxy = 0;
  // Counts the proxy's request lines that name the index server, leaving out anything else that
  // may have passed through it.
  for (const auto& line : proxy->requests()) through_proxy += line.find(ostrel.base_url()) != std::string::npos;
  // The proxy's half of the counts above: 3 pings, 1 search, 1 single upload and 2 batches.
  EXPECT_EQ(through_proxy, 7u);
  for (const auto& seen : ostrel.requests()) {
    EXPECT_EQ(seen.authorization, std::string("Bearer ") + kToken);
    if (seen.path == "/batch-upload") {
      EXPECT_TRUE(seen.body.starts_with(R"({"blobs":[{"path":")")) << seen.body;
    }
  }
  // The password travels only as the proxy's credentials.
  for (const auto& c : proxy->credentials()) EXPECT_EQ(c, "Basic dXNlcjpwdy1TZWNyZXQtNDI=");
  // The password must not come back in the result, in a progress event or in the log, although all
  // three describe the proxy.
  EXPECT_EQ(r.dump().find(kSecret), std::string::npos);
  for (const auto& e : progress()) EXPECT_EQ(e.dump().find(kSecret), std::string::npos);
  EXPECT_EQ(log.all().find(kSecret), std::string::npos);
  EXPECT_TRUE(log.has("[INFO] [tervane::mcp::tools::ostrel::commands] 🔌 [SpeedTest] 代理配置: http://127.0.0.1:" +
                      std::to_string(proxy->port())));
}

TEST_F(SpeedTest, OneSideOnlyLeavesTheOtherUnmeasured) {
  const Json p = ok("test_ostrel_proxy_speed", args("proxy"));
  EXPECT_EQ(steps(), event_list(true, false, "Completed"));
  for (const auto& m : p["metrics"]) EXPECT_TRUE(m["direct_time_ms"].is_null()) << m.dump();
  EXPECT_EQ(p["recommendation"], "单模式测试完成 | 总体成功率: 4/4 | 代理成功: 4/4");
  // Remembered so that the direct run below can be shown to add no request at the proxy, even
  // though its arguments still carry the proxy's details.
  const std::size_t via_proxy = proxy->requests().size();

  // Without the mark, steps() would also return the events of the proxy run.
  mark_events();
  const Json d = ok("test_ostrel_proxy_speed", args("direct"));
  EXPECT_EQ(steps(), event_list(false, true, "Completed"));
  EXPECT_TRUE(d["proxy_info"].is_null());
  for (const auto& m : d["metrics"]) EXPECT_TRUE(m["proxy_time_ms"].is_null()) << m.dump();
  EXPECT_EQ(d["recommendation"], "单模式测试完成 | 总体成功率: 4/4 | 直连成功: 4/4");
  EXPECT_EQ(proxy->requests().size(), via_proxy);
}

TEST_F(SpeedTest, UploadModesAndTheMissingProject) {
  // Capitals are full mode; the limit then has no effect.
  Json full = ok("test_ostrel_proxy_speed", args("direct", {{"projectUploadMode", "FULL"}, {"projectUploadMaxFiles", 1}}));
  EXPECT_EQ(full["metrics"][3]["name"], "📦 项目上传 (全量 3 文件，67B，3 blobs)");
  EXPECT_TRUE(full["metrics"][3]["error"].is_null());
  // A limit of 0 counts as 1: the list is cut, which is noted without failing the metric.
  Json cut = ok("test_ostrel_proxy_speed", args("direct", {{"projectUploadMaxFiles", 0}}));
  EXPECT_TRUE(cut["metrics"][3]["name"].get<std::string>().starts_with("📦 项目上传 (采样 1/3 文件，")) << cut["metrics"][3];
  EXPECT_EQ(cut["metrics"][3]["error"], "已按采样上限截断文件数量");
  EXPECT_TRUE(cut["metrics"][3]["success"].get<bool>());
  // A limit equal to the number of files cuts nothing, so there is no note.
  Json exact = ok("test_ostrel_proxy_speed", args("direct", {{"projectUploadMaxFiles", 3}}));
  EXPECT_TRUE(exact["metrics"][3]["error"].is_null());

  mark_events();
  // A blank project path does not reject the command. The ping and the search still run, and the
  // two upload metrics are recorded as failed, which gives 2 of 4 and a closing status of Failed.
  Json none = ok("test_ostrel_proxy_speed", args("compare", {{"projectRootPath", "  "}}));
  for (int i : {2, 3}) {
    EXPECT_FALSE(none["metrics"][i]["success"].get<bool>());
    EXPECT_EQ(none["metrics"][i]["error"], "未选择测试项目，已跳过上传测试");
  }
  EXPECT_FALSE(none["success"].get<bool>());
  EXPECT_EQ(steps().back(), "5/100/Failed");
  EXPECT_EQ(progress().back()["detail"], "成功率: 2/4");
  // The example quotes the first failed metric, the single upload, and not the project upload
  // after it.
  EXPECT_TRUE(none["recommendation"].get<std::string>().ends_with(" | 失败示例: 📤 单文件上传 - 未选择测试项目，已跳过上传测试"));
}

TEST_F(SpeedTest, SetUpFailuresComeBeforeAnyRequest) {
  struct Case {
    Json extra;
    std::string error;
  };
  // Each case spoils one argument of an otherwise valid call, so the error can come from that
  // argument alone.
  const std::vector<Case> cases = {
      {{{"projectUploadMode", "zip"}}, "无效的项目上传模式: zip（仅支持 sample/full）"},
      {{{"proxyType", "SOCKS5"}}, "不支持的代理类型: SOCKS5（仅支持 http/https/socks5）"},
      {{{"proxyHost", " "}}, "代理主机不能为空"},
      {{{"proxyHost", "x@127.0.0.1"}}, "创建代理失败: 代理主机无效: x@127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected("test_ostrel_proxy_speed", args("compare", c.extra)), c.error);
  EXPECT_EQ(ostrel.requests().size(), 0u);
  // Not even a connection was opened, so the arguments are checked before the first ping.
  EXPECT_EQ(proxy->connections(), 0);
  EXPECT_EQ(progress().size(), cases.size());  // only "正在加载配置..." each time

  // The settings are changed in memory and the file is left alone, which shows that the command
  // reads the shared state.
  state->config.with([](config::AppConfig& c) { c.mcp_config.ostrel_token.reset(); });
  EXPECT_EQ(rejected("test_ostrel_proxy_speed", args("compare")), "未配置 Ostrel Token");
  // The token is still missing here, yet the error names the address: the address is checked
  // first.
  state->config.with([](config::AppConfig& c) { c.mcp_config.ostrel_base_url.reset(); });
  EXPECT_EQ(rejected("test_ostrel_proxy_speed", args("compare")), "未配置租户地址");
}

TEST_F(SpeedTest, FailuresAreRecordedPerMetric) {
  // The second health check of the proxy side fails; 404 would have counted as reachable.
  fakes::FakeOstrelScript partial;
  // One of three pings fails. The metric counts as failed and says 2/3, but keeps a time from the
  // pings that worked.
  partial.health_fail_nth = 2;
  ostrel.set_script(partial);
  Json r = ok("test_ostrel_proxy_speed", args("proxy", {{"projectRootPath", ""}}));
  EXPECT_FALSE(r["metrics"][0]["success"].get<bool>());
  EXPECT_EQ(r["metrics"][0]["error"], "代理 Ping 部分失败: 成功 2/3，最后错误: HTTP 500 Internal Server Error");
  EXPECT_TRUE(r["metrics"][0]["proxy_time_ms"].is_number());
  fakes::FakeOstrelScript missing;
  missing.health_status = 404;
  ostrel.set_script(missing);
  r = ok("test_ostrel_proxy_speed", args("proxy", {{"projectRootPath", ""}}));
  EXPECT_TRUE(r["metrics"][0]["success"].get<bool>()) << r["metrics"][0];

  // Every POST refused: the search keeps the proxy side's text, the uploads both.
  fakes::FakeOstrelScript refused;
  refused.unauthorized = true;
  ostrel.set_script(refused);
  r = ok("test_ostrel_proxy_speed", args("compare"));
  // In compare mode both searches are refused, but the metric reports one error. The upload
  // metrics below join both sides with a line break and add the server's own message.
  EXPECT_EQ(r["metrics"][1]["error"], "代理搜索失败: HTTP 401 Unauthorized");
  EXPECT_FALSE(r["metrics"][1].contains("search_result_preview"));
  EXPECT_EQ(r["metrics"][2]["error"], "代理上传失败: HTTP 401 Unauthorized invalid token\n直连上传失败: HTTP 401 Unauthorized invalid token");
  EXPECT_EQ(r["metrics"][3]["error"],
            "代理项目上传失败: HTTP 401 Unauthorized invalid token\n直连项目上传失败: HTTP 401 Unauthorized invalid token");
  // A refused upload leaves its time null, so a quick refusal cannot pass for a fast transfer.
  EXPECT_TRUE(r["metrics"][3]["proxy_time_ms"].is_null());

  // The proxy gone: no proxy time at all, so nothing to compare.
  ostrel.set_script({});
  // With the default script back, the index server answers again and the direct side has times.
  // The missing proxy average alone is enough to prevent a verdict.
  proxy->stop();
  r = ok("test_ostrel_proxy_speed", args("compare"));
  EXPECT_TRUE(r["recommendation"].get<std::string>().starts_with("无法对比，部分测试失败")) << r["recommendation"];
  EXPECT_TRUE(r["metrics"][0]["error"].get<std::string>().starts_with("代理 Ping 失败: 请求失败: ")) << r["metrics"][0];
}

TEST_F(SpeedTest, QueriesAreCutToFiveAndSearchTheStoredBlobs) {
  // Indexed before: the search sends the project's stored names.
  const std::string key = project_key(project.string());
  // Stores two names under the key of this project, as indexing would, without running an index.
  ASSERT_TRUE(update_blob_names(key, {"n1", "n2"}));
  LogTail log;
  Json r = ok("test_ostrel_proxy_speed", args("direct", {{"testQuery", "1;2;3\n4;5;6;7"}, {"projectRootPath", ""}}));
  std::size_t searches = 0;
  for (const auto& m : r["metrics"]) searches += m["metric_type"] == "search";
  // Each query gets its own search metric, so seven queries cut to five give five metrics.
  EXPECT_EQ(searches, 5u);
  EXPECT_TRUE(log.has("[WARN] [tervane::mcp::tools::ostrel::commands] ⚠️ [SpeedTest] 查询数量超限，已截断为 5 条"));
  // The empty root has no stored names; a root with them sends them.
  for (const auto& s : ostrel.requests())
    if (s.path == "/agents/codebase-retrieval") {
      // Checked before the next command, whose search does send the stored names and would break
      // this expectation.
      EXPECT_EQ(s.blobs, 0u);
    }
  Json named = ok("test_ostrel_proxy_speed", args("direct", {{"testQuery", "q"}}));
  // The fake reports how many names it received, so the 2 shows that those stored for the default
  // project path were sent.
  EXPECT_EQ(named["metrics"][1]["search_result_preview"]["snippets"][0]["snippet"], "fake-ostrel: 2 blobs searched for: q");
}

TEST_F(SpeedTest, DispatcherRefusesBadArguments) {
  // 70000 does not fit into 16 bits, whose largest value is 65535. The error names the argument
  // and the value instead of letting the port wrap around.
  EXPECT_EQ(rejected("test_ostrel_proxy_speed", args("compare", {{"proxyPort", 70000}})),
            "invalid args `proxyPort` for command `test_ostrel_proxy_speed`: invalid value: integer `70000`, expected u16");
  // Position 0 makes this a prefix check: the command and the argument are fixed, the reason after
  // them is left open.
  EXPECT_EQ(rejected("detect_ostrel_proxy", {{"extraPorts", {80, "x"}}}).find("invalid args `extraPorts` for command `detect_ostrel_proxy`: "), 0u);
}

TEST(ProxyCandidates, DefaultsThenEachExtraPortOnce) {
  auto names = [](const std::vector<ProxyCandidate>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(std::to_string(c.port) + "/" + c.kind);
    return out;
  };
  const std::vector<std::string> defaults = {"7890/http", "7891/http", "10808/http", "10809/socks5", "1080/socks5", "8080/http"};
  EXPECT_EQ(names(proxy_candidates(std::nullopt)), defaults);
  auto with = defaults;
  with.insert(with.end(), {"7890/socks5", "9000/http", "9000/socks5"});
  // The 0 is dropped and the repeated 7890 counts once. As 7890/http is already a default, just
  // its socks5 form is added, while 9000 is new and gets both kinds. Extra candidates follow the
  // defaults in the order given.
  EXPECT_EQ(names(proxy_candidates(std::vector<std::uint16_t>{7890, 7890, 0, 9000})), with);
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel::commands
