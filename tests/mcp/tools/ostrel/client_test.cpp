/*
 * Exercises the client side of the service: the retry loop alone, the exact request bodies, the
 * proxy options, and then whole requests against a local fake. Pauses between attempts go through
 * an injected sleeper that records them, so the tests can check the waiting times without spending
 * them. The fake is scripted per case and counts what it receives, which shows how often a request
 * was really sent.
 */
#include "fakes/ostrel/fake_ostrel.hpp"
#include "fixture.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

using namespace std::chrono_literals;

// Stands in for real sleeping: each requested pause is appended in milliseconds and the call
// returns at once.
struct Waits {
  std::vector<long> ms;
  // The returned function holds a pointer to this object, so the object must outlive every use of
  // the sleeper.
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { ms.push_back(static_cast<long>(d.count())); };
  }
};

// The base is in seconds and doubles after each wait: 2.0 gives 2000 and then 4000 ms. Three
// attempts are the limit, so there are at most two waits, and none follows the last failure.
TEST(Retry, WaitsDoubleAndOnlyForTransientWords) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;  // then a success, unless three failures
    double base;
    std::vector<long> waits;
    int attempts;
    bool ok;
  } cases[] = {
      {"success at once", {}, 2.0, {}, 1, true},
      {"one connection failure", {"connection error: could not connect"}, 2.0, {2000}, 2, true},
      {"upload delays", {"timeout: late", "network error: reset"}, 1.0, {1000, 2000}, 3, true},
      {"401 without the words", {"HTTP 401 Unauthorized invalid token"}, 2.0, {}, 1, false},
      {"503 naming a connection", {"HTTP 503 Service Unavailable upstream connection reset", "x"}, 2.0, {2000}, 2, false},
      {"three in a row", {"timeout: 1", "timeout: 2", "timeout: 3"}, 2.0, {2000, 4000}, 3, false},
      {"temporary", {"temporary glitch"}, 2.0, {2000}, 2, true},
      {"case counts", {"Timeout"}, 2.0, {}, 1, false},
  };
  // In the 503 row the first error mentions a connection and is retried; the second, "x", holds no
  // transient word and ends the loop after two attempts with one wait.
  for (const auto& c : cases) {
    Waits waits;
    int attempts = 0;
    auto r = retry_request(
        [&]() -> std::expected<Json, std::string> {
          ++attempts;
          // The counter is already raised here, so attempt 1 reads failures[0]; once the list is
          // used up the call succeeds.
          if (attempts <= static_cast<int>(c.failures.size())) return std::unexpected(c.failures[attempts - 1]);
          return Json{{"n", attempts}};
        },
        c.base, waits.sleeper());
    EXPECT_EQ(waits.ms, c.waits) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r && !c.failures.empty()) {
      // The caller gets the error of the last attempt, not the first: after three timeouts that is
      // "timeout: 3". The min keeps the index inside the list should there be more attempts than
      // failures.
      EXPECT_EQ(r.error(), c.failures[std::min<std::size_t>(attempts, c.failures.size()) - 1]) << c.name;
    }
  }
}

TEST(Bodies, AreByteForByte) {
  auto up = upload_body({{"a.rs", "x\"y\n中"}, {"b#chunk1of2", ""}});
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, R"({"blobs":[{"content":"x\"y\n中","path":"a.rs"},{"content":"","path":"b#chunk1of2"}]})");
  auto ask = retrieval_body({"n1", "n2"}, "where \"is\" main?");
  ASSERT_TRUE(ask);
  EXPECT_EQ(*ask,
            R"({"blobs":{"added_blobs":["n1","n2"],"checkpoint_id":null,"deleted_blobs":[]},"dialog":[],)"
            R"("disable_codebase_retrieval":false,"enable_commit_retrieval":false,"information_request":"where \"is\" main?",)"
            R"("max_output_length":0})");
  // Members in ascending order of their names, as a sorted JSON value writes them.
  EXPECT_EQ(json::parse(*ask)->dump(), *ask);
  // The byte 0xFF never occurs in valid UTF-8, so no JSON text can be built and the function
  // reports an error instead of a body.
  EXPECT_FALSE(retrieval_body({}, "\xFF"));
}

