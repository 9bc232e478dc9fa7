// The texts that the commands write to the log, read back from a log file of this process.
#include "pendra/features/fixture.hpp"
#include "support/log_tail.hpp"

namespace tv::ui {
namespace {

using testing::UiEnv;
using json::Json;

// Every line the commands write since the test began, from the one log file of this process.
struct LogLines : UiEnv {
  tv::testing::LogTail tail;
  void SetUp() override {
    UiEnv::SetUp();
    tail.mark();
  }
  void TearDown() override { UiEnv::TearDown(); }
  // "[LEVEL] [target] message" of every line written since the test began.
  std::vector<std::string> lines() const { return tail.lines(); }
  bool has(const std::string& line) const { return tail.has(line); }
};

TEST_F(LogLines, WindowCommands) {
  auto window = app.add_window();
  ok("set_always_on_top", {{"enabled", false}});
  EXPECT_TRUE(has("[INFO] [tervane::ui::commands] 用户切换窗口置顶状态为: false (已保存配置)"));

  window->size = {550, 350};
  window->scale = 2.0;  // 1100 x 700 physical
  EXPECT_EQ(ok("get_current_window_size"), Json::parse(R"({"width":600,"height":400})"));
  EXPECT_TRUE(has("[INFO] [tervane::ui::commands] 窗口尺寸已调整: 550x350 -> 600x400"));

  auto before = lines().size();
  window->size = {700, 500};
  ok("get_current_window_size");  // within the limits: nothing to report
  EXPECT_EQ(lines().size(), before);
}

TEST_F(LogLines, PromptReorderTellsEveryStep) {
  state->config.with([](config::AppConfig& c) {
    c.custom_prompt_config.prompts.clear();
    for (auto [id, order] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) {
      config::CustomPrompt p;
      p.id = id;
      p.name = std::string("名") + id;
      p.sort_order = order;
      c.custom_prompt_config.prompts.push_back(p);
    }
  });
  ok("update_custom_prompt_order", {{"promptIds", {"b", "x", "a"}}});
  auto all = lines();
  const std::string t = "[DEBUG] [tervane::ui::commands] ";
  const std::vector<std::string> expected = {
      t + "开始更新prompt排序，接收到的IDs: [\"b\", \"x\", \"a\"]",
      t + "更新前的prompt顺序:",
      t + "  名a (sort_order: 1)",
      t + "  名b (sort_order: 2)",
      t + "  名c (sort_order: 3)",
      t + "更新prompt '名b': 2 -> 1",
      t + "更新prompt '名a': 1 -> 3",
      t + "更新后的prompt顺序:",
      t + "  名b (sort_order: 1)",
      t + "  名a (sort_order: 3)",
      t + "  名c (sort_order: 3)",
      t + "开始保存配置文件...",
  };
  // The reorder's own lines, in order; other modules may log in between (the save).
  std::vector<std::string> mine;
  for (const auto& l : all)
    if (l.starts_with(t)) mine.push_back(l);
  ASSERT_EQ(mine.size(), expected.size() + 1) << ::testing::PrintToString(all);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(mine[i], expected[i]);
  EXPECT_TRUE(mine.back().starts_with(t + "配置保存完成，耗时: ")) << mine.back();
}

TEST_F(LogLines, HistoryRecordsAndClears) {
  auto id = ok("add_narv_history", {{"projectRootPath", "/w/p"}, {"requestId", "r"}, {"prompt", "p"},
                                    {"userReply", "u"}, {"source", "telegram"}})
                .get<std::string>();
  const std::string t = "[INFO] [tervane::mcp::tools::interaction::narv_history] ";
  EXPECT_TRUE(has(t + "[NarvHistory] 历史已记录: id=" + id + ", source=telegram"));
  ok("clear_narv_history", {{"projectRootPath", " /W/P"}});
  EXPECT_TRUE(has(t + "[NarvHistory] 历史已清空: project= /W/P"));
}

}  // namespace
}  // namespace tv::ui
