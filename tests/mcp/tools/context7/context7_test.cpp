/*
 * Checks documentation look-ups against a fake HTTP service on this machine, comparing both the
 * text handed back and the requests the fake recorded. lookup asks for the documentation first and
 * turns to the search when the library is unknown, so one call can leave two requests. Most tests
 * pass settings straight to lookup; the last goes through handle_context7, which takes the key
 * from the config file and the address from the environment. Those variables belong to the whole
 * process, so the fixture sets them again before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/context7/fake_context7.hpp"
#include "mcp/tools/context7/context7.hpp"

namespace tv::mcp::context7 {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Its own settings folders and no proxy variables: requests stay on the loopback fake.
class Context7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tv-context7-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    settings.base_url = fake.base_url();
    settings.site_url = "https://docs.example";
  }
  void TearDown() override {
    fake.stop();
    stdfs::remove_all(root);
  }
  // Opening the stream truncates the file, so a second call replaces the first text. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the handler
  // reads it.
  void write_config(const std::string& text) {
    stdfs::create_directories(root / "config" / "tervane");
    std::ofstream(root / "config" / "tervane" / "config.json") << text;
  }
  static Context7Request req(std::string library) {
    Context7Request r;
    r.library = std::move(library);
    return r;
  }
  // An answer without content reads as an empty text, so a comparison fails plainly instead of
  // touching a missing element.
  static std::string text_of(const CallToolResult& r) { return r.content.empty() ? std::string() : r.content.front().text; }

  stdfs::path root;
  // The stall test's bound of 390 ms sits just below this delay; change the two together.
  fakes::FakeContext7 fake{400ms};
  Settings settings;
};

TEST_F(Context7Test, DocumentationAnswerWithHeaderLinesAndQueryOrder) {
  Context7Request r = req("acme/ok");
  r.topic = "routing";
  r.page = 2;
  auto result = lookup(r, settings);
  EXPECT_EQ(result.is_error, false);
  EXPECT_EQ(text_of(result), std::string("# acme/ok 文档\n\n**主题**: routing\n**页码**: 2\n\n---\n\n") + fakes::kDocBody +
                                 "\n\n---\n🔗 来源: Context7 - acme/ok\n");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The version was never set, so it appears neither in the query nor in the header lines above.
  EXPECT_EQ(seen[0].target, "/api/v2/docs/code/acme/ok?topic=routing&page=2");
  EXPECT_FALSE(seen[0].authorization);

  // An empty topic is still sent and still shown; all three in order, with the key.
  Context7Request all = req("acme/ok");
  // Being set is what counts, not the value: an empty topic and page 0 both reach the query.
  all.topic = "";
  all.version = "v1 beta";
  all.page = 0;
  settings.api_key = "k-123";
  auto full = lookup(all, settings);
  EXPECT_NE(text_of(full).find("**主题**: \n**版本**: v1 beta\n**页码**: 0\n"), std::string::npos);
  // The earlier result is a copy, so the list is fetched again to see the second request.
  seen = fake.requests();
  // A space in a query value becomes "+", unlike in the path, where docs_url writes %20.
  EXPECT_EQ(seen[1].target, "/api/v2/docs/code/acme/ok?topic=&version=v1+beta&page=0");
  EXPECT_EQ(seen[1].authorization, "Bearer k-123");
}

// A blank body counts as an answer with nothing in it: the flag stays false and the text suggests
// other parameters.
TEST_F(Context7Test, BlankDocumentationIsTheNoDocsSuccess) {
  auto result = lookup(req("acme/blank"), settings);
  EXPECT_EQ(result.is_error, false);
  EXPECT_EQ(text_of(result), "未找到相关文档。请尝试调整查询参数。");
}

// A refused request comes back as an ordinary result with is_error set and the status in its text,
// so the caller gets something to read.
TEST_F(Context7Test, FailedStatusesAreErrorFlaggedTexts) {
  struct Case {
    const char* library;
    std::string text;
  } cases[] = {
      {"acme/unauth", "Context7 查询失败: API 请求失败 (状态码: 401 Unauthorized): API 密钥无效或已过期，请检查配置"},
      {"acme/limited", "Context7 查询失败: API 请求失败 (状态码: 429 Too Many Requests): 速率限制已达上限，建议配置 API Key 以获得更高速率限制"},
      {"acme/busy", "Context7 查询失败: API 请求失败 (状态码: 503 Service Unavailable): Context7 服务器错误: busy"},
      {"acme/teapot", "Context7 查询失败: API 请求失败 (状态码: 418 I'm a teapot): short and stout"},
  };
  for (const auto& c : cases) {
    auto result = lookup(req(c.library), settings);
    EXPECT_EQ(result.is_error, true) << c.library;
    EXPECT_EQ(text_of(result), c.text);
  }
  // No key was configured, so no request may carry an Authorization header.
  for (const auto& seen : fake.requests()) EXPECT_FALSE(seen.authorization) << seen.target;
}

TEST_F(Context7Test, StallBeyondTheLimitFailsWithinIt) {
  settings.docs_timeout = 150ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = lookup(req("acme/stall"), settings);
  // The limit is 150 ms. An answer within 390 ms shows that the call gave up by itself and did not
  // sit out the fake's 400 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 390ms);
  EXPECT_EQ(result.is_error, true);
  EXPECT_EQ(text_of(result), "Context7 查询失败: request timed out after 150 ms");
}

TEST_F(Context7Test, UnknownLibrarySearchesAndSuggestsFiveHits) {
  settings.api_key = "k-9";
  auto result = lookup(req("vercel/nextjs"), settings);
  EXPECT_EQ(result.is_error, false);
  std::string cut;
  for (int i = 0; i < 33; ++i) cut += "文";  // 99 bytes: the 34th character would pass byte 100
  // Counts from a thousand up are shortened (12.3K) while 999 stays whole. A missing star count or
  // score is left out, and the brackets go when both are missing. The closing example reuses the
  // first hit's name.
  const std::string expected =
      "❌ **未找到库 \"vercel/nextjs\"**\n\n💡 **建议**：以下是搜索到的相关库，请使用完整的库标识符重新查询：\n\n"
      "1. **vercel/next.js** (⭐ 12.3K | 信任分数: 9.5)\n   The React Framework\n\n"
      "2. **acme/small** (⭐ 999)\n\n"
      "3. **acme/cjk**\n   " + cut + "...\n\n"
      "4. **acme/trusted** (信任分数: 7.0)\n\n"
      "5. **acme/k** (⭐ 1.2K | 信任分数: 6.3)\n\n"
      "---\n\n请使用完整的库标识符重新查询，例如：\n```json\n{ \"library\": \"vercel/next.js\", \"topic\": \"core\" }\n```\n";
  EXPECT_EQ(text_of(result), expected);
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The search uses the part after the slash, "nextjs", and not the full identifier.
  EXPECT_EQ(seen[1].target, "/api/v2/search?query=nextjs");
  EXPECT_EQ(seen[1].authorization, "Bearer k-9");
}

TEST_F(Context7Test, SearchKeywordsAndEveryFailedSearchGiveThePlainNotFound) {
  EXPECT_EQ(search_keyword("vercel/nextjs"), "nextjs");
  EXPECT_EQ(search_keyword("react"), "react");
  // Nothing follows the slash, so the keyword is empty; the owner is not used in its place.
  EXPECT_EQ(search_keyword("foo/"), "");
  const std::string plain = not_found_text("x/nothing", "https://docs.example");
  EXPECT_EQ(plain,
            "❌ **未找到库 \"x/nothing\"**\n\n请检查库标识符是否正确。正确格式为 `owner/repo`，例如：\n- `vercel/next.js`\n- "
            "`facebook/react`\n- `spring-projects/spring-framework`\n\n💡 提示：您可以在 [Context7](https://docs.example) 网站上搜索库。");
  // Whatever goes wrong in the search, the user gets the plain not-found text with the flag false.
  // Trouble with the documentation request itself is reported as an error instead.
  for (const char* library : {"x/nothing", "x/broken", "x/down"}) {
    auto result = lookup(req(library), settings);
    EXPECT_EQ(result.is_error, false) << library;
    EXPECT_EQ(text_of(result), not_found_text(library, "https://docs.example"));
  }
  // The search has a limit of its own, and running into it is treated like any other failed
  // search.
  settings.search_timeout = 100ms;
  auto stalled = lookup(req("x/stall"), settings);
  EXPECT_EQ(stalled.is_error, false);
  EXPECT_EQ(text_of(stalled), not_found_text("x/stall", "https://docs.example"));
}

TEST_F(Context7Test, LibraryTextCannotRetargetTheRequest) {
  auto url = docs_url("http://h/api/v2", "a b/c?d=1#e");
  ASSERT_TRUE(url);
  // Slashes keep dividing the path, while characters that would start a query or fragment are
  // escaped: "?" becomes %3F and "#" becomes %23.
  EXPECT_EQ(*url, "http://h/api/v2/docs/code/a%20b/c%3Fd%3D1%23e");
  // The leading slash is kept, which gives a double slash, and not trimmed away.
  EXPECT_EQ(*docs_url("http://h/api/v2", "/vercel/next.js"), "http://h/api/v2/docs/code//vercel/next.js");
  EXPECT_EQ(*docs_url("http://h/api/v2", "foo/"), "http://h/api/v2/docs/code/foo/");
  // A segment that is exactly "." or ".." is refused wherever it stands, since URL handling could
  // resolve it to another path.
  for (const char* bad : {"../search", "a/..", "./x", "a/./b", ".."}) {
    EXPECT_FALSE(docs_url("http://h/api/v2", bad)) << bad;
    auto result = lookup(req(bad), settings);
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), std::string("Context7 查询失败: 库标识符无效: ") + bad);
  }
  // The refusals above came before anything was sent.
  EXPECT_TRUE(fake.requests().empty());
  // "..%2f" stays one encoded segment; the fake sees no climb.
  lookup(req("acme/..%2fsearch"), settings);
  auto seen = fake.requests();
  ASSERT_FALSE(seen.empty());
  // The percent sign is itself escaped to %25, so "%2f" travels as "%252f" and one decoding gives
  // back the literal text, not a slash.
  EXPECT_EQ(seen[0].target, "/api/v2/docs/code/acme/..%252fsearch");
}

TEST_F(Context7Test, SearchAnswerReading) {
  // Unknown fields are ignored, and a whole number is accepted as a score.
  auto ok = read_search_results(R"({"results":[{"id":"/a","stars":3,"trustScore":1,"x":{}}],"more":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->results[0].stars, 3u);
  EXPECT_EQ(ok->results[0].trustScore, 1.0);
  // One bad hit fails the whole answer: a negative or fractional star count, a missing id or an id
  // that is not a string. So does an object without results.
  for (const char* bad : {R"({"results":[{"id":"/a","stars":-1}]})", R"({"results":[{"id":"/a","stars":1.5}]})",
                          R"({"results":[{"title":"t"}]})", R"({})", R"({"results":[{"id":5}]})"})
    EXPECT_FALSE(read_search_results(bad)) << bad;
}

TEST_F(Context7Test, HandlerReadsKeyAndServiceAddressAfresh) {
  ::setenv(kBaseUrlEnv, fake.base_url().c_str(), 1);
  write_config(R"({"mcp_config": {"context7_api_key": "from-file"}})");
  auto result = handle_context7(req("acme/ok"));
  // Two layers of failure: the outer one would be a protocol error, while is_error marks a result
  // that was delivered but failed.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->is_error, false);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].authorization, "Bearer from-file");

  // Rewriting the file between calls shows that the handler reads it each time. Broken JSON gives
  // a protocol error, and the request count stays at 1 because the failure comes before any
  // look-up.
  write_config("{ not json");
  auto broken = handle_context7(req("acme/ok"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, -32603);
  EXPECT_TRUE(broken.error().message.starts_with("获取 Context7 配置失败: 读取配置文件失败: ")) << broken.error().message;
  EXPECT_EQ(fake.requests().size(), 1u);
  ::unsetenv(kBaseUrlEnv);
}

}  // namespace
}  // namespace tv::mcp::context7
