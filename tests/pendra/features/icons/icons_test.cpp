// The icon commands through pendra's real dispatcher and the fake shell: argument records, the
// clipboard and the folder dialog, and the cache commands answering from the process's cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "fakes/icons/fake_icons.hpp"
#include "mcp/tools/icon/commands/commands.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/icons/icons.hpp"
#include "pendra/features/index_status/index_status.hpp"
#include "shell/fake.hpp"

namespace tv::app {
namespace {

using json::Json;

// Sends icon commands to a fake icon server, whose address reaches the code through an environment
// variable, and compares the replies. Each request goes through call(), which turns an unknown
// command or a missing reply into a failed Answer, so a test sees these like any rejection. The
// icon cache belongs to the process and not to the fixture: SetUp empties it, and the test that
// changes its expiry puts the value back.
struct Answer {
  bool ok = false;
  std::string text;
  Json value() const { return Json::parse(text); }
};

class IconCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(mcp::icon::kBaseUrlEnv, fake_.base_url().c_str(), 1);
    app_.state().manage(state_);
    app_.add_window();
    icons::serve_icon_commands(reg_);
    inline_commands::serve_inline_commands(reg_);
    // Entries left by an earlier test in the same process would break the exact counts of 1
    // expected below.
    mcp::icon::icon_cache().clear(false);
  }
  // The fake server goes away with the fixture, so its address must not stay behind for later
  // tests.
  void TearDown() override { ::unsetenv(mcp::icon::kBaseUrlEnv); }

  Answer call(const std::string& name, Json args = Json::object()) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    shell::CommandCall c;
    c.name = name;
    c.payload.value = std::move(args);
    c.window_label = "main";
    c.reply = shell::Reply([&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    // An unregistered name returns at once, without waiting out the twenty seconds.
    if (!dispatch_command(reg_, app_, c)) return {false, "unknown command"};
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  fakes::FakeIcons fake_;
  shell::FakeApp app_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  CommandRegistry reg_ = make_command_table();
};

TEST_F(IconCommands, SearchFillsTheCacheTheInlineCommandsReport) {
  auto found = call("search_icons", {{"request", {{"query", "cat"}, {"page", 3}}}});
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_EQ(found.value()["icons"].size(), 20u);
  EXPECT_EQ(found.value()["has_more"], false);
  auto stats = call("get_icon_cache_stats");
  ASSERT_TRUE(stats.ok);
  // The cache counts searches, not icons: one search that returned 20 icons is one entry.
  EXPECT_EQ(stats.value()["total_entries"], 1);
  EXPECT_EQ(stats.value()["valid_entries"], 1);
  auto cleared = call("clear_icon_cache", {{"request", {{"expired_only", false}}}});
  EXPECT_EQ(cleared.value(), (Json{{"cleared_count", 1}, {"remaining_count", 0}}));

  // A blank query decodes properly and is refused by the command itself, hence the command's own
  // prefix in the text. The missing field below fails earlier, while the arguments are decoded,
  // and gets the dispatcher's wording.
  auto blank = call("search_icons", {{"request", {{"query", "  "}}}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.text, "搜索失败: 搜索关键词不能为空");
  auto bad = call("search_icons", {{"request", {{"page", 1}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "invalid args `request` for command `search_icons`: missing field `query`");
  // The format is checked during decoding too, so gif is refused by name although the icon list is
  // empty.
  auto bad_format = call("save_icons", {{"request", {{"icons", Json::array()}, {"save_path", "x"}, {"format", "gif"}}}});
  EXPECT_FALSE(bad_format.ok);
  EXPECT_TRUE(bad_format.text.starts_with("invalid args `request` for command `save_icons`: unknown variant `gif`")) << bad_format.text;
}

TEST_F(IconCommands, SettingsRoundTripAndTheLiveExpiry) {
  // Two of the four settings are given; the other two come back below with their defaults,
  // assets/icons and 64.
  auto set = call("set_icon_config", {{"config", {{"default_format", "both"}, {"cache_expiry_minutes", 5}}}});
  ASSERT_TRUE(set.ok) << set.text;
  // The new expiry applies to the running cache, not just to the stored settings.
  EXPECT_EQ(call("get_icon_cache_stats").value()["cache_expiry_minutes"], 5);
  EXPECT_EQ(call("get_icon_config").value(),
            (Json{{"default_save_path", "assets/icons"}, {"default_format", "both"}, {"default_png_size", 64}, {"cache_expiry_minutes", 5}}));
  mcp::icon::icon_cache().set_expiry_seconds(mcp::icon::kCacheStartSeconds);
}

TEST_F(IconCommands, ClipboardAndFolderDialogGoThroughTheShell) {
  Json icon = {{"id", 1}, {"name", "a"}, {"font_class", ""}, {"svg_content", fakes::kSquareSvg}};
  ASSERT_TRUE(call("copy_icon_to_clipboard", {{"icon", icon}}).ok);
  // The clipboard receives the cleaned SVG, not the text that was sent in.
  EXPECT_EQ(app_.clipboard, mcp::icon::clean_svg(fakes::kSquareSvg));
  app_.clipboard_error = "no display";
  auto refused = call("copy_icon_to_clipboard", {{"icon", icon}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "复制到剪贴板失败: no display");

  // With no answer set on the fake dialog the command still resolves, with null.
  EXPECT_EQ(call("select_icon_save_directory", {{"defaultPath", nullptr}}).text, "null");
  app_.dialog_answer = std::optional<std::string>("/home/u/icons");
  EXPECT_EQ(call("select_icon_save_directory", {{"defaultPath", "/"}}).value(), "/home/u/icons");
  // An error from the dialog becomes a rejection with a fixed text; the shell's own word, gone,
  // does not appear in it.
  app_.dialog_answer = std::unexpected(std::string("gone"));
  auto dropped = call("select_icon_save_directory", {{"defaultPath", "/no/such/folder"}});
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.text, "对话框选择被取消");
  // The start folders of the three dialogs: null gives none, the existing / is passed on, and a
  // folder that does not exist is dropped instead of being handed to the dialog.
  EXPECT_EQ(app_.dialog_starts, (std::vector<std::optional<std::string>>{std::nullopt, "/", std::nullopt}));
}

}  // namespace
}  // namespace tv::app
