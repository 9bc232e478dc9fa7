/*
 * Exercises the icon commands from name cleaning and configuration to saving, copying and
 * searching. Tests that reach the disk or the network share a fixture that points the commands at
 * a local fake server and gives them a folder of their own, so the fake's request log shows
 * whether a drawing was fetched or was already at hand. Effects outside the program, such as
 * writing the configuration, filling the clipboard or opening a folder dialog, are passed in as
 * callables, which lets the tests record the arguments or force a failure. Failures come back as
 * error values whose text gains a prefix for each step it passed through.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/icons/fake_icons.hpp"
#include "mcp/tools/icon/api/png_probe.hpp"
#include "mcp/tools/icon/commands/commands.hpp"

namespace tv::mcp::icon {
namespace {

namespace stdfs = std::filesystem;
using testing::Png;

// Binary mode keeps the bytes exact, which the PNG checks need. A file that cannot be opened gives
// an empty string, so a missing file shows up as a failed comparison and not as an exception.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Letters and numbers of any script and hyphens stay, while a space, dot, slash or backslash turns
// into an underscore, and an empty name becomes "icon". The limit is 64 bytes, not characters: 70
// bytes are cut to 64, exactly 64 pass whole, and 62 + 3 = 65 falls back to 62 so that no
// character is split.
TEST(IconFileName, KeepsLettersDigitsAndHyphens) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"home/icon 2.svg", "home_icon_2_svg"},
      {"箭头-左", "箭头-左"},
      {"a_b\\c", "a_b_c"},
      {"", "icon"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {std::string(64, 'y'), std::string(64, 'y')},
      // 62 ASCII + a three-byte character: the cut falls inside it and moves back before it.
      {std::string(62, 'z') + "中", std::string(62, 'z')},
      {"Ⅻ½٣", "Ⅻ½٣"},  // letter, other and decimal numbers
      {"a\xff", "a_"},     // a stray byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_icon_file_name(c.in), c.out) << c.in;
}

// The steps build on one another: the same cell and cache go through every call, so each
// expectation depends on the values stored before it.
TEST(IconConfigCommands, ReportsDefaultsAndStoresWhatIsGiven) {
  config::ConfigCell cell;
  IconCache cache;
  // Nothing has been stored yet, so these values are the defaults that the getter fills in.
  auto shown = json::to_ordered(get_icon_config(cell));
  EXPECT_EQ(shown.dump(),
            R"({"default_save_path":"assets/icons","default_format":"svg","default_png_size":64,"cache_expiry_minutes":30})");

  int saves = 0;
  // Counts the calls, which shows that one configuration change triggers exactly one write.
  auto save = [&]() -> std::expected<void, std::string> {
    ++saves;
    return {};
  };
  // Only the format is given. The other members stay unset, and the getter shows defaults in their
  // place.
  auto only_png = json::read_value<IconConfig>(json::Json::parse(R"({"default_format":"png"})"));
  ASSERT_TRUE(only_png) << only_png.error();
  ASSERT_TRUE(set_icon_config(*only_png, cell, save, cache));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(json::to_ordered(get_icon_config(cell)).dump(),
            R"({"default_save_path":"assets/icons","default_format":"png","default_png_size":64,"cache_expiry_minutes":30})");
  EXPECT_EQ(cache.stats().cache_expiry_minutes, 30u) << "no expiry given: the cache keeps its own";

  // The members in order are save path, format, PNG size in pixels and cache expiry in minutes.
  IconConfig full{"icons/out", IconFormat::Both, 128, 5};
  // Optional members print as Some(...), while the format prints bare because it always has a
  // value.
  EXPECT_EQ(debug_form(full),
            "IconConfig { default_save_path: Some(\"icons/out\"), default_format: Both, default_png_size: Some(128), "
            "cache_expiry_minutes: Some(5) }");
  ASSERT_TRUE(set_icon_config(full, cell, save, cache));
  // An expiry that is given reaches the live cache in the same call, without a restart.
  EXPECT_EQ(cache.stats().cache_expiry_minutes, 5u);
  // The stored format is lower-case text and not the enum, which is why a hand-edited value can
  // hold something the reader does not recognise.
  auto m = cell.snapshot().mcp_config;
  EXPECT_EQ(m.icon_default_format, std::optional<std::string>("both"));
  EXPECT_EQ(m.icon_default_png_size, std::optional<std::uint32_t>(128));

  // A hand-written upper-case format reads as svg.
  cell.with([](config::AppConfig& c) { c.mcp_config.icon_default_format = "PNG"; });
  EXPECT_EQ(get_icon_config(cell).default_format, IconFormat::Svg);

  // A failed write: the live expiry and the memory keep the new values.
  auto failing = []() -> std::expected<void, std::string> { return std::unexpected(std::string("disk full")); };
  // Path and PNG size are left out on purpose, so the check on the stored path below can tell
  // clearing from keeping.
  IconConfig later{std::nullopt, IconFormat::Svg, std::nullopt, 1};
  auto st = set_icon_config(later, cell, failing, cache);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "保存配置失败: disk full");
  // One minute is 60 seconds. The cache took the new expiry although the write failed.
  EXPECT_EQ(cache.expiry_seconds(), 60u);
  EXPECT_FALSE(cell.snapshot().mcp_config.icon_default_save_path) << "a missing value clears the stored one";

  // Request input is stricter than stored configuration: an unknown format here is an error,
  // whereas an unrecognised stored one falls back to svg.
  auto bad = json::read_value<IconConfig>(json::Json::parse(R"({"default_format":"gif"})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown variant `gif`"), std::string::npos) << bad.error();
  EXPECT_EQ(json::read_value<IconConfig>(json::Json::parse("5")).error(),
            "invalid type: integer `5`, expected struct IconConfig");
}

// Gives each test a running fake server and a clean output path. The base URL travels through a
// process-wide environment variable, so it has to be set before a command runs and is unset again
// afterwards.
class IconFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<fakes::FakeIcons>();
    ::setenv(kBaseUrlEnv, fake_->base_url().c_str(), 1);
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The path is only cleared here, not created, so saving has to make the folder itself.
    dir_ = stdfs::path(::testing::TempDir()) / ("icon_files_" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
  }
  void TearDown() override {
    ::unsetenv(kBaseUrlEnv);
    stdfs::remove_all(dir_);
  }
  // Passing nullopt as the drawing makes the commands fetch it by id; a non-empty text is used as
  // it is carried.
  static IconItem item(std::uint64_t id, std::string name, std::optional<std::string> svg) {
    IconItem i;
    i.id = id;
    i.name = std::move(name);
    i.svg_content = std::move(svg);
    return i;
  }
  // A failed call is recorded as a test failure and yields an empty result, which has no items to
  // index. Leaving out the size exercises the default PNG size.
  IconSaveResult save(std::vector<IconItem> icons, IconFormat format, std::optional<std::uint32_t> size = std::nullopt) {
    IconSaveRequest r{std::move(icons), dir_.string(), format, size};
    auto result = save_icons(r);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : IconSaveResult{};
  }

  std::unique_ptr<fakes::FakeIcons> fake_;
  stdfs::path dir_;
};

TEST_F(IconFiles, WritesCleanedSvgAndPngInOrder) {
  // The first icon carries its drawing and the second does not, so one call covers both sources.
  auto r = save({item(1, "home/icon 2.svg", fakes::kSquareSvg), item(2, "箭头-左", std::nullopt)}, IconFormat::Both);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.success_count, 2u);
  EXPECT_EQ(r.failed_count, 0u);
  EXPECT_EQ(r.save_path, dir_.string());
  EXPECT_EQ(r.items[0].name, "home/icon 2.svg") << "the name as it came";
  EXPECT_EQ(r.items[0].saved_paths,
            (std::vector<std::string>{(dir_ / "home_icon_2_svg.svg").string(), (dir_ / "home_icon_2_svg.png").string()}));
  // The file holds the cleaned drawing, not the text as carried; the next check shows that class
  // attributes are among what cleaning removes.
  EXPECT_EQ(slurp(dir_ / "home_icon_2_svg.svg"), clean_svg(fakes::kSquareSvg));
  EXPECT_EQ(slurp(dir_ / "home_icon_2_svg.svg").find("class="), std::string::npos);
  Png png(slurp(dir_ / "home_icon_2_svg.png"));
  // No size was passed, so the default of 64 applies.
  EXPECT_EQ(png.width, 64);
  // All 64 * 64 = 4096 pixels must be opaque, which proves that the drawing was scaled to fill the
  // whole image and not just a corner.
  EXPECT_EQ(png.opaque_in(0, 0, 64, 64), 64 * 64);
  // Without a carried drawing the detail endpoint gives it.
  EXPECT_EQ(slurp(dir_ / "箭头-左.svg"), clean_svg(fakes::fake_icon_svg(2)));
  // Two icons but one request: only the icon without a drawing was fetched.
  EXPECT_EQ(fake_->requests().size(), 1u);

  auto out = json::to_ordered(r);
  EXPECT_TRUE(out["items"][0]["error"].is_null());
  // The ordered form keeps the members in the order they were written, so "items" has to come
  // first.
  EXPECT_EQ(out.begin().key(), "items");

  // Each further call uses a new name, so that a file left by an earlier call cannot satisfy or
  // spoil the existence checks.
  auto png_only = save({item(3, "p", fakes::kSquareSvg)}, IconFormat::Png, 128);
  EXPECT_EQ(png_only.items[0].saved_paths, (std::vector<std::string>{(dir_ / "p.png").string()}));
  EXPECT_FALSE(stdfs::exists(dir_ / "p.svg"));
  EXPECT_EQ(Png(slurp(dir_ / "p.png")).width, 128);
  auto svg_only = save({item(4, "s", fakes::kSquareSvg)}, IconFormat::Svg);
  EXPECT_EQ(svg_only.items[0].saved_paths, (std::vector<std::string>{(dir_ / "s.svg").string()}));
  EXPECT_FALSE(stdfs::exists(dir_ / "s.png"));
}

TEST_F(IconFiles, OneIconFailingLeavesTheOthers) {
  // The fake answers id 13 with status 500 and id 14 with a drawing that does not parse. Good
  // icons stand before and after them to show that the loop carries on.
  auto r = save({item(5, "first", fakes::kSquareSvg), item(13, "unreachable", std::nullopt),
                 item(14, "broken", std::nullopt), item(6, "last", "")},
                IconFormat::Both);
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.success_count, 2u);
  EXPECT_EQ(r.failed_count, 2u);
  EXPECT_TRUE(r.items[0].success);
  EXPECT_FALSE(r.items[1].success);
  // The text nests two prefixes: the saving step wraps the error of the detail request, which ends
  // in the HTTP status.
  EXPECT_EQ(r.items[1].error, std::optional<std::string>("获取 SVG 失败: 获取图标详情失败: 500 Internal Server Error"));
  EXPECT_TRUE(r.items[1].saved_paths.empty());
  // The drawing is no SVG: its SVG file is written, the PNG fails, and nothing is reported saved.
  EXPECT_FALSE(r.items[2].success);
  ASSERT_TRUE(r.items[2].error);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the parser's own reason open.
  EXPECT_EQ(r.items[2].error->rfind("PNG 转换失败: SVG 解析失败: ", 0), 0u) << *r.items[2].error;
  EXPECT_TRUE(r.items[2].saved_paths.empty());
  EXPECT_TRUE(stdfs::exists(dir_ / "broken.svg"));
  EXPECT_FALSE(stdfs::exists(dir_ / "broken.png"));
  EXPECT_TRUE(r.items[3].success) << "an empty carried drawing is fetched";
}

TEST_F(IconFiles, NamesThatCollideDoNotOverwrite) {
  // All three names clean to "a_b". The first keeps it and the later ones add their own id, giving
  // a_b_8 and a_b_9.
  auto r = save({item(7, "a b", "<svg id=\"1\"/>"), item(8, "a_b", "<svg id=\"2\"/>"), item(9, "a.b", "<svg id=\"3\"/>")},
                IconFormat::Svg);
  ASSERT_EQ(r.success_count, 3u);
  EXPECT_EQ(r.items[0].saved_paths[0], (dir_ / "a_b.svg").string());
  EXPECT_EQ(r.items[1].saved_paths[0], (dir_ / "a_b_8.svg").string());
  EXPECT_EQ(r.items[2].saved_paths[0], (dir_ / "a_b_9.svg").string());
  // Reading the contents back shows that the later icons did not replace the first one's file.
  EXPECT_EQ(slurp(dir_ / "a_b.svg"), "<svg id=\"1\"/>");
  EXPECT_EQ(slurp(dir_ / "a_b_8.svg"), "<svg id=\"2\"/>");
}

TEST_F(IconFiles, TheFolderIsMadeOrTheCallFails) {
  auto nested = dir_ / "x" / "y";
  // An empty list still creates the folder, including its missing parent.
  auto r = save_icons(IconSaveRequest{{}, nested.string(), IconFormat::Svg, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->items.empty());
  EXPECT_TRUE(stdfs::is_directory(nested));
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // call. A regular file in the middle of the path makes creating "sub" impossible.
  std::ofstream(dir_ / "file") << "x";
  auto blocked = save_icons(IconSaveRequest{{item(1, "a", "<svg/>")}, (dir_ / "file" / "sub").string(), IconFormat::Svg, {}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("创建目录失败: ", 0), 0u) << blocked.error();
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(IconFiles, ContentClipboardAndFolderPick) {
  // PNG is asked for, yet the answer carries the SVG text with its MIME type and a null
  // png_base64.
  auto content = get_icon_content(IconContentRequest{12345, IconFormat::Png, 64});
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(json::to_ordered(*content).dump(),
            json::OrderedJson({{"id", 12345},
                               {"name", "icon_12345"},
                               {"svg_content", fakes::fake_icon_svg(12345)},
                               {"png_base64", nullptr},
                               {"mime_type", "image/svg+xml"}})
                .dump());
  // For id 42 the fake supplies no drawing, which is reported as an error and not as empty
  // content.
  EXPECT_EQ(get_icon_content(IconContentRequest{42, IconFormat::Svg, {}}).error(), "获取图标内容失败: 图标 42 没有 SVG 内容");

  std::string clipboard;
  auto put = [&](const std::string& t) -> std::expected<void, std::string> {
    clipboard = t;
    return {};
  };
  ASSERT_TRUE(copy_icon_to_clipboard(item(1, "x", fakes::kSquareSvg), put));
  EXPECT_EQ(clipboard, clean_svg(fakes::kSquareSvg));
  // Stands for a clipboard that cannot be reached; its reason must appear after the command's
  // prefix.
  auto refused = [](const std::string&) -> std::expected<void, std::string> { return std::unexpected(std::string("no display")); };
  EXPECT_EQ(copy_icon_to_clipboard(item(1, "x", "<svg/>"), refused).error(), "复制到剪贴板失败: no display");
  EXPECT_EQ(copy_icon_to_clipboard(item(13, "x", std::nullopt), put).error(),
            "获取图标内容失败: 获取图标详情失败: 500 Internal Server Error");

  // Needed because the setup leaves the folder absent, and only an existing folder is handed to
  // the dialog as its start.
  stdfs::create_directories(dir_);
  std::vector<std::optional<std::string>> starts;
  auto answer = [&](std::expected<std::optional<std::string>, std::string> a) {
    return [&starts, a](const std::optional<std::string>& start) {
      starts.push_back(start);
      return a;
    };
  };
  EXPECT_EQ(*select_icon_save_directory(dir_.string(), answer(std::optional<std::string>("/chosen"))),
            std::optional<std::string>("/chosen"));
  EXPECT_EQ(*select_icon_save_directory((dir_ / "missing").string(), answer(std::nullopt)), std::nullopt);
  // The dialog's own reason, "gone", is dropped and replaced by the fixed cancellation text.
  auto dropped = select_icon_save_directory(std::nullopt, answer(std::unexpected(std::string("gone"))));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "对话框选择被取消");
  // The existing folder was passed on; the missing one and the absent one both reached the dialog
  // as no start folder.
  EXPECT_EQ(starts, (std::vector<std::optional<std::string>>{dir_.string(), std::nullopt, std::nullopt}));
}

TEST_F(IconFiles, SearchCommandWrapsFailuresAndCacheCommandsCount) {
  IconCache cache;
  IconSearchRequest blank;
  blank.query = " ";
  // A query of blanks is refused before any request is sent, as the count of 1 further down
  // confirms.
  EXPECT_EQ(search_icons(blank, cache).error(), "搜索失败: 搜索关键词不能为空");
  IconSearchRequest cat;
  cat.query = "cat";
  ASSERT_TRUE(search_icons(cat, cache));
  // The same search again must come from the cache, so the server still sees one request.
  ASSERT_TRUE(search_icons(cat, cache));
  EXPECT_EQ(fake_->requests().size(), 1u);
  auto stats = json::to_ordered(get_icon_cache_stats(cache));
  EXPECT_EQ(stats.dump(),
            R"({"total_entries":1,"valid_entries":1,"expired_entries":0,"cache_expiry_minutes":30,"memory_usage_bytes":null})");
  // With false, the entry goes even though it has not expired, and the next search has to ask the
  // server again.
  EXPECT_EQ(json::to_ordered(clear_icon_cache(ClearCacheRequest{false}, cache)).dump(), R"({"cleared_count":1,"remaining_count":0})");
  ASSERT_TRUE(search_icons(cat, cache));
  EXPECT_EQ(fake_->requests().size(), 2u);
}

}  // namespace
}  // namespace tv::mcp::icon
