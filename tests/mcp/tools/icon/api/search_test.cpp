/*
 * Exercises icon search, its cache and the fetch of a single icon against a fake HTTP service. The
 * fixture publishes the fake's address through an environment variable, which is read again for
 * later calls, so a test can redirect the service halfway through. A search passes through the
 * cache first and reaches the fake only on a miss; the number of recorded requests therefore shows
 * whether the cache answered. Cache age follows a clock that tests move by hand, while waits
 * between retries are real unless a test passes its own wait function.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/icons/fake_icons.hpp"
#include "mcp/tools/icon/api/api.hpp"

namespace tv::mcp::icon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every test talks to its own fake, with a cache of its own whose clock the test moves.
class IconSearch : public ::testing::Test {
 protected:
  // The timeout variable is cleared as well, so a value from the surrounding environment cannot
  // alter the timing tests.
  void SetUp() override {
    fake_ = std::make_unique<fakes::FakeIcons>(1500ms);
    ::setenv(kBaseUrlEnv, fake_->base_url().c_str(), 1);
    ::unsetenv(kTimeoutEnv);
  }
  void TearDown() override {
    fake_.reset();
    ::unsetenv(kBaseUrlEnv);
    ::unsetenv(kTimeoutEnv);
  }
  // The clock callback reads now_ through this, so changing now_ ages stored entries without
  // sleeping. The cache must not outlive the fixture.
  IconCache make_cache() {
    return IconCache([this] { return now_; });
  }
  static IconSearchRequest req(std::string q) {
    IconSearchRequest r;
    r.query = std::move(q);
    return r;
  }
  // Filters by the exact search path, so detail requests are left out of the counts.
  std::vector<fakes::IconRequest> searches() const {
    std::vector<fakes::IconRequest> out;
    for (auto& r : fake_->requests())
      if (r.path == "/api/icon/search.json") out.push_back(r);
    return out;
  }

  std::unique_ptr<fakes::FakeIcons> fake_;
  Clock::time_point now_ = Clock::time_point(1000h);
};

TEST_F(IconSearch, SendsTheFormAndHeadersAndMapsThePage) {
  auto cache = make_cache();
  auto result = search_icon_service(req("cat"), cache);
  ASSERT_TRUE(result) << result.error();
  auto sent = searches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                {"q", "cat"}, {"sortType", "relate"}, {"page", "1"}, {"pageSize", "50"}}));
  EXPECT_EQ(sent[0].header("User-Agent"), std::optional<std::string>(kUserAgent));
  EXPECT_EQ(std::string(kUserAgent).size(), 60u);
  EXPECT_EQ(sent[0].header("Accept"), std::optional<std::string>("*/*"));
  EXPECT_EQ(sent[0].header("Content-Type"), std::optional<std::string>("application/x-www-form-urlencoded"));
  // The request must carry no credentials.
  EXPECT_FALSE(sent[0].header("Cookie"));
  EXPECT_FALSE(sent[0].header("Authorization"));

  EXPECT_EQ(result->icons.size(), 50u);
  EXPECT_EQ(result->total, 120u);
  EXPECT_EQ(result->page, 1u);
  EXPECT_EQ(result->page_size, 50u);
  // Page 1 of 50 covers 50 of 120 results, so more remain.
  EXPECT_TRUE(result->has_more);
  const IconItem& first = result->icons[0];
  EXPECT_EQ(first.id, 1000u);
  EXPECT_EQ(first.name, "cat-1000");
  EXPECT_EQ(first.author, std::optional<std::string>("fake-author"));
  EXPECT_EQ(first.repository_name, std::optional<std::string>("fake-repo"));
  EXPECT_EQ(first.repository_id, std::optional<std::uint64_t>(9));
  EXPECT_FALSE(first.preview_url);
  EXPECT_EQ(first.svg_content, std::optional<std::string>(fakes::fake_icon_svg(1000)));
  // All ten keys are written, absent ones as null, in declared order.
  auto written = json::to_ordered(first);
  std::vector<std::string> keys;
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "font_class", "unicode", "svg_content", "preview_url", "author",
                                            "repository_name", "repository_id", "created_at"}));
  EXPECT_TRUE(written["preview_url"].is_null());
}

