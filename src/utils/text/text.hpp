// Debug forms of texts, as log lines and error texts show values: "a\"b" for a text,
// Some("x") / None for an optional one, ["a", "b"] for a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::text {

// Between double quotes; `"`, `\`, \n, \r, \t and \0 escaped, other control bytes as \u{1b}.
std::string debug_str(std::string_view s);
std::string debug_optional(const std::optional<std::string>& value);
std::string debug_list(const std::vector<std::string>& values);

}  // namespace tv::text
