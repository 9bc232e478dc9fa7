/*
 * Turns tool results, errors and definitions into the JSON a client receives, and builds the input
 * schemas that definitions carry. A failure takes two steps: the handler's `ToolError` is mapped
 * to an `ErrorData`, which then writes itself out. Results have two writers, one building a DOM
 * and one appending to a string, and a change to the keys or their order in one must be repeated
 * in the other. Output objects keep insertion order, so the order of the assignments is the order
 * of the keys on the wire.
 */
#include "mcp/server/tool.hpp"

#include <fmt/format.h>

namespace tv::mcp {

json::OrderedJson Content::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  if (kind == Kind::Text) {
    o["type"] = "text";
    o["text"] = text;
  } else {
    o["type"] = "image";
    o["data"] = data;
    o["mimeType"] = mime_type;
  }
  return o;
}

json::OrderedJson CallToolResult::to_json() const {
  json::OrderedJson items = json::OrderedJson::array();
  for (const auto& c : content) items.push_back(c.to_json());
  json::OrderedJson o = json::OrderedJson::object();
  o["content"] = std::move(items);
  // Tests presence, not truth: `success` stores false, so its results still carry
  // `"isError":false`.
  if (is_error) o["isError"] = *is_error;
  return o;
}

std::string CallToolResult::to_compact_text() const {
  std::size_t size = 32;
  // A size estimate that avoids regrowth: the fixed text of an image item takes at most 41 bytes
  // with its comma, and the outer object at most 30. Escaped characters can exceed it, and the
  // string then simply grows.
  for (const auto& c : content) size += c.text.size() + c.data.size() + c.mime_type.size() + 48;
  std::string out;
  out.reserve(size);
  out += R"({"content":[)";
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto& c = content[i];
    if (i) out += ',';
    if (c.kind == Content::Kind::Text) {
      out += R"({"type":"text","text":)";
      // The literal before this stops at the colon, so the value's quotes and escaping have to
      // come from `append_string`.
      json::append_string(out, c.text);
    } else {
      out += R"({"type":"image","data":)";
      json::append_string(out, c.data);
      out += R"(,"mimeType":)";
      json::append_string(out, c.mime_type);
    }
    out += '}';
  }
  out += ']';
  if (is_error) out += *is_error ? R"(,"isError":true)" : R"(,"isError":false)";
  out += '}';
  return out;
}

json::OrderedJson ErrorData::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["code"] = code;
  o["message"] = message;
  // `data` is held in the sorted JSON type, and the trip through text converts it to the ordered
  // one.
  if (data) o["data"] = json::OrderedJson::parse(data->dump());
  return o;
}

std::string ErrorData::to_string() const {
  if (data) return fmt::format("{}: {}({})", code, message, data->dump());
  return fmt::format("{}: {}", code, message);
}

ErrorData ToolError::to_error_data() const {
  // Only `InvalidParams` becomes -32602. The other kinds share -32603, and `Io` and `Json` differ
  // from the rest just by a text prefix.
  switch (kind) {
    case Kind::InvalidParams: return ErrorData::invalid_params(text);
    case Kind::Failed: return ErrorData::internal_error(text);
    case Kind::Io: return ErrorData::internal_error(fmt::format("IO 错误: {}", text));
    case Kind::Json: return ErrorData::internal_error(fmt::format("JSON 错误: {}", text));
    case Kind::Other: return ErrorData::internal_error(text);
  }
  // Reached only if `kind` holds a value outside the enumeration, since each case above returns.
  return ErrorData::internal_error(text);
}

namespace {

// The sorted DOM into the ordered one, keys in the same (byte) order.
json::OrderedJson ordered_copy(const json::Json& v) {
  if (v.is_object()) {
    json::OrderedJson o = json::OrderedJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) o.emplace(it.key(), ordered_copy(it.value()));
    return o;
  }
  if (v.is_array()) {
    json::OrderedJson a = json::OrderedJson::array();
    for (const auto& e : v) a.push_back(ordered_copy(e));
    return a;
  }
  // Signed and unsigned integers are copied through their own types, so an unsigned value above
  // the signed 64-bit maximum keeps its value. Null takes the default branch.
  switch (v.type()) {
    case json::Json::value_t::string: return v.get_ref<const std::string&>();
    case json::Json::value_t::boolean: return v.get<bool>();
    case json::Json::value_t::number_integer: return v.get<std::int64_t>();
    case json::Json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case json::Json::value_t::number_float: return v.get<double>();
    default: return nullptr;
  }
}

}  // namespace

json::OrderedJson ToolDefinition::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["name"] = name;
  if (title) o["title"] = *title;
  o["description"] = description;
  // Keys of the schema stay in byte order: copied from the sorted DOM.
  o["inputSchema"] = ordered_copy(input_schema);
  return o;
}

namespace schema {

json::Json prop(const char* type, const char* description) {
  // A brace list made only of pairs that start with a string becomes an object, not an array.
  return json::Json{{"type", type}, {"description", description}};
}

json::Json choice(std::initializer_list<const char*> values, const char* description) {
  json::Json p = prop("string", description);
  p["enum"] = json::Json::array();
  for (const char* v : values) p["enum"].push_back(v);
  return p;
}

json::Json object(json::Json properties, std::initializer_list<const char*> required) {
  json::Json s = object_without_required(std::move(properties));
  // Set before the loop, because with an empty list the loop would never create the key.
  s["required"] = json::Json::array();
  for (const char* r : required) s["required"].push_back(r);
  return s;
}

json::Json object_without_required(json::Json properties) {
  return json::Json{{"type", "object"}, {"properties", std::move(properties)}};
}

}  // namespace schema

}  // namespace tv::mcp
