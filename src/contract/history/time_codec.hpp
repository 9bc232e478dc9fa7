// How the history files (the popup's and the enhancement's) store their times.
#pragma once

#include <optional>
#include <string>

#include "utils/json/record.hpp"
#include "utils/time/time.hpp"

namespace tv::mcp::history {

// Times are read with any offset and written in UTC with "Z".
struct TimeCodec {
  static json::Status read(json::Reader& r, time::TimePoint& out) {
    std::string text;
    if (auto st = r.read_string(text); !st) return st;
    auto parsed = time::parse_rfc3339(text);
    if (!parsed) return std::unexpected(r.error(parsed.error()));
    out = *parsed;
    return {};
  }
  static json::OrderedJson write(const time::TimePoint& t) { return time::to_rfc3339(t, true); }
};

struct OptionalTimeCodec {
  static json::Status read(json::Reader& r, std::optional<time::TimePoint>& out) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
      out.reset();
      return {};
    }
    time::TimePoint t{};
    if (auto st = TimeCodec::read(r, t); !st) return st;
    out = t;
    return {};
  }
  static json::OrderedJson write(const std::optional<time::TimePoint>& t) {
    return t ? TimeCodec::write(*t) : json::OrderedJson(nullptr);
  }
};

}  // namespace tv::mcp::history
