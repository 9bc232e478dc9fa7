/*
 * Runs the update check against a fake release server and compares the version, address, notes and
 * network status it reports, or its error text. Each test first sets the feed's answer, then calls
 * run_update_check, then reads the result and, in places, the requests the fakes recorded. One
 * group hands in prepared deps; the other uses the program's own deps, which find the fakes
 * through environment variables. Those variables belong to the whole process, so they are set
 * before the deps are built and removed at the end of the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fakes/proxy/fake_proxy.hpp"

#include "pendra/features/updater/updater.hpp"
#include "updater_fixture.hpp"

namespace tv::pendra::updater {
namespace {

using namespace testing;
using fakes::FakeRelease;

// deps is built from the three members above it. C++ initialises members in the order of
// declaration, so it has to stay last.
struct UpdateCheck : ::testing::Test {
  TempDir dir;
  FakeRelease fake{""};
  Events events;
  UpdaterDeps deps = fake_deps(fake, dir.path, events.sink(), "");
};

TEST_F(UpdateCheck, NewerReleaseGivesTheAssetTheNotesAndTheNetworkStatus) {
  // The leading v is stripped, so v1.2.3 becomes 1.2.3, which is newer than the current 0.4.8. Of
  // the two assets, the Linux one has to be picked although it is listed second.
  fake.set_feed(200, fake.release_json("v1.2.3", {"tervane-windows-x86_64.zip", "tervane-linux-x86_64.tar.gz"}, "## 新\n- a"));
  deps.choose_proxy = [] { return std::optional<network::ProxyInfo>(network::ProxyInfo{network::ProxyType::Socks5, "127.0.0.1", 1080}); };
  auto r = run_update_check(deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->info.available);
  EXPECT_EQ(r->info.current_version, "0.4.8");
  EXPECT_EQ(r->info.latest_version, "1.2.3");
  EXPECT_EQ(r->info.release_notes, "## 新\n- a");
  EXPECT_EQ(r->info.download_url, fake.base_url() + "/download/tervane-linux-x86_64.tar.gz");
  // Compared as a whole object. The proxy fields repeat the choice made above, while the place and
  // address come from the fixture's deps.
  const auto j = to_json(r->info)["network_status"];
  EXPECT_EQ(j, *json::parse(R"({"country":"CN","city":"Hangzhou","ip":"203.0.113.7","using_proxy":true,
      "proxy_host":"127.0.0.1","proxy_port":1080,"proxy_type":"socks5","github_reachable":true})"));
  auto seen = fake.requests();
  // A single request: the check reads the feed and downloads nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/repos/qelvaro/tervane/releases/latest");
  EXPECT_EQ(seen[0].user_agent, "tervane-app/1.0");
  EXPECT_EQ(seen[0].accept, "application/vnd.github.v3+json");
  // Events belong to the download command, so a plain check sends none.
  EXPECT_TRUE(events.names().empty());
}

TEST_F(UpdateCheck, SameVersionStillFillsAddressAndNotesAndNoMatchFallsBackToTheReleasePage) {
  // Equal to the current version, so no update is available, yet the other fields are still
  // filled.
  fake.set_feed(200, fake.release_json("v0.4.8", {"tervane-windows-x86_64.zip"}, "notes"));
  auto r = run_update_check(deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->info.available);
  EXPECT_EQ(r->info.download_url, fake.base_url() + "/qelvaro/tervane/releases/tag/v0.4.8");
  EXPECT_EQ(r->info.release_notes, "notes");
  // download_url holds the release page in this case, so the empty asset is what tells a caller
  // there is nothing to download.
  EXPECT_FALSE(r->asset);
  EXPECT_EQ(to_json(r->info)["network_status"]["proxy_host"], nullptr);

  // This answer has no page address and no notes. Both become empty strings and the check still
  // succeeds, also with a version of just two parts.
  fake.set_feed(200, R"({"tag_name":"v2.0","assets":[]})");
  r = run_update_check(deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->info.download_url, "");
  EXPECT_EQ(r->info.release_notes, "");
}

TEST_F(UpdateCheck, FeedFailuresGiveTheirOwnTexts) {
  // Each row holds the status, the body and the expected text. 403 and 404 have texts of their
  // own, while 500 is reported with its number and reason. The assets must be an array: an object
  // is refused just like a missing field, but the empty array in the test above is accepted.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {403, R"({"message":"rate limited"})", "网络请求受限，请手动下载最新版本"},
      {404, R"({"message":"Not Found"})", "网络连接异常，请检查网络后重试"},
      {500, "oops", "网络请求失败: 500 Internal Server Error"},
      {200, "<html>not json</html>", "解析响应失败: "},
      {200, R"({"tag_name":"beta","assets":[]})", "无法解析版本号"},
      {200, R"({"assets":[]})", "无法解析版本号"},
      {200, R"({"tag_name":"v1.0.1"})", "无法获取release assets"},
      {200, R"({"tag_name":"v1.0.1","assets":{}})", "无法获取release assets"},
  };
  for (const auto& [status, body, want] : cases) {
    fake.set_feed(status, body);
    auto r = run_update_check(deps);
    ASSERT_FALSE(r) << body;
    // A text ending in a colon and a space is a prefix, because the parser's own message follows
    // it.
    if (want.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(want)) << r.error();
    else
      EXPECT_EQ(r.error(), want) << status << " " << body;
  }
  deps.feed_base = "http://127.0.0.1:1";  // nothing listens there
  auto r = run_update_check(deps);
  ASSERT_FALSE(r);
  // What the page's fixtures hold for this command: every harness points the feed here.
  EXPECT_EQ(r.error(), "网络请求失败: could not connect to the host");
}

// The program's own deps, pointed at the fake through the environment.
TEST_F(UpdateCheck, LocationLookupFillsThePanelAndFallsBackOnAnyFailure) {
  ::setenv(kFeedBaseEnv, fake.base_url().c_str(), 1);
  ::setenv("TERVANE_GEO_BASE_URL", fake.base_url().c_str(), 1);
  fake.set_feed(200, fake.release_json("v1.0.0", {}));
  struct Case {
    int status;
    const char* body;
    const char* panel;
  };
  // An answer needs both ip and country; city may be absent or null. If a needed part is missing,
  // all three values fall back together: the row with ip alone reports "unknown" and not
  // 198.51.100.2. The country keeps its letter case, as "cn" shows.
  const std::vector<Case> cases = {
      {200, R"({"ip":"198.51.100.2","city":"Shanghai","country":"CN","org":"x"})",
       R"({"country":"CN","city":"Shanghai","ip":"198.51.100.2"})"},
      {200, R"({"ip":"198.51.100.2","country":"US","city":null})", R"({"country":"US","city":null,"ip":"198.51.100.2"})"},
      {200, R"({"ip":"198.51.100.2","country":"cn"})", R"({"country":"cn","city":null,"ip":"198.51.100.2"})"},
      {500, R"({"error":true})", R"({"country":"UNKNOWN","city":null,"ip":"unknown"})"},
      {200, R"({"ip":"198.51.100.2"})", R"({"country":"UNKNOWN","city":null,"ip":"unknown"})"},
      {200, "not json", R"({"country":"UNKNOWN","city":null,"ip":"unknown"})"},
  };
  for (const auto& c : cases) {
    fake.set_geo(c.status, c.body);
    auto r = run_update_check(default_deps(nullptr, {}));
    ASSERT_TRUE(r) << r.error();
    auto ns = to_json(r->info)["network_status"];
    const auto want = *json::parse(c.panel);
    EXPECT_EQ(ns["country"], want["country"]) << c.body;
    EXPECT_EQ(ns["city"], want["city"]) << c.body;
    EXPECT_EQ(ns["ip"], want["ip"]) << c.body;
    // Reachability comes from the feed request, so it stays true in the rows where the location
    // lookup fails.
    EXPECT_TRUE(ns["github_reachable"].get<bool>());
  }
  ::unsetenv(kFeedBaseEnv);
  ::unsetenv("TERVANE_GEO_BASE_URL");
}

}  // namespace
}  // namespace tv::pendra::updater

namespace tv::pendra::updater {
namespace {

// The program's deps: the proxy choice reads the saved settings, and the feed is asked through
// the chosen proxy.
TEST(UpdateCheckProxy, TheManualProxyOfTheSettingsCarriesTheFeedRequest) {
  testing::TempDir dir;
  fakes::FakeRelease fake{""};
  fakes::FakeProxy proxy;
  ASSERT_TRUE(proxy.listening());
  ::setenv(kFeedBaseEnv, fake.base_url().c_str(), 1);
  ::setenv("TERVANE_GEO_BASE_URL", fake.base_url().c_str(), 1);
  fake.set_feed(200, fake.release_json("v1.0.0", {}));
  config::ConfigCell settings;
  // With detection off and the proxy enabled, the choice has to be exactly this host and port.
  settings.with([&](config::AppConfig& c) {
    c.proxy_config.auto_detect = false;
    c.proxy_config.enabled = true;
    c.proxy_config.proxy_type = "http";
    c.proxy_config.host = "127.0.0.1";
    c.proxy_config.port = static_cast<std::uint16_t>(proxy.port());
  });
  auto r = run_update_check(default_deps(&settings, {}));
  ASSERT_TRUE(r) << r.error();
  const auto ns = to_json(r->info)["network_status"];
  EXPECT_EQ(ns["using_proxy"], true);
  EXPECT_EQ(ns["proxy_host"], "127.0.0.1");
  // The fake proxy's port is known only at run time, so it is asked for and not written as a
  // number.
  EXPECT_EQ(ns["proxy_port"], proxy.port());
  EXPECT_EQ(ns["proxy_type"], "http");
  const auto seen = proxy.requests();
  // A client sends an HTTP proxy the full address in the request line, but sends a server just the
  // path. Finding the full address here shows that the feed request went through the proxy.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "GET " + fake.base_url() + "/repos/qelvaro/tervane/releases/latest"), seen.end())
      << ::testing::PrintToString(seen);
  // The location lookup goes its own way, never through the update proxy.
  for (const auto& line : seen) EXPECT_EQ(line.find("/json"), std::string::npos) << line;
  ::unsetenv(kFeedBaseEnv);
  ::unsetenv("TERVANE_GEO_BASE_URL");
}

}  // namespace
}  // namespace tv::pendra::updater
