/*
 * Checks how the icon picker is started as a separate program and how its output becomes a tool
 * answer. Arguments become a command line, the program's standard output is parsed as JSON and
 * rendered as text, and the tool handler wraps that text or adds its own prefix to an error. The
 * last test runs the whole path against a fake program found on PATH, whose behaviour is steered
 * through environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "mcp/tools/icon/icon.hpp"

namespace tv::mcp {
namespace {

namespace stdfs = std::filesystem;

// Readable in failure messages.
std::string show(const std::expected<std::string, std::string>& r) { return r ? "ok: " + *r : "error: " + r.error(); }


// The four values are query, style, save path and project root. An empty string counts as absent,
// so neither the option nor its value appears.
TEST(IconPicker, CommandLineHasOnlyGivenNonEmptyPairsInOrder) {
  EXPECT_EQ(icon_search_args({}), std::vector<std::string>{"--icon-search"});
  EXPECT_EQ(icon_search_args({std::string(""), std::nullopt, std::nullopt, std::nullopt}),
            std::vector<std::string>{"--icon-search"});
  EXPECT_EQ(icon_search_args({std::string("home icon"), std::string("line"), std::string("assets/i"), std::string("/p q")}),
            (std::vector<std::string>{"--icon-search", "--query", "home icon", "--style", "line", "--save-path",
                                      "assets/i", "--project-root", "/p q"}));
  EXPECT_EQ(icon_search_args({std::nullopt, std::nullopt, std::string("s"), std::nullopt}),
            (std::vector<std::string>{"--icon-search", "--save-path", "s"}));
}

// Blank output means cancelled, and the cancelled flag wins even with a count of 2. A count of 0
// means nothing chosen, even if names are listed. Unknown members are ignored, but a missing one
// is an error. Error columns count from 1: the missing member is noticed at the closing brace,
// column 57, and the bad number at its last digit, column 17.
TEST(IconPicker, AnswerTexts) {
  struct Case {
    std::string out;
    std::expected<std::string, std::string> text;
  } cases[] = {
      {"", std::string("用户取消了图标选择操作")},
      {" \n", std::string("用户取消了图标选择操作")},
      {R"({"saved_count":2,"save_path":"p","saved_names":["a"],"cancelled":true})", std::string("用户取消了图标选择操作")},
      {R"({"saved_count":0,"save_path":"p","saved_names":["a","b"],"cancelled":false})", std::string("用户未选择任何图标")},
      {R"( {"saved_count":2,"save_path":"assets/icons","saved_names":["a","b"],"cancelled":false,"x":1})" "\n",
       std::string("✅ 已成功保存 2 个图标到 assets/icons\n\n保存的图标：\n• a\n• b")},
      {R"({"saved_count":2,"save_path":"p","saved_names":["a","b"]})",
       std::unexpected(std::string("解析图标保存响应失败: missing field `cancelled` at line 1 column 57"))},
      {R"({"saved_count":-1,"save_path":"p","saved_names":[],"cancelled":false})",
       std::unexpected(std::string("解析图标保存响应失败: invalid value: integer `-1`, expected u32 at line 1 column 17"))},
  };
  // Comparing the shown strings makes a mismatch print readable text, and keeps a success apart
  // from an error with the same wording.
  for (const auto& c : cases) EXPECT_EQ(show(icon_answer_text(c.out)), show(c.text)) << c.out;
}

TEST(IconPicker, RunsTheProgramFoundOnPath) {
  // This must be a writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/tv-tu-XXXXXX";
  stdfs::path root = ::mkdtemp(tmpl);
  stdfs::create_directories(root / "bin");
  stdfs::create_directories(root / "keep");
  stdfs::create_symlink(stdfs::path(std::getenv("TV_SOURCE_DIR")) / "tests/fakes/pendra/pendra", root / "bin/pendra");
  ::setenv("PATH", (root.string() + "/bin:/usr/bin:/bin").c_str(), 1);
  ::setenv("FAKE_PENDRA_DIR", (root / "keep").c_str(), 1);

  ::setenv("FAKE_PENDRA_ANSWER", R"({"saved_count":1,"save_path":"i","saved_names":["x.svg"],"cancelled":false})", 1);
  // The empty project root is passed on purpose: the recorded arguments below must not contain it.
  EXPECT_EQ(run_icon_picker({std::string("家"), std::nullopt, std::nullopt, std::string("")}).value_or(""),
            "✅ 已成功保存 1 个图标到 i\n\n保存的图标：\n• x.svg");
  std::string args;
  // The fake leaves its arguments in a file whose name starts with "args-", one argument per line.
  for (auto& e : stdfs::directory_iterator(root / "keep"))
    if (e.path().filename().string().starts_with("args-")) {
      std::stringstream ss;
      ss << std::ifstream(e.path()).rdbuf();
      args = ss.str();
    }
  EXPECT_EQ(args, "--icon-search\n--query\n家\n");

  ::setenv("FAKE_PENDRA_MODE", "fail", 1);
  ::setenv("FAKE_PENDRA_STDERR", "no window", 1);
  // When the program fails, what it wrote to standard error becomes the reason.
  EXPECT_EQ(run_icon_picker({}), std::unexpected(std::string("图标选择进程失败: no window")));
  auto failed = handle_tu(TuRequest{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ToolError::Kind::Failed);
  // The handler puts its own prefix before the runner's, so both appear.
  EXPECT_EQ(failed.error().text, "图标选择失败: 图标选择进程失败: no window");

  ::unsetenv("FAKE_PENDRA_MODE");
  ::setenv("FAKE_PENDRA_ANSWER", "", 1);
  // The failure mode had to be unset first, since environment values last across calls. Empty
  // output now counts as a cancellation, which is a normal answer and not a tool error.
  auto cancelled = handle_tu(TuRequest{});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->content, std::vector<Content>{Content::text_item("用户取消了图标选择操作")});
  EXPECT_EQ(cancelled->is_error, std::optional<bool>(false));
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace tv::mcp
