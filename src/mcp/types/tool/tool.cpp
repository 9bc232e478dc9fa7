/*
 * Turns tool results, errors and tool definitions into the JSON objects sent to the client. The
 * objects are ordered, so keys come out in the sequence they are assigned. Optional members are
 * left out when unset, not written as null.
 */
#include "mcp/types/tool/tool.hpp"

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
  // Tests whether the flag is set, not its value: an explicit false is still written.
  if (is_error) o["isError"] = *is_error;
  return o;
}

json::OrderedJson ErrorData::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["code"] = code;
  o["message"] = message;
  // Goes through text because data is held in another DOM type than the ordered one built here.
  if (data) o["data"] = json::OrderedJson::parse(data->dump());
  return o;
}

std::string ErrorData::to_string() const {
  // With code 7, message "bad" and data {"a":1} this gives 7: bad({"a":1}).
  if (data) return fmt::format("{}: {}({})", code, message, data->dump());
  return fmt::format("{}: {}", code, message);
}

ErrorData ToolError::to_error_data() const {
  switch (kind) {
    case Kind::InvalidParams: return ErrorData::invalid_params(text);
    case Kind::Failed: return ErrorData::internal_error(text);
    case Kind::Io: return ErrorData::internal_error(fmt::format("IO 错误: {}", text));
    case Kind::Json: return ErrorData::internal_error(fmt::format("JSON 错误: {}", text));
    case Kind::Other: return ErrorData::internal_error(text);
  }
  // Reached when kind holds a value outside the enumerators.
  return ErrorData::internal_error(text);
}

json::OrderedJson ToolDefinition::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["name"] = name;
  if (title) o["title"] = *title;
  o["description"] = description;
  // Keys of the schema stay in byte order: build from the sorted DOM.
  o["inputSchema"] = json::OrderedJson::parse(input_schema.dump());
  return o;
}

}  // namespace tv::mcp