// "all" and false stand for no filter and are left out. An empty string is not the same as absent:
// it is sent as an empty field.
TEST_F(IconSearch, OptionalFieldsAreSentOnlyWhenTheyMeanSomething) {
  struct Case {
    std::optional<std::string> style, fills;
    std::optional<bool> from_collection;
    std::vector<std::pair<std::string, std::string>> extra;
  } cases[] = {
      {"all", "all", false, {}},
      {"", std::nullopt, std::nullopt, {{"sType", ""}}},
      {"line", "", true, {{"sType", "line"}, {"fills", ""}, {"fromCollection", "1"}}},
      {std::nullopt, "multi", std::nullopt, {{"fills", "multi"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto cache = make_cache();
    auto r = req("dog" + std::to_string(n++));
    r.style = c.style;
    r.fills = c.fills;
    r.from_collection = c.from_collection;
    r.sort_type = "hot";
    r.page = 2;
    r.page_size = 10;
    ASSERT_TRUE(search_icon_service(r, cache));
    auto sent = searches().back().fields;
    // Compared as a list, so the order counts too: the four fixed fields first, then the optional
    // ones.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"q", r.query}, {"sortType", "hot"}, {"page", "2"}, {"pageSize", "10"}};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(sent, expected) << n;
  }
}

TEST_F(IconSearch, MoreToComeIsCountedIn64Bits) {
  struct Case {
    std::string q;
    std::uint32_t page, size;
    std::uint32_t total;
    bool has_more;
  } cases[] = {
      {"many", 2, 50, 120, true},   // 100 < 120
      {"many", 3, 50, 120, false},  // 150 ≥ 120
      {"nocount", 1, 50, 0, false},
      {"many", 1u << 31, 2, 120, false},  // 2^32 would wrap to 0 in 32 bits
  };
  // More results exist when page * size is below the total; equality or excess ends the listing.
  // An answer without a count gives total 0, hence nothing more.
  for (const auto& c : cases) {
    auto cache = make_cache();
    auto r = req(c.q);
    r.page = c.page;
    r.page_size = c.size;
    auto result = search_icon_service(r, cache);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->total, c.total) << c.q << " " << c.page;
    EXPECT_EQ(result->has_more, c.has_more) << c.q << " " << c.page;
  }
}

TEST_F(IconSearch, FailuresTheirMessagesAndHowOftenTheyAreTried) {
  // The request count separates the kinds of failure. A blank query is refused before anything is
  // sent, an error code or unreadable JSON is tried three times, and a reply without data is
  // accepted as final after one.
  struct Case {
    std::string q;
    std::string error;  // exact, or a prefix ending in ": "
    std::size_t requests;
  } cases[] = {
      {"  \u3000\t", "搜索关键词不能为空", 0},
      {"failing", "API 返回错误: code=500, message=参数错误", 3},
      {"nodata", "API 响应缺少 data 字段", 1},
      {"strid", "解析响应 JSON 失败: ", 3},
  };
  for (const auto& c : cases) {
    auto cache = make_cache();
    // The fake keeps counting across rows, so only the difference belongs to this one.
    const auto before = searches().size();
    // The third argument performs the wait between attempts; doing nothing there makes the retries
    // immediate.
    auto result = search_icon_service(req(c.q), cache, [](auto) {});
    ASSERT_FALSE(result) << c.q;
    if (c.error.ends_with(": ")) EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    else EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(searches().size() - before, c.requests) << c.q;
    EXPECT_EQ(cache.stats().total_entries, 0u) << "a failed search stores nothing";
  }
}

TEST_F(IconSearch, RetriesWaitTwoHundredThenFourHundred) {
  {
    auto cache = make_cache();
    // Without a wait function the real pause applies. The first attempt fails and the second
    // succeeds, so the two requests must lie at least 200 ms apart.
    auto result = search_icon_service(req("flaky"), cache);
    ASSERT_TRUE(result) << result.error();
    auto sent = searches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].at - sent[0].at, 200ms);
  }
  {
    ::setenv(kTimeoutEnv, "150", 1);
    auto cache = make_cache();
    const auto before = searches().size();
    auto result = search_icon_service(req("stall"), cache);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "请求超时");
    auto sent = searches();
    // Three attempts mean two gaps, and the wait doubles from the first to the second. The checks
    // are lower bounds only, so a slow machine cannot fail them.
    ASSERT_EQ(sent.size() - before, 3u);
    // Arrival times: each gap holds the attempt's time limit and the wait before the next one.
    EXPECT_GE(sent[before + 1].at - sent[before].at, 200ms);
    EXPECT_GE(sent[before + 2].at - sent[before + 1].at, 400ms);
  }
}

