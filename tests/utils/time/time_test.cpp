/*
 * These tests check how time points turn into text and back, to the nanosecond. Most inputs come
 * from at(), which adds nanoseconds to whole seconds since the epoch, so each expected text can be
 * compared with a fixed instant. Times before 1970 recur because plain integer division rounds
 * toward zero and would shift them. The tests that depend on the local zone set TZ and call
 * tzset() before formatting, since that setting belongs to the whole process.
 */
#include "utils/time/time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tv::time {
namespace {

using std::chrono::nanoseconds;

// 2025-06-01T08:30:15Z
constexpr std::int64_t kBase = 1748766615;

// The nanoseconds are added even when the seconds are negative: at(-1, 500'000'000) is
// -500'000'000 ns, half a second before the epoch.
TimePoint at(std::int64_t seconds, std::int64_t nanos = 0) {
  return TimePoint(nanoseconds(seconds * 1'000'000'000 + nanos));
}

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 123'456'700 ns
// needs seven digits and so gets nine, while 100'000'000 ns is written as .100.
TEST(Rfc3339, WritesFewestExactFractionDigits) {
  struct Case {
    std::int64_t nanos;
    const char* offset_form;
    const char* zulu_form;
  };
  const Case cases[] = {
      {0, "2025-06-01T08:30:15+00:00", "2025-06-01T08:30:15Z"},
      {123'000'000, "2025-06-01T08:30:15.123+00:00", "2025-06-01T08:30:15.123Z"},
      {100'000'000, "2025-06-01T08:30:15.100+00:00", "2025-06-01T08:30:15.100Z"},
      {123'456'000, "2025-06-01T08:30:15.123456+00:00", "2025-06-01T08:30:15.123456Z"},
      {123'456'700, "2025-06-01T08:30:15.123456700+00:00", "2025-06-01T08:30:15.123456700Z"},
      {1, "2025-06-01T08:30:15.000000001+00:00", "2025-06-01T08:30:15.000000001Z"},
      {1'000, "2025-06-01T08:30:15.000001+00:00", "2025-06-01T08:30:15.000001Z"},
      {999'999'999, "2025-06-01T08:30:15.999999999+00:00", "2025-06-01T08:30:15.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanos);
    // The flag changes just the suffix, +00:00 or Z; the fraction is the same in both.
    EXPECT_EQ(to_rfc3339(at(kBase, c.nanos), false), c.offset_form);
    EXPECT_EQ(to_rfc3339(at(kBase, c.nanos), true), c.zulu_form);
  }
}

TEST(Rfc3339, MillisecondFormAlwaysHasThreeDigitsTruncated) {
  EXPECT_EQ(utc_millis_text(at(kBase)), "2025-06-01T08:30:15.000Z");
  // Rounding up would carry into the next second and give 08:30:16.000.
  EXPECT_EQ(utc_millis_text(at(kBase, 999'999'999)), "2025-06-01T08:30:15.999Z");
  // -500 ms splits into second -1 plus 500 ms, which lands in the last second of 1969.
  EXPECT_EQ(utc_millis_text(at(-1, 500'000'000)), "1969-12-31T23:59:59.500Z");
}

TEST(Rfc3339, WritesTimesBeforeTheEpoch) {
  // Half a second before the epoch must not round toward zero into 1970.
  EXPECT_EQ(to_rfc3339(at(-1, 500'000'000), true), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(to_rfc3339(at(0), true), "1970-01-01T00:00:00Z");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
  // The offset is subtracted to reach UTC: 10:30:15+02:00 goes back two hours, and 03:00:15-05:30
  // goes forward five and a half, both to 08:30:15.
  const Case cases[] = {
      {"2025-06-01T08:30:15Z", at(kBase)},
      {"2025-06-01T08:30:15z", at(kBase)},
      {"2025-06-01t08:30:15+00:00", at(kBase)},
      {"2025-06-01 08:30:15-00:00", at(kBase)},
      {"2025-06-01T10:30:15+02:00", at(kBase)},
      {"2025-06-01T03:00:15-05:30", at(kBase)},
      {"2025-06-01T08:30:15.5Z", at(kBase, 500'000'000)},
      {"2025-06-01T08:30:15.123456700+00:00", at(kBase, 123'456'700)},
      {"2025-06-01T08:30:15.000000001Z", at(kBase, 1)},
      // Below a nanosecond is dropped, not rounded.
      {"2025-06-01T08:30:15.1234567899Z", at(kBase, 123'456'789)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
      {"1969-12-31T23:59:59.5Z", at(-1, 500'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339(c.text);
    // The assertion must stop the test here, because the next line reads the value.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->time_since_epoch().count(), c.expected.time_since_epoch().count());
  }
}

TEST(Rfc3339, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Text that stops too soon and text with a wrong character get different errors: "15." ends
  // where a digit is due, while "15.Z" has a letter there. In +0200 a digit stands where the colon
  // belongs. The last row is a valid date, but 64-bit nanoseconds since 1970 reach only into the
  // year 2262.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2025-06-01", "premature end of input"},
      {"2025-06-01T08:30:15", "premature end of input"},
      {"2025-06-01T08:30:15.", "premature end of input"},
      {"2025-06-01T08:30:15+02", "premature end of input"},
      {"2025-06-01T08:30:15Zx", "trailing input"},
      {"2025-06-01T08:30:15+0200", "input contains invalid characters"},
      {"2025/06/01T08:30:15Z", "input contains invalid characters"},
      {"2025-06-01X08:30:15Z", "input contains invalid characters"},
      {"2025-06-01T08:30:15.Z", "input contains invalid characters"},
      {"2025-6-01T08:30:15Z", "input contains invalid characters"},
      {"2025-13-01T08:30:15Z", "input is out of range"},
      {"2025-02-29T08:30:15Z", "input is out of range"},
      {"2025-06-31T08:30:15Z", "input is out of range"},
      {"2025-06-01T24:00:00Z", "input is out of range"},
      {"2025-06-01T08:60:00Z", "input is out of range"},
      {"2025-06-01T08:30:15+24:00", "input is out of range"},
      {"9999-12-31T23:59:59Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(Rfc3339, RoundTripsEveryFractionForm) {
  // These values need no fraction, then three, six and nine digits, so each written length is read
  // back.
  for (std::int64_t nanos : {0LL, 7'000'000LL, 7'000LL, 7LL, 987'654'321LL}) {
    for (bool zulu : {true, false}) {
      const TimePoint t = at(kBase, nanos);
      auto back = parse_rfc3339(to_rfc3339(t, zulu));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, t);
    }
  }
  // The current time adds a value not picked by hand; it must survive with no loss of precision.
  const TimePoint n = now();
  EXPECT_EQ(parse_rfc3339(to_rfc3339(n, true)).value(), n);
}

TEST(TimeStamps, UnixCountsFloorTowardThePast) {
  EXPECT_EQ(unix_seconds(at(kBase, 999'999'999)), kBase);
  EXPECT_EQ(unix_millis(at(kBase, 123'999'999)), kBase * 1000 + 123);
  // Half a second before the epoch belongs to second -1; rounding toward zero would give 0.
  EXPECT_EQ(unix_seconds(at(-1, 500'000'000)), -1);
  EXPECT_EQ(unix_millis(at(-1, 500'000'000)), -500);
}

TEST(TimeStamps, FileStampIsUtc) {
  // A zone eight hours ahead is set on purpose: a stamp made from local time would show 22 hours
  // instead of 14.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(utc_file_stamp(at(1738332309, 900'000'000)), "20250131T140509Z");
}

TEST(TimeStamps, LocalTimestampUsesLocalZoneAndTruncatesMillis) {
  setenv("TZ", "UTC", 1);
  // tzset() makes the C library read the changed TZ; without it the earlier zone could still
  // apply.
  tzset();
  EXPECT_EQ(local_timestamp_millis(at(1738332309, 123'999'999)), "2025-01-31 14:05:09.123");
  EXPECT_EQ(local_timestamp_millis(at(1738332309)), "2025-01-31 14:05:09.000");
  // A fixed POSIX zone so the test does not depend on installed zone data.
  setenv("TZ", "XYZ-8", 1);
  tzset();
  // POSIX zone strings count hours west of Greenwich as positive, so XYZ-8 is eight hours ahead of
  // UTC and 14:05:09 becomes 22:05:09. The 5 ms are padded to three digits.
  EXPECT_EQ(local_timestamp_millis(at(1738332309, 5'000'000)), "2025-01-31 22:05:09.005");
}

}  // namespace
}  // namespace tv::time