TEST(Client, ProxySettings) {
  OstrelConfig c;
  c.proxy_enabled = true;
  // The type is matched by exact case: upper case is refused, and the message repeats the value as
  // it was configured.
  c.proxy_type = "SOCKS5";
  auto bad = build_ostrel_http_client(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "不支持的代理类型: SOCKS5（仅支持 http/https/socks5）");
  c.proxy_type = "socks5";
  auto ok = build_ostrel_http_client(c);
  ASSERT_TRUE(ok);
  // Host and port were not set above, so this address comes from the defaults of the
  // configuration.
  EXPECT_EQ(ok->options().proxy_url, "socks5://127.0.0.1:7890");
  EXPECT_FALSE(ok->options().follow_redirects);
  c.proxy_username = "  ";
  EXPECT_TRUE(build_ostrel_http_client(c)->options().proxy_username.empty());  // blanks: no authentication
  // The blanks around the name are trimmed before it is used.
  c.proxy_username = " bob ";
  c.proxy_password = "s3cret";
  auto auth = build_ostrel_http_client(c);
  EXPECT_EQ(auth->options().proxy_username, "bob");
  EXPECT_EQ(auth->options().proxy_password, "s3cret");
  // Credentials travel in their own options and must stay out of the URL.
  EXPECT_EQ(auth->options().proxy_url.find("s3cret"), std::string::npos);
  // The switch wins over the remaining settings: type, name and password are still filled in, yet
  // the connection is direct.
  c.proxy_enabled = false;
  EXPECT_EQ(build_ostrel_http_client(c)->options().proxy_mode, http::ProxyMode::Direct);
}

TEST(Client, AgainstTheFakeService) {
  fakes::FakeOstrel fake;
  OstrelConfig c;
  // 400 ms is shorter than the scripted stall of 1500 ms, so the stalled request ends as a timeout
  // and takes the retry path.
  auto client = build_ostrel_http_client(c, 400ms);
  ASSERT_TRUE(client);
  const std::string base = fake.base_url();

  struct Case {
    const char* name;
    fakes::FakeOstrelScript script;
    bool ok;
    std::string error;  // its start
    std::vector<long> waits;
    std::size_t posts;
  } cases[] = {
      {"503 then 200", {.unavailable_first = 1}, true, "", {2000}, 2},
      {"401 fails at once", {.unauthorized = true}, false, "HTTP 401 Unauthorized invalid token", {}, 1},
      {"not json", {.not_json = true}, false, "", {}, 1},
      {"301 is not followed", {.redirect = true}, false, "HTTP 301 Moved Permanently moved", {}, 1},
      {"a stall is retried", {.stall_first = 1, .stall = 1500ms}, true, "", {2000}, 2},
  };
  for (const auto& cs : cases) {
    fake.set_script(cs.script);
    // The fake's counter runs on across the cases, so each case measures the difference from this
    // value.
    const std::size_t before = fake.count("/agents/codebase-retrieval");
    Waits waits;
    auto r = retrieve_context(*client, base, "tok", "q", {"n1", "n2", "n3"}, waits.sleeper());
    EXPECT_EQ(r.has_value(), cs.ok) << cs.name << ": " << (r ? r->dump() : r.error());
    // An empty expected text means that only the failure itself is checked, as in the row whose
    // answer is not JSON.
    if (!r && !cs.error.empty()) {
      EXPECT_EQ(r.error(), cs.error) << cs.name;
    }
    EXPECT_EQ(waits.ms, cs.waits) << cs.name;
    EXPECT_EQ(fake.count("/agents/codebase-retrieval") - before, cs.posts) << cs.name;
    if (r) {
      // The 3 is the number of blob names sent, which shows that the whole list arrived.
      EXPECT_EQ((*r)["formatted_retrieval"], "fake-ostrel: 3 blobs searched for: q") << cs.name;
    }
  }
  // The redirect case must not have led to a request at the new place.
  EXPECT_EQ(fake.count("/moved"), 0u);
  // Covers every request of every case, so retries have to carry the token too.
  for (const auto& seen : fake.requests()) EXPECT_EQ(seen.authorization, "Bearer tok");
}

TEST(Client, UploadAnswersTheClientsOwnNames) {
  fakes::FakeOstrel fake;
  auto client = build_ostrel_http_client(OstrelConfig{}, 5s);
  Waits waits;
  auto r = upload_batch(*client, fake.base_url(), "tok", {{"a.rs", "fn main() {}\n"}}, waits.sleeper());
  ASSERT_TRUE(r) << r.error();
  // The name is the SHA-256 of path and content joined, so client and service must arrive at the
  // same one independently.
  EXPECT_EQ((*r)["blob_names"][0], blob_name("a.rs", "fn main() {}\n"));
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel
