// The switch reads behind every tools/list and tools/call: config.json as it is now, parsed
// again only when it changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "config/config.hpp"
#include "mcp/tools/skills/stamp_helpers.hpp"
#include "tervane/switches.hpp"

namespace tv::tervane {
namespace {

namespace stdfs = std::filesystem;
using namespace tv::testing_stamps;

class SwitchCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-switches-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    file = base / "tervane" / "config.json";
    stdfs::create_directories(file.parent_path());
  }
  void TearDown() override { stdfs::remove_all(base); }

  // The cache's clock is the real one moved forward by offset. With the default hour a file
  // written a moment ago already looks old, so its parse can be kept; with 0 it still looks just
  // written. The load function captures this, so a cache must not outlive its fixture.
  SwitchCache make_cache(std::int64_t offset = 3600LL * 1'000'000'000) {
    SwitchSource source;
    source.load = [this] {
      ++loads;
      return config::load_standalone_config();
    };
    source.now_ns = [offset] { return fs::realtime_ns() + offset; };
    return SwitchCache(std::move(source));
  }
  // The space in "true " pads it to the five characters of "false", so all four texts have the
  // same length and a changed switch can't be told from the file size.
  static std::string settings(bool sou, bool enhance) {
    return std::string(R"({"mcp_config": {"tools": {"sou": )") + (sou ? "true " : "false") + R"(, "enhance": )" +
           (enhance ? "true " : "false") + "}}}";
  }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before the next read.
  void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  // The two switches as read now, "?" when the read failed.
  std::string now(SwitchCache& cache) {
    auto s = cache.read();
    if (!s) return "?";
    return std::string(s->at("sou") ? "sou " : "-   ") + (s->at("enhance") ? "enhance" : "-");
  }

  stdfs::path base, file;
  // Atomic because ConcurrentReads may run the load function on several threads at once.
  std::atomic<int> loads{0};
};

TEST_F(SwitchCacheTest, UnchangedFileIsParsedOnce) {
  put(settings(true, false));
  SwitchCache cache = make_cache();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(now(cache), "sou -");
  EXPECT_EQ(loads, 1);
}

TEST_F(SwitchCacheTest, EveryChangeIsSeenAtTheNextRead) {
  SwitchCache cache = make_cache();
  const auto defaults = config::default_mcp_tools();
  const std::string absent = std::string(defaults.at("sou") ? "sou " : "-   ") + (defaults.at("enhance") ? "enhance" : "-");
  EXPECT_EQ(now(cache), absent);
  EXPECT_EQ(now(cache), absent);
  // The result for a missing file is kept too: two reads, one load.
  EXPECT_EQ(loads, 1);

  put(settings(true, true));  // added
  EXPECT_EQ(now(cache), "sou enhance");
  rewrite_in_place(file, settings(false, true));  // same size, same mtime, same second
  EXPECT_EQ(now(cache), "-   enhance");
  replace_by_rename(file, settings(false, false));  // same size and mtime, new inode
  EXPECT_EQ(now(cache), "-   -");
  put("{not json");  // unreadable: an error each time, never the old switches
  EXPECT_EQ(now(cache), "?");
  EXPECT_EQ(now(cache), "?");
  stdfs::remove(file);  // removed
  EXPECT_EQ(now(cache), absent);
  // Compared with a running count, because the failed reads above may have added loads of their
  // own.
  const int before = loads;
  EXPECT_EQ(now(cache), absent);
  EXPECT_EQ(loads, before);
}

TEST_F(SwitchCacheTest, JustWrittenFileIsParsedAgainUntilItSettles) {
  put(settings(true, false));
  SwitchCache fresh = make_cache(0);
  now(fresh);
  now(fresh);
  // With the clock unmoved, a second write could still leave the same timestamps, so neither read
  // may rely on the earlier parse.
  EXPECT_EQ(loads, 2);
}

TEST_F(SwitchCacheTest, ConcurrentReads) {
  put(settings(true, false));
  SwitchCache cache = make_cache();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (now(cache) != "sou -") ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Each of the six threads may find the cache empty on its first read and load the file itself;
  // none of the other reads may add a load.
  EXPECT_LE(loads, 6);
}

}  // namespace
}  // namespace tv::tervane