TEST_F(IconSearch, TransportFailuresAreToldApart) {
  auto cache = make_cache();
  std::vector<std::chrono::milliseconds> waits;
  // Records the requested waits and returns at once: three attempts ask for 200 ms and 400 ms,
  // with no wait after the last.
  auto record = [&](std::chrono::milliseconds w) { waits.push_back(w); };
  ::setenv(kBaseUrlEnv, (fake_->base_url() + "/nowhere").c_str(), 1);
  auto status = search_icon_service(req("cat"), cache, record);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "API 返回错误状态码: 404 Not Found");
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  // The address is kept from before the stop, so the next search goes to a port where nothing
  // listens any more.
  const std::string closed = fake_->base_url();
  fake_->stop();
  ::setenv(kBaseUrlEnv, closed.c_str(), 1);
  auto refused = search_icon_service(req("cat"), cache, [](auto) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "网络连接失败");
}

TEST_F(IconSearch, CacheServesByFullAgeAndCountsByWholeSeconds) {
  auto cache = make_cache();
  auto r = req("cat");
  ASSERT_TRUE(search_icon_service(r, cache));
  // Absent filters appear under their defaults in the key. The query enters it untrimmed, so "cat"
  // and " cat" are cached separately.
  EXPECT_EQ(cache_key(r), "cat:all:all:relate:1:50:false");
  EXPECT_EQ(cache_key(req(" cat")), " cat:all:all:relate:1:50:false");

  now_ += 1800s;  // exactly as old as the expiry: still served ...
  auto hit = search_icon_service(r, cache);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->has_more);
  EXPECT_EQ(searches().size(), 1u);
  // Lookup accepts an age up to and including the expiry, whereas the statistics need the
  // whole-second age to be below it. At exactly 1800 s the two disagree on purpose.
  auto stats = cache.stats();  // ... but counted expired
  EXPECT_EQ(stats.total_entries, 1u);
  EXPECT_EQ(stats.valid_entries, 0u);
  EXPECT_EQ(stats.expired_entries, 1u);
  EXPECT_EQ(stats.cache_expiry_minutes, 30u);
  EXPECT_FALSE(stats.memory_usage_bytes);

  now_ += 1ns;  // past it: asked again, and the entry replaced
  ASSERT_TRUE(search_icon_service(r, cache));
  EXPECT_EQ(searches().size(), 2u);
  // The refetch overwrote the old entry under the same key and restarted its age.
  EXPECT_EQ(cache.stats().valid_entries, 1u);

  // A leading blank is another search (stored ten seconds later).
  now_ += 10s;
  ASSERT_TRUE(search_icon_service(req(" cat"), cache));
  ASSERT_EQ(searches().size(), 3u);
  EXPECT_EQ(searches()[2].field("q"), std::optional<std::string>(" cat"));

  now_ += 1789s + 999ms;  // first entry 1799.999 s old: valid in whole seconds
  // The first entry's age is 10 + 1789.999 = 1799.999 s, cut to 1799, so it is still below 1800.
  // The second is ten seconds younger.
  EXPECT_EQ(cache.stats().valid_entries, 2u);
  EXPECT_EQ(cache.clear(true).cleared_count, 0u);
  now_ += 1ms;
  // One more millisecond brings the first entry to 1800 s. Clearing with true removes only expired
  // entries, so the second one, at 1790 s, remains.
  auto cleared = cache.clear(true);
  EXPECT_EQ(cleared.cleared_count, 1u);
  EXPECT_EQ(cleared.remaining_count, 1u);

  // Clearing with false ignores age, so the next search for the same query has to go out again.
  auto all = cache.clear(false);
  EXPECT_EQ(all.cleared_count, 1u);
  EXPECT_EQ(all.remaining_count, 0u);
  ASSERT_TRUE(search_icon_service(r, cache));
  EXPECT_EQ(searches().size(), 4u);
}

