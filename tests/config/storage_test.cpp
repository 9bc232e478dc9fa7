/*
 * Checks the way between the config file on disk and the tree in memory, using real files under
 * the fixture's temporary home. load_standalone_config returns a tree of its own, while
 * load_config puts one into a ConfigCell; both merge the default shortcuts in memory without
 * writing the file. Changes go through update_and_save, or save_config writes what the cell holds.
 * A failed load leaves the held tree as it was, and a failed save leaves the change in the cell.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/config.hpp"
#include "config_fixture.hpp"
#include "utils/fs/fs.hpp"

namespace tv::config {
namespace {

using testing::without_stamps;

class ConfigFile : public testing::ConfigHome {
 protected:
  void put(std::string_view text) {
    std::filesystem::create_directories(dir());
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(fs::write_atomic(file(), text));
  }
  // Any read failure gives "<missing>", so a lost file shows up as a plain mismatch in the
  // comparison.
  std::string on_disk() { return fs::read_file(file()).value_or("<missing>"); }
  std::vector<std::filesystem::path> set_aside() {
    std::vector<std::filesystem::path> out;
    // The iterator throws if the folder does not exist, so call this only after a put, a load or a
    // save has made it.
    for (const auto& e : std::filesystem::directory_iterator(dir()))
      if (e.path().filename().string().starts_with("config.json.corrupt-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
  auto c = load_standalone_config();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(without_stamps(*c), without_stamps(default_app_config()));
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  struct stat st{};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ConfigCell cell;
  // The marker theme shows whether a load replaced the tree. With no file to read, load_config
  // succeeds and does not reset the cell to defaults.
  cell.with([](AppConfig& a) { a.ui_config.theme = "held"; });
  ASSERT_TRUE(load_config(cell));
  EXPECT_EQ(cell.snapshot().ui_config.theme, "held");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigFile, BadFilesFailBothLoadsAndKeepTheHeldTree) {
  // The byte 0xFF cannot occur in UTF-8, and its error carries no position, unlike those of the
  // parser. In the last case the 5 stands in column 15, after 14 other characters.
  const struct { std::string text; std::string error; } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"ui_config\": {\"theme\": \"\xff\"}}", "stream did not contain valid UTF-8"},
      {"{\"ui_config\": 5}", "invalid type: integer `5`, expected struct UiConfig at line 1 column 15"},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto standalone = load_standalone_config();
    ASSERT_FALSE(standalone);
    EXPECT_EQ(standalone.error(), c.error);
    ConfigCell cell;
    cell.with([](AppConfig& a) { a.ui_config.theme = "held"; });
    auto loaded = load_config(cell);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
    EXPECT_EQ(cell.snapshot().ui_config.theme, "held");
  }
  std::filesystem::remove(file());
  // A folder in place of the file must count as a read error; treating it like a missing file
  // would silently give defaults.
  std::filesystem::create_directory(file());
  EXPECT_EQ(load_standalone_config().error(), "Is a directory");
}

TEST_F(ConfigFile, LoadsMergeShortcutsButLeaveTheFileAlone) {
  put("{}");
  auto c = load_standalone_config();
  ASSERT_TRUE(c);
  EXPECT_EQ(without_stamps(*c), without_stamps(default_app_config()));
  EXPECT_EQ(on_disk(), "{}");

  // Here enhance sits on plain Shift+Enter, which the merge replaces, and the other default
  // bindings are absent, so it adds them. The empty prompts list must stay empty.
  const std::string no_continue =
      R"({"shortcut_config": {"shortcuts": {"enhance": {"id": "enhance", "name": "x", "description": "x", "action": "enhance", "key_combination": {"key": "Enter", "ctrl": false, "alt": false, "shift": true, "meta": false}, "enabled": false, "scope": "popup"}}}, "custom_prompt_config": {"prompts": []}})";
  put(no_continue);
  // Pass 0 loads standalone and pass 1 through a cell; both must merge in the same way.
  for (int pass = 0; pass < 2; ++pass) {
    AppConfig got;
    if (pass == 0) {
      auto s = load_standalone_config();
      ASSERT_TRUE(s) << s.error();
      got = *s;
    } else {
      ConfigCell cell;
      ASSERT_TRUE(load_config(cell));
      got = cell.snapshot();
    }
    EXPECT_EQ(got.shortcut_config, default_shortcut_config());
    EXPECT_TRUE(got.custom_prompt_config.prompts.empty());
  }
  EXPECT_EQ(on_disk(), no_continue);
}

TEST_F(ConfigFile, SaveThenLoadGivesTheSameTree) {
  // Unknown keys are not kept in the tree, so the save below removes them from the file.
  put(R"({"unknown_root": 1, "ui_config": {"theme": "light", "legacy": [1, 2]}})");
  ConfigCell cell;
  ASSERT_TRUE(load_config(cell));
  ASSERT_TRUE(update_and_save(cell, [](AppConfig& c) {
    c.ui_config.window_config.max_width = 1500;
    c.audio_config.custom_url = "/tmp/ding.mp3";
    c.reply_config.continue_prompt = "继续\n\"quoted\"";
    c.mcp_config.tools["icon"] = false;
    c.mcp_config.ostrel_text_extensions = std::vector<std::string>{".rs", ".ts"};
    c.mcp_config.ostrel_proxy_port = 1080;
    c.mcp_config.ostrel_token = "tok";
    c.telegram_config.bot_token = "bot";
    c.custom_prompt_config.prompts.resize(2);
    c.shortcut_config.shortcuts["mine"] = {"mine", "m", "d", "submit", {"K", true, true, true, true}, false, "popup"};
    c.proxy_config.port = 1;
  }));
  const auto text = on_disk();
  EXPECT_EQ(text.find("unknown_root"), std::string::npos);
  EXPECT_EQ(text.find("legacy"), std::string::npos);
  // The opening quote in the needle matters: the default api_base_url ends in bot and a closing
  // quote, which would match without it.
  EXPECT_EQ(text.find("\"bot\""), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file holds tokens, so only the owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = load_standalone_config();
  ASSERT_TRUE(back) << back.error();
  // Stamps need no masking here, since the saved ones are read back.
  EXPECT_EQ(*back, cell.snapshot());
  EXPECT_EQ(back->ui_config.theme, "light");
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(ConfigFile, FailedSaveReportsAndKeepsTheChangeInMemory) {
  std::filesystem::create_directories(file());  // config.json is a folder: the rename must fail
  ConfigCell cell;
  auto r = update_and_save(cell, [](AppConfig& c) { c.ui_config.theme = "light"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "保存配置失败: Is a directory");
  // The change is not rolled back, so a later save can still write it.
  EXPECT_EQ(cell.snapshot().ui_config.theme, "light");
  EXPECT_TRUE(std::filesystem::is_directory(file()));

  // Once the obstacle is gone the next save writes the change.
  std::filesystem::remove(file());
  ASSERT_TRUE(save_config(cell));
  EXPECT_EQ(load_standalone_config()->ui_config.theme, "light");
}

TEST_F(ConfigFile, UnparsableFileIsSetAsideBeforeTheFirstOverwrite) {
  const std::string broken = R"({"ui_config": {"theme": "mine", )";
  put(broken);
  ConfigCell cell;
  EXPECT_FALSE(load_config(cell));
  // The cell kept its own tree after the failed load, and writing that over the file would destroy
  // the user's text. The old content is therefore kept under a ".corrupt-" name first.
  ASSERT_TRUE(save_config(cell));
  auto kept = set_aside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*fs::read_file(kept[0]), broken);
  EXPECT_TRUE(load_standalone_config());

  // A readable file is overwritten without a copy.
  ASSERT_TRUE(save_config(cell));
  EXPECT_EQ(set_aside().size(), 1u);
}

TEST_F(ConfigFile, SaveRecreatesADeletedFolder) {
  ConfigCell cell;
  ASSERT_TRUE(save_config(cell));
  std::filesystem::remove_all(dir());
  ASSERT_TRUE(update_and_save(cell, [](AppConfig& c) { c.proxy_config.enabled = true; }));
  EXPECT_TRUE(load_standalone_config()->proxy_config.enabled);
}

TEST_F(ConfigFile, ConfigPathFollowsTheConfigFolder) {
  auto p = get_config_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, file());
  ::unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the path falls back to .config under HOME, which the fixture also
  // points at root_.
  EXPECT_EQ(*get_config_path(), root_ / ".config" / "tervane" / "config.json");
  // A file where the folder should be: the system's text.
  ::setenv("XDG_CONFIG_HOME", (root_ / "plain").c_str(), 1);
  ASSERT_TRUE(fs::write_atomic(root_ / "plain", "x"));
  // Asking for the path touches the disk and can fail: "plain" is a file, so no folder can exist
  // below it.
  auto blocked = get_config_path();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

}  // namespace
}  // namespace tv::config
