/*
 * Pins the answer line of a popup reply byte for byte, then the continue reply, whose text comes
 * from the configuration file. Fixed times go in through at(), so timestamps can be compared as
 * text; one test leaves the time out and checks it against the clock. The ContinueText tests give
 * HOME and the XDG variables a directory per test and rewrite config.json between calls, so each
 * build has to read the file anew.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "contract/popup/popup.hpp"

namespace tv::mcp {
namespace {

namespace stdfs = std::filesystem;

time::TimePoint at(std::int64_t seconds, std::int64_t nanos) {
  return time::TimePoint(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// 2025-06-01T08:30:15Z
constexpr std::int64_t kBase = 1748766615;

TEST(AnswerLine, ExactBytes) {
  struct Case {
    // No value is written as null, while an empty string stays "": the two must not be merged.
    std::optional<std::string> input;
    // Written in the order given: B, A is not sorted.
    std::vector<std::string> options;
    std::vector<ImageAttachment> images;
    std::optional<std::string> request_id;
    std::string source;
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 0 gives none,
    // 123'000'000 gives .123, 123'456'000 gives .123456, and 123'456'700 needs all nine,
    // .123456700.
    std::int64_t nanos;
    std::string line;
  } cases[] = {
      {std::nullopt, {}, {}, std::nullopt, "popup", 0,
       R"({"images":[],"metadata":{"request_id":null,"source":"popup","timestamp":"2025-06-01T08:30:15+00:00"},"selected_options":[],"user_input":null})"},
      {"好的，继续", {"B", "A"}, {}, "r-1", "popup_continue", 123'000'000,
       R"({"images":[],"metadata":{"request_id":"r-1","source":"popup_continue","timestamp":"2025-06-01T08:30:15.123+00:00"},"selected_options":["B","A"],"user_input":"好的，继续"})"},
      {"a\"b\\c\n\t\x01/</", {}, {ImageAttachment{"iVBO", "image/png", std::nullopt}, ImageAttachment{"R0lG", "image/gif", "x.gif"}},
       "id", "telegram", 123'456'700,
       "{\"images\":[{\"data\":\"iVBO\",\"filename\":null,\"media_type\":\"image/png\"},"
       "{\"data\":\"R0lG\",\"filename\":\"x.gif\",\"media_type\":\"image/gif\"}],"
       "\"metadata\":{\"request_id\":\"id\",\"source\":\"telegram\",\"timestamp\":\"2025-06-01T08:30:15.123456700+00:00\"},"
       "\"selected_options\":[],\"user_input\":\"a\\\"b\\\\c\\n\\t\\u0001/</\"}"},
      {"", {}, {}, std::nullopt, "popup", 123'456'000,
       R"({"images":[],"metadata":{"request_id":null,"source":"popup","timestamp":"2025-06-01T08:30:15.123456+00:00"},"selected_options":[],"user_input":""})"},
  };
  for (const auto& c : cases) {
    auto when = at(kBase, c.nanos);
    EXPECT_EQ(build_send_response(c.input, c.options, c.images, c.request_id, c.source, when), c.line);
    // The value and the line agree; keys in byte order at every level.
    EXPECT_EQ(json::to_compact(build_mcp_response(c.input, c.options, c.images, c.request_id, c.source, when)), c.line);
  }
}

TEST(AnswerLine, NowIsUsedWhenNoTimeIsGiven) {
  auto line = build_send_response(std::nullopt, {}, {}, std::nullopt, "popup");
  auto v = json::parse(line);
  ASSERT_TRUE(v);
  auto ts = (*v)["metadata"]["timestamp"].get<std::string>();
  EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
  auto parsed = time::parse_rfc3339(ts);
  ASSERT_TRUE(parsed) << ts;
  // The difference may have either sign, hence abs; five seconds leave room for a slow machine.
  EXPECT_LT(std::chrono::abs(time::now() - *parsed), std::chrono::seconds(5));
}

struct ContinueText : ::testing::Test {
  stdfs::path root;
  void SetUp() override {
    root = stdfs::temp_directory_path() /
           ("tv-popup-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    stdfs::create_directories(root / "config" / "tervane");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root); }
  // Replaces the whole file, and the temporary stream closes at the end of the statement, so the
  // next build sees the complete text.
  void write_config(const std::string& text) { std::ofstream(root / "config" / "tervane" / "config.json") << text; }
  std::string continue_input() {
    auto v = json::parse(build_continue_response("r", "telegram_continue", at(kBase, 0)));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string.
    EXPECT_TRUE(v);
    EXPECT_EQ((*v)["selected_options"], json::Json::array());
    EXPECT_EQ((*v)["images"], json::Json::array());
    EXPECT_EQ((*v)["metadata"]["source"], "telegram_continue");
    return (*v)["user_input"].get<std::string>();
  }
};

TEST_F(ContinueText, FromTheFileOrTheDefault) {
  // SetUp makes the folder but no config.json, so this is the built-in text.
  EXPECT_EQ(continue_input(), "请按照最佳实践继续");  // no file
  write_config(R"({"reply_config":{"continue_prompt":"接着做"}})");
  EXPECT_EQ(continue_input(), "接着做");
  write_config(R"({"reply_config":{"continue_prompt":"","enable_continue_reply":false}})");
  EXPECT_EQ(continue_input(), "");  // empty stays empty, the switch is not consulted
  // A file that does not parse counts like no file: the default comes back and the build still
  // succeeds.
  write_config("{not json");
  EXPECT_EQ(continue_input(), "请按照最佳实践继续");
}

}  // namespace
}  // namespace tv::mcp
