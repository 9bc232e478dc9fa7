/*
 * Drives the registered search tool through its entry, so the checks are on the reply text and
 * error code that a client gets. One request is sent three times in a fixed order: before the
 * project has an index, after the background run that the first call set off, and after the
 * settings file has been made unparsable.
 */
#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/ostrel/register/register.hpp"
#include "mcp/tools/ostrel/fixture.hpp"

namespace tv::mcp {
namespace {

using tools::ostrel::OstrelSandbox;
using Sou = OstrelSandbox;

TEST_F(Sou, OutcomesAsTheClientSeesThem) {
  const ToolEntry entry = sou_search_entry();
  EXPECT_EQ(entry.decl.runs, Runs::Long);  // retries and waits keep their own thread
  fakes::FakeOstrel fake;
  write("a.rs", "fn a() {}\n");
  write_settings({{"ostrel_base_url", fake.base_url()}, {"ostrel_token", "t"}, {"ostrel_text_extensions", {".rs"}}});
  const json::Json request{{"project_root_path", project.string()}, {"query", "q"}};

  // A failed search is still a successful call: the failure travels as text with isError true.
  auto first = entry.call(ToolCallContext{"sou", "."}, request);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->to_compact_text(),
            R"({"content":[{"type":"text","text":"Ostrel搜索失败: 项目尚未索引或索引为空，请先执行索引操作"}],"isError":true})");
  ASSERT_TRUE(tools::ostrel::wait_background_runs(std::chrono::seconds(20)));  // the search started a run

  auto second = entry.call(ToolCallContext{"sou", "."}, request);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->to_compact_text(), R"({"content":[{"type":"text","text":"fake-ostrel: 1 blobs searched for: q"}]})");

  std::ofstream(base / "config" / "tervane" / "config.json") << "{";
  // Unreadable settings fail the call itself, with the JSON-RPC internal error code, instead of
  // giving an isError answer.
  auto broken = entry.call(ToolCallContext{"sou", "."}, request);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, -32603);
  EXPECT_TRUE(broken.error().message.starts_with("获取ostrel配置失败: 读取配置文件失败: ")) << broken.error().message;
}

}  // namespace
}  // namespace tv::mcp
