// Time values and their text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tv::time {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

TimePoint now();

// RFC 3339 in UTC. `zulu` picks "Z" over "+00:00". The fraction has 0, 3, 6 or 9 digits: the
// fewest that show the value exactly (whole seconds: none).
std::string to_rfc3339(TimePoint t, bool zulu);
// UTC with exactly three fraction digits and "Z": "2025-01-31T14:05:09.120Z".
std::string utc_millis_text(TimePoint t);
// Parses RFC 3339 with any offset and 0-9 fraction digits.
std::expected<TimePoint, std::string> parse_rfc3339(std::string_view text);

// Local time "%Y-%m-%d %H:%M:%S.mmm".
std::string local_timestamp_millis(TimePoint t);
// UTC stamp for file names: "20250131T140509Z".
std::string utc_file_stamp(TimePoint t);

std::int64_t unix_seconds(TimePoint t);
std::int64_t unix_millis(TimePoint t);

}  // namespace tv::time
