/*
 * Pins the exact codes and texts that tool errors and tool results produce on their way to a
 * JSON-RPC client.
 */
#include <gtest/gtest.h>

#include "mcp/server/tool.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// Bad parameters map to -32602 and the other kinds to -32603. The io and json kinds also put a
// prefix before their message, while the rest pass it on unchanged.
TEST(ToolErrors, ConvertToJsonRpcErrors) {
  struct Case {
    ToolError error;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {ToolError::invalid_params("bad path"), -32602, "bad path"},
      {ToolError::failed("UI进程失败: x"), -32603, "UI进程失败: x"},
      {ToolError::io("No such file"), -32603, "IO 错误: No such file"},
      {ToolError::json("EOF"), -32603, "JSON 错误: EOF"},
      {ToolError::other("outer"), -32603, "outer"},
  };
  for (const auto& c : cases) {
    auto e = c.error.to_error_data();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.data);
  }
  EXPECT_EQ(ErrorData::internal_error("m").to_string(), "-32603: m");
  // Data, when present, follows the message in brackets as compact JSON.
  EXPECT_EQ((ErrorData{-32603, "m", Json{{"k", 1}}}.to_string()), R"(-32603: m({"k":1}))");
  EXPECT_EQ(json::to_compact(CallToolResult::success({Content::text_item("t"), Content::image_item("AAA", "image/png")}).to_json()),
            R"({"content":[{"type":"text","text":"t"},{"type":"image","data":"AAA","mimeType":"image/png"}],"isError":false})");
}

// Two serialisers must agree byte for byte. The cases cover an unset error flag with no content,
// characters that need escaping (quote, backslash, line feed, control byte) and an empty text.
TEST(ToolResults, DirectTextMatchesTheDomForm) {
  const CallToolResult cases[] = {
      CallToolResult{{}, std::nullopt},
      CallToolResult::error({Content::text_item("引号 \" 反斜杠 \\ 换行\n\x01")}),
      CallToolResult::success({Content::image_item("QUJD", "image/jpeg"), Content::text_item("")}),
  };
  for (const auto& c : cases) EXPECT_EQ(c.to_compact_text(), json::to_compact(c.to_json()));
}

}  // namespace
}  // namespace tv::mcp
