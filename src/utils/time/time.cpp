/*
 * Converts nanosecond time points to and from text and Unix counts. Output goes through `split`,
 * which floors to whole seconds so that the fraction is never negative, and then through the C
 * library's calendar functions. `parse_rfc3339` reads strictly left to right with a `Cursor`,
 * returns at the first error, and computes the instant with its own calendar arithmetic. The date
 * and clock fields are range-checked only after the whole text has been read, so a malformed tail
 * is reported ahead of a bad month.
 */
#include "utils/time/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tv::time {

namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Error texts of the reader, kept in the wording users of the settings files already see.
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

struct Split {
  std::int64_t seconds;  // floor of the value in seconds
  std::int64_t nanos;    // 0..999'999'999
};

Split split(TimePoint t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t s = ns / kNanosPerSecond;
  std::int64_t rem = ns % kNanosPerSecond;
  // Division truncates toward zero, so times before 1970 need a step down: -1 ns gives 0 and -1,
  // corrected to second -1 and 999,999,999 ns.
  if (rem < 0) {
    rem += kNanosPerSecond;
    --s;
  }
  return {s, rem};
}

std::tm utc_tm(std::int64_t seconds) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(seconds);
  // The `_r` form writes to the caller's struct, not to a static one shared between threads.
  gmtime_r(&tt, &tm);
  return tm;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; the parser tests the month before calling.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar, free of the C library's time_t range.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Floors to a 400-year cycle for negative years too, which keeps `yoe` within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year: 1 March gives 0 and 1 April (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle has 146097 days. For 1970-01-01 the era is 4 and `doe` is 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A forward-only reader over the text. `peek` does no bounds check, so callers test `done` first;
// `digits` and `expect` do that themselves and stay on the offending character when they fail.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  std::size_t pos() const { return i_; }

  // Exactly `n` ASCII digits.
  std::expected<int, const char*> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (done()) return std::unexpected(kTooShort);
      const char c = s_[i_];
      if (c < '0' || c > '9') return std::unexpected(kInvalid);
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }

  std::expected<void, const char*> expect(char c) {
    if (done()) return std::unexpected(kTooShort);
    if (s_[i_] != c) return std::unexpected(kInvalid);
    ++i_;
    return {};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

TimePoint now() { return std::chrono::time_point_cast<nanoseconds>(Clock::now()); }

std::string to_rfc3339(TimePoint t, bool zulu) {
  const auto [seconds, nanos] = split(t);
  const std::tm tm = utc_tm(seconds);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500,000,000 ns prints ".500" and
  // 1,500,000 ns prints ".001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += zulu ? "Z" : "+00:00";
  return out;
}

std::string utc_millis_text(TimePoint t) {
  const auto [seconds, nanos] = split(t);
  const std::tm tm = utc_tm(seconds);
  // Milliseconds are cut off, not rounded, so the text never names a later instant than `t`.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, nanos / 1'000'000);
}

std::expected<TimePoint, std::string> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  auto fail = [](const char* why) { return std::unexpected(std::string(why)); };

  auto year = c.digits(4);
  if (!year) return fail(year.error());
  if (auto r = c.expect('-'); !r) return fail(r.error());
  auto month = c.digits(2);
  if (!month) return fail(month.error());
  if (auto r = c.expect('-'); !r) return fail(r.error());
  auto day = c.digits(2);
  if (!day) return fail(day.error());
  // Needed before `peek`, which would otherwise read past the end of a bare date.
  if (c.done()) return fail(kTooShort);
  if (const char sep = c.peek(); sep == 'T' || sep == 't' || sep == ' ') {
    c.skip();
  } else {
    return fail(kInvalid);
  }
  auto hour = c.digits(2);
  if (!hour) return fail(hour.error());
  if (auto r = c.expect(':'); !r) return fail(r.error());
  auto minute = c.digits(2);
  if (!minute) return fail(minute.error());
  if (auto r = c.expect(':'); !r) return fail(r.error());
  auto second = c.digits(2);
  if (!second) return fail(second.error());

  std::int64_t nanos = 0;
  if (!c.done() && c.peek() == '.') {
    c.skip();
    int count = 0;
    // The weight of the first fraction digit: ".25" adds 2 × 100,000,000 and 5 × 10,000,000.
    std::int64_t scale = 100'000'000;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are below the resolution and dropped.
      if (count < 9) {
        nanos += (c.peek() - '0') * scale;
        scale /= 10;
      }
      ++count;
      c.skip();
    }
    // A dot needs at least one digit after it; the error depends on whether the text ended there.
    if (count == 0) return fail(c.done() ? kTooShort : kInvalid);
  }

  if (c.done()) return fail(kTooShort);
  std::int64_t offset_seconds = 0;
  const char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.skip();
  } else if (z == '+' || z == '-') {
    c.skip();
    auto oh = c.digits(2);
    if (!oh) return fail(oh.error());
    if (auto r = c.expect(':'); !r) return fail(r.error());
    auto om = c.digits(2);
    if (!om) return fail(om.error());
    if (*oh > 23 || *om > 59) return fail(kOutOfRange);
    // Positive east of UTC and subtracted below, so 12:00 at +02:00 becomes 10:00 UTC.
    offset_seconds = (*oh * 3600 + *om * 60) * (z == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  if (!c.done()) return fail(kTooLong);

  // The month is tested before `days_in_month` uses it as an index. A second of 60 is accepted in
  // any minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return fail(kOutOfRange);
  }

  // A leap second (":60") counts as the first instant of the next second.
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
  // Nanoseconds in 64 bits reach from 1677 to 2262.
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kNanosPerSecond - 1;
  // The spare second in `kMaxSeconds` leaves room to add `nanos` without overflowing; the
  // four-digit years read above reach well beyond this range.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return fail(kOutOfRange);
  return TimePoint(nanoseconds(seconds * kNanosPerSecond + nanos));
}

std::string local_timestamp_millis(TimePoint t) {
  const auto [seconds, nanos] = split(t);
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(seconds);
  // Follows the process's time zone. The text carries no offset, so it cannot be turned back into
  // an instant by itself.
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, nanos / 1'000'000);
}

std::string utc_file_stamp(TimePoint t) {
  // The fraction is dropped, so two times within one second give the same stamp.
  const std::tm tm = utc_tm(split(t).seconds);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::int64_t unix_seconds(TimePoint t) { return split(t).seconds; }

std::int64_t unix_millis(TimePoint t) {
  const auto [seconds, nanos] = split(t);
  // Floors before 1970 as well: -1 ns gives -1000 + 999 = -1.
  return seconds * 1000 + nanos / 1'000'000;
}

}  // namespace tv::time
