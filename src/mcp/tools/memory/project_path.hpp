// The one spelling of a project path that `ji` and the memory store check, hash and join.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tv::mcp {

// Brings the spellings clients use for a project path into one form before it is checked or
// joined: percent-decoded (kept as given when the decoded bytes are not UTF-8), trimmed of Unicode
// white space, and "/c:/x" or "c:/x" turned into "c:\x". Never touches the file system; no input
// fails, the result type leaves room for callers that chain it with other checks.
std::expected<std::string, std::string> normalize_project_path(std::string_view path);

}  // namespace tv::mcp
