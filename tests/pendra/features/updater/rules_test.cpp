/*
 * Tables of inputs and expected results pin the pure rules of the updater: how a release tag is
 * reduced to a version, how two versions are ordered, and which asset of a release is taken for
 * this platform. Each test walks its table and prints the input of a failing row, so another rule
 * is one more row. Only strings and parsed JSON go in; no network or file is touched.
 */
#include <gtest/gtest.h>

#include "pendra/features/updater/updater.hpp"

namespace tv::pendra::updater {
namespace {

TEST(UpdateRules, TagCleanUpKeepsNumeralsAndDotsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v1.2.3", "1.2.3"},
      {"v1.2.3-rc.1", "1.2.3.1"},
      {"release-2024", "2024"},
      {"beta", ""},
      {"", ""},
      {"v0.5.0-beta", "0.5.0"},
      {"vv1.v2", "1.2"},
      {"V1.0", "1.0"},
      {"v١.٢", "١.٢"},  // Arabic-Indic digits are numeric: kept, though they compare as nothing
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(clean_tag(tag), want) << tag;
}

TEST(UpdateRules, VersionsCompareNumberByNumber) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // A missing number counts as zero, so 1.0 equals 1.0.0, while an empty piece is dropped: "1..2"
  // reads as 1, 2 and beats 1.1, which 1.0.2 would not.
  const std::vector<Case> cases = {
      {"1.2.3", "0.4.8", true},   {"0.4.8", "0.4.8", false}, {"0.4.10", "0.4.9", true},
      {"1.0", "1.0.0", false},    {"1.0.0.1", "1.0", true},  {"2024", "0.4.8", true},
      {"0.4.7", "0.4.8", false},  {"", "", false},           {"1..2", "1.1", true},
      {"0.4.8-beta", "0.4.8", false},  // 0.4 against 0.4.8
      {"4294967296.1", "0.2", true},    // a piece too large is dropped, not zero: 1 against 0.2
      {"+1.0", "0.9", true},
      {"١.٠", "0.1", false},  // non-ASCII digits read as nothing
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  // A piece must be a number as a whole: "8-beta" is dropped, not cut down to 8.
  EXPECT_EQ(version_numbers("0.4.8-beta"), (std::vector<std::uint32_t>{0, 4}));
}

TEST(UpdateRules, AssetChoiceTakesTheFirstPlatformFileAndItsSignature) {
  // The parse result is dereferenced unchecked, so the texts in the table must be valid JSON.
  auto assets = [](const char* text) { return *json::parse(text); };
  struct Case {
    const char* assets;
    std::optional<std::string> url;
    std::optional<std::string> sig;
  };
  const std::vector<Case> cases = {
      {R"([{"name":"t-windows-x86_64.zip","browser_download_url":"w"},
           {"name":"t-linux-x86_64.tar.gz","browser_download_url":"a"},
           {"name":"t-linux-x86_64.zip","browser_download_url":"b"}])", "a", std::nullopt},
      // the signature is never the download, and is found by name wherever it stands
      {R"([{"name":"t-linux-x86_64.tar.gz.sig","browser_download_url":"s"},
           {"name":"t-linux-x86_64.tar.gz","browser_download_url":"a"}])", "a", "s"},
      // case matters
      {R"([{"name":"T-Linux-X86_64.tar.gz","browser_download_url":"a"}])", std::nullopt, std::nullopt},
      // a match without an address is passed over
      {R"([{"name":"t-linux-x86_64.deb"},{"name":"t-linux-x86_64.tar.gz","browser_download_url":"b"}])", "b", std::nullopt},
      {R"([{"name":5,"browser_download_url":"a"},{"browser_download_url":"a"}])", std::nullopt, std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
      {R"({"name":"t-linux-x86_64.tar.gz"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = choose_asset(assets(c.assets), kPlatformKey);
    // Fatal on a mismatch, because the lines below dereference both the choice and the expected
    // address.
    ASSERT_EQ(chosen.has_value(), c.url.has_value()) << c.assets;
    if (!chosen) continue;
    EXPECT_EQ(chosen->url, *c.url) << c.assets;
    EXPECT_EQ(chosen->signature_url, c.sig) << c.assets;
  }
}

}  // namespace
}  // namespace tv::pendra::updater
