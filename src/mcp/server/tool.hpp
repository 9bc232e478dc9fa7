// What a tool call yields on the wire: the MCP tool result with its content items, the JSON-RPC
// error object, and `ToolError`, the failure value handlers give back to the dispatch.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tv::mcp {

// One content item of a tool result: text (`text`) or image (`data` base64, `mime_type`).
struct Content {
  enum class Kind { Text, Image } kind = Kind::Text;
  std::string text;
  std::string data;
  std::string mime_type;

  static Content text_item(std::string t) { return {Kind::Text, std::move(t), {}, {}}; }
  static Content image_item(std::string d, std::string m) { return {Kind::Image, {}, std::move(d), std::move(m)}; }
  bool operator==(const Content&) const = default;

  // {"type":"text","text":...} or {"type":"image","data":...,"mimeType":...}
  json::OrderedJson to_json() const;
};

struct CallToolResult {
  std::vector<Content> content;
  std::optional<bool> is_error;  // absent: no `isError` key

  static CallToolResult success(std::vector<Content> c) { return {std::move(c), false}; }
  static CallToolResult error(std::vector<Content> c) { return {std::move(c), true}; }

  // {"content":[...],"isError":...}; `structuredContent` is never written.
  json::OrderedJson to_json() const;
  // The same object as compact text, written straight from the strings: answers can carry
  // images of many megabytes, which a DOM would copy twice more.
  std::string to_compact_text() const;
};

// A JSON-RPC error object.
struct ErrorData {
  int code = 0;
  std::string message;
  std::optional<json::Json> data;

  static constexpr int kParseError = -32700;
  static constexpr int kInvalidRequest = -32600;
  static constexpr int kMethodNotFound = -32601;
  static constexpr int kInvalidParams = -32602;
  static constexpr int kInternalError = -32603;

  static ErrorData invalid_request(std::string m) { return {kInvalidRequest, std::move(m), std::nullopt}; }
  static ErrorData method_not_found(std::string m) { return {kMethodNotFound, std::move(m), std::nullopt}; }
  static ErrorData invalid_params(std::string m) { return {kInvalidParams, std::move(m), std::nullopt}; }
  static ErrorData internal_error(std::string m) { return {kInternalError, std::move(m), std::nullopt}; }

  // {"code":...,"message":...[,"data":...]}
  json::OrderedJson to_json() const;
  // "code: message" followed by "(data as JSON)" when there is data.
  std::string to_string() const;
};

// A handler's failure; `to_error_data` maps it onto the JSON-RPC error the client sees.
struct ToolError {
  enum class Kind { InvalidParams, Failed, Io, Json, Other } kind = Kind::Failed;
  std::string text;

  static ToolError invalid_params(std::string t) { return {Kind::InvalidParams, std::move(t)}; }
  static ToolError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  static ToolError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ToolError json(std::string t) { return {Kind::Json, std::move(t)}; }
  static ToolError other(std::string t) { return {Kind::Other, std::move(t)}; }

  ErrorData to_error_data() const;
};

// One entry of the `tools/list` answer. `input_schema` keeps its keys sorted.
struct ToolDefinition {
  std::string name;
  std::optional<std::string> title;
  std::string description;
  json::Json input_schema;

  json::OrderedJson to_json() const;
};

// Pieces of the input schemas the tool folders declare.
namespace schema {
// {"type": type, "description": description}
json::Json prop(const char* type, const char* description);
// A string property with an "enum" of `values`.
json::Json choice(std::initializer_list<const char*> values, const char* description);
// {"type":"object","properties":...,"required":[...]}; the "required" key is written even when empty.
json::Json object(json::Json properties, std::initializer_list<const char*> required);
// {"type":"object","properties":...} with no "required" key at all.
json::Json object_without_required(json::Json properties);
}  // namespace schema

}  // namespace tv::mcp
