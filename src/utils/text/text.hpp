// Text helpers shared by both programs: UTF-8 rules (validity, lossy repair, cuts that never
// split a character), Unicode White_Space trimming, joining, and the debug forms of texts as log
// lines and error texts show values: "a\"b" for a text, Some("x") / None for an optional one,
// ["a", "b"] for a list. (regex.hpp holds the one PCRE2 wrapper.)
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::text {

// Between double quotes; `"`, `\`, \n, \r, \t and \0 escaped, other control bytes as \u{1b}.
std::string debug_str(std::string_view s);
std::string debug_optional(const std::optional<std::string>& value);
std::string debug_list(const std::vector<std::string>& values);

// ---- UTF-8 ----

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Each maximal ill-formed subpart replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string bytes);
// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The index just past the character that starts at `at` (its continuation bytes skipped).
std::size_t next_char_boundary(std::string_view text, std::size_t at);
// A path as text, invalid bytes repaired.
std::string path_text(const std::filesystem::path& path);

// ---- Unicode ----

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` without leading and trailing White_Space characters.
std::string_view trim_unicode_space(std::string_view text);

// ---- joining and rendering ----

std::string join(const std::vector<std::string>& parts, std::string_view separator);
// A duration in the largest unit that fits, trailing zeros dropped: "1.5s", "3.2ms", "850µs",
// "12ns"; a negative one as "0ns".
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace tv::text