TEST_F(IconSearch, ExpiryZeroMissesEveryLookup) {
  auto cache = make_cache();
  cache.set_expiry_seconds(0);
  ASSERT_TRUE(search_icon_service(req("cat"), cache));
  // An entry exactly as old as the expiry would still be served, so the clock has to move before
  // the second search can miss.
  now_ += 1ms;
  ASSERT_TRUE(search_icon_service(req("cat"), cache));
  EXPECT_EQ(searches().size(), 2u);
  auto stats = cache.stats();
  EXPECT_EQ(stats.valid_entries, 0u);
  EXPECT_EQ(stats.cache_expiry_minutes, 0u);
  // Both searches share one key, so a single entry is there to clear.
  EXPECT_EQ(cache.clear(true).cleared_count, 1u);
  EXPECT_EQ(cache.stats().total_entries, 0u);
}

TEST_F(IconSearch, DetailFetch) {
  // Content that is already at hand is returned without a request. An empty string counts as
  // missing and triggers the fetch.
  EXPECT_EQ(fetch_icon_svg(1, std::string("<svg/>")), std::string("<svg/>"));
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(fetch_icon_svg(77, std::string("")), fakes::fake_icon_svg(77));
  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/icon/detail.json");
  EXPECT_EQ(seen[0].field("id"), std::optional<std::string>("77"));
  EXPECT_EQ(seen[0].header("User-Agent"), std::optional<std::string>(kUserAgent));
  EXPECT_EQ(seen[0].header("Accept"), std::optional<std::string>("*/*"));

  struct Case {
    std::uint64_t id;
    std::string error;
  } cases[] = {
      {42, "图标 42 没有 SVG 内容"},
      {13, "获取图标详情失败: 500 Internal Server Error"},
      {15, "获取图标详情失败: API 返回错误"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_icon_svg(c.id, std::nullopt).error(), c.error);
  // One successful fetch and three failing ones: unlike the search, this call does not retry.
  EXPECT_EQ(fake_->requests().size(), 4u) << "one attempt each";
  fake_->stop();
  // Only the prefix is compared, because the rest describes the transport failure.
  EXPECT_EQ(fetch_icon_svg(5, std::nullopt).error().rfind("获取图标详情失败: ", 0), 0u);
}

// Unknown keys are skipped, and null for the icon list or the count reads as empty or 0. Structure
// stays strict: a repeated key, a missing code, a code given as text and a negative id are each
// refused.
TEST(IconRecords, ServiceAnswersReadLeniently) {
  auto ok = json::read_text<IconfontApiResponse>(
      R"({"code":200,"extra":1,"data":{"icons":null,"count":null,"more":[1]},"message":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->data->icons.empty());
  EXPECT_EQ(ok->data->count, 0u);
  EXPECT_FALSE(ok->message);
  EXPECT_FALSE(json::read_text<IconfontApiResponse>(R"({"code":200,"code":200})"));
  EXPECT_FALSE(json::read_text<IconfontApiResponse>(R"({"message":"x"})"));
  EXPECT_FALSE(json::read_text<IconfontApiResponse>(R"({"code":"200"})"));
  EXPECT_FALSE(json::read_text<IconfontApiResponse>(R"({"code":200,"data":{"icons":[{"id":-1}]}})"));
  // The page's icon: three keys required, the rest optional, others skipped.
  auto item = json::read_value<IconItem>(json::Json::parse(R"({"id":3,"name":"n","font_class":"","x":1})"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_FALSE(item->svg_content);
  auto missing = json::read_value<IconItem>(json::Json::parse(R"({"id":3,"name":"n"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `font_class`");
}

}  // namespace
}  // namespace tv::mcp::icon
