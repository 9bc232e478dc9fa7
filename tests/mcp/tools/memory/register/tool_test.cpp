/*
 * Drives the ji tool through an in-process McpToolServer, with no pipe or child process, and
 * checks the small conversions around it. Calls go in as JSON arguments and come back either as
 * content with a text or as an error with a JSON-RPC code. The calls of the first test share one
 * project folder, so what an earlier call stores is what a later one recalls. The second test
 * skips the server and feeds the outcome and argument conversions directly.
 */
#include <gtest/gtest.h>

#include "mcp/server/server.hpp"
#include "mcp/tools/memory/register/tool.hpp"
#include "mcp/tools/memory/temp_project.hpp"

namespace tv::mcp {
namespace {

using json::Json;
namespace memory = tools::memory;

class JiThroughServer : public tools::memory::testing::TempProject {
 protected:
  // Builds a server whose table holds only ji, switched on, and whose switch loader succeeds with
  // an empty map, so no settings from disk take part.
  McpToolServer server() {
    return McpToolServer({{"ji", true}}, [] { return std::expected<SwitchMap, std::string>(SwitchMap{}); }, *ToolTable::make({ji_entry()}));
  }
};

TEST_F(JiThroughServer, CallsAnswerOnTheWire) {
  const auto project = make_dir("plain");
  auto s = server();
  // The server is captured by reference, so all calls in the test reach the same instance.
  auto call = [&](Json args) { return s.call_tool("ji", std::move(args)); };
  auto text_of = [](const ToolOutcome& o) { return o->content.at(0).text; };

  // No category: the record's default "context" stores it under 背景.
  auto added = call(Json{{"action", "记忆"}, {"project_path", project.string()}, {"content", "用中文回答"}});
  ASSERT_TRUE(added) << added.error().message;
  const std::string text = text_of(added);
  EXPECT_TRUE(text.starts_with("✅ 记忆已添加，ID: ")) << text;
  EXPECT_NE(text.find("\n📝 内容: 用中文回答\n📂 分类: 背景\n\n⚠️ 当前目录非 Git 仓库"), std::string::npos) << text;
  EXPECT_EQ(added->is_error, false);
  ASSERT_EQ(added->content.size(), 1u);
  EXPECT_EQ(added->content[0].kind, Content::Kind::Text);

  // The threshold is sent as the integer 1 and the answer shows 0.95, so this covers both a whole
  // number for a fractional field and the upper limit.
  auto configured = call(Json{{"action", "配置"}, {"project_path", project.string()}, {"config", Json{{"similarity_threshold", 1}}}});
  ASSERT_TRUE(configured) << configured.error().message;
  EXPECT_NE(text_of(configured).find("\"similarity_threshold\": 0.95"), std::string::npos);

  // Blanks around the path must be trimmed before it is looked up, and a null memory_id must count
  // as absent and not as a type error.
  auto recalled = call(Json{{"action", "回忆"}, {"project_path", "  " + project.string() + "  "}, {"memory_id", nullptr}});
  ASSERT_TRUE(recalled) << recalled.error().message;
  EXPECT_TRUE(text_of(recalled).starts_with("📚 项目记忆总览: **背景**: 用中文回答\n\n⚠️"));

  struct Err {
    Json args;
    int code;
    std::string starts;
  };
  // Only the start of each message is compared, because the rest can hold a path that changes from
  // run to run. The last row fails while the arguments are parsed, before any action is chosen.
  const Err errs[] = {
      {Json{{"action", "忘记"}, {"project_path", project.string()}}, -32602, "未知的操作类型: 忘记。"},
      {Json{{"action", "回忆"}, {"project_path", (base_ / "gone").string()}}, -32602, "路径验证失败: 项目路径不存在: "},
      {Json{{"action", "删除"}, {"project_path", project.string()}}, -32602, "缺少 memory_id 参数"},
      {Json{{"action", "回忆"}}, -32602, "参数解析失败: missing field `project_path`"},
  };
  for (const auto& e : errs) {
    auto r = call(e.args);
    ASSERT_FALSE(r) << e.args.dump();
    EXPECT_EQ(r.error().code, e.code) << e.args.dump();
    EXPECT_TRUE(r.error().message.starts_with(e.starts)) << r.error().message;
  }
}

TEST(JiOutcome, CodesMapOntoJsonRpcErrors) {
  auto invalid = ji_outcome(std::unexpected(memory::JiError{memory::kInvalidParams, "缺少记忆内容"}));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, -32602);
  EXPECT_EQ(invalid.error().message, "缺少记忆内容");
  EXPECT_FALSE(invalid.error().data);
  auto failed = ji_outcome(std::unexpected(memory::JiError{memory::kInternalError, "添加记忆失败: disk full"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, -32603);
  EXPECT_EQ(failed.error().message, "添加记忆失败: disk full");

  JiyiRequest r;
  r.action = "配置";
  r.project_path = "/p";
  // The middle field is left unset while the last is explicitly false. The conversion must keep
  // the two apart, so the checks below expect no value for one and false for the other.
  r.config = MemoryConfigRequest{0.6, std::nullopt, false};
  auto a = ji_args(r);
  EXPECT_EQ(a.category, "context");
  ASSERT_TRUE(a.config);
  EXPECT_EQ(a.config->similarity_threshold, 0.6);
  EXPECT_FALSE(a.config->dedup_on_startup);
  EXPECT_EQ(a.config->enable_dedup, false);
  EXPECT_FALSE(a.memory_id);
}

}  // namespace
}  // namespace tv::mcp
