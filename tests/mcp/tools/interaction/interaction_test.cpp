/*
 * Tests the round trip to the popup program: a request is written to a temporary file, the program
 * is located and started with that file's path, its output or failure becomes the result, and the
 * file is removed in every case. The fixture redirects the temporary folder, home and PATH to a
 * new directory, so a fake program can stand in and leftovers are easy to see. The fake keeps a
 * copy of what it received, which the tests read after the request file itself is gone. A separate
 * test covers the one-line text for UI signals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "mcp/tools/interaction/interaction.hpp"
#include "utils/fs/fs.hpp"

namespace tv::mcp {
namespace {

namespace stdfs = std::filesystem;

// Readable in failure messages.
std::string show(const std::expected<std::string, std::string>& r) { return r ? "ok: " + *r : "error: " + r.error(); }


std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Own TMPDIR, and a PATH whose only `pendra` is the fake (plus the system folders for sh).
class PopupRoundTrip : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so each test sets its folders anew and
  // clears the fake's controls that an earlier test may have left. TV_SOURCE_DIR must be set, as
  // the fake is found relative to it.
  void SetUp() override {
    char tmpl[] = "/tmp/tv-narv-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    keep_ = root_ / "keep";
    for (auto& d : {tmp_, bin_, keep_}) stdfs::create_directories(d);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_PENDRA_DIR", keep_.c_str(), 1);
    for (auto* v : {"FAKE_PENDRA_MODE", "FAKE_PENDRA_ANSWER", "FAKE_PENDRA_STDERR", "FAKE_PENDRA_VERSION_STATUS"}) ::unsetenv(v);
    fake_ = stdfs::path(std::getenv("TV_SOURCE_DIR")) / "tests/fakes/pendra/pendra";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Kept apart from the setup so that a test can also run with no program on PATH.
  void install_fake() { stdfs::create_symlink(fake_, bin_ / "pendra"); }
  // Returns the files the fake kept whose path ends in the suffix, in no particular order. An
  // empty suffix matches all of them.
  std::vector<stdfs::path> kept(std::string_view suffix) {
    std::vector<stdfs::path> out;
    for (auto& e : stdfs::directory_iterator(keep_))
      if (e.path().string().ends_with(suffix)) out.push_back(e.path());
    return out;
  }
  bool temp_is_empty() { return stdfs::is_empty(tmp_); }

  stdfs::path root_, tmp_, bin_, keep_, fake_;
};

// The fixed default id makes the request file's name predictable, which the tests on names and
// collisions rely on.
PopupRequest sample_request(std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") {
  PopupRequest r;
  r.id = std::move(id);
  r.message = "要继续吗？";
  r.predefined_options = std::vector<std::string>{"A", "B"};
  return r;
}

TEST_F(PopupRoundTrip, RequestFileIsCreatedPrivateAndFreshAndDeletedByItsOwner) {
  auto req = sample_request();
  stdfs::path path;
  {
    // The returned object owns the file and deletes it when this block ends, which the last check
    // of the test relies on.
    auto file = write_request_file(req);
    ASSERT_TRUE(file) << file.error();
    path = file->path();
    EXPECT_EQ(path, tmp_ / "mcp_request_0f8fad5b-d9cb-469f-a165-70867728950e.json");
    EXPECT_EQ(slurp(path), request_file_text(req));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits: 0600 lets the owner read and write and gives nobody
    // else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same name again is never reused.
    auto again = write_request_file(req);
    ASSERT_FALSE(again);
    // Creation is exclusive: while the first file exists, a second request with the same id fails
    // and does not overwrite it.
    EXPECT_EQ(again.error(), "File exists");
  }
  EXPECT_FALSE(stdfs::exists(path));
}

TEST_F(PopupRoundTrip, RequestFileNeverFollowsALinkPlantedAtItsName) {
  auto req = sample_request();
  auto victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  // The link sits at exactly the name the request would use. Opening it for writing would change
  // the file it points to, so creation has to fail instead.
  stdfs::create_symlink(victim, request_file_path(req.id));
  EXPECT_FALSE(write_request_file(req));
  EXPECT_EQ(slurp(victim), "keep");
}

TEST_F(PopupRoundTrip, LocatesBesideTheExecutableThenThroughPath) {
  auto exe_dir = root_ / "exe";
  stdfs::create_directories(exe_dir);
  // Nothing anywhere.
  auto none = locate_desktop_program_in(exe_dir);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNotFoundMessage);
  // On PATH, answering --version with 1: not found either.
  install_fake();
  ::setenv("FAKE_PENDRA_VERSION_STATUS", "1", 1);
  // A program that is present but answers the version probe with a non-zero status counts as
  // missing.
  EXPECT_EQ(locate_desktop_program_in(exe_dir), std::unexpected(std::string(kNotFoundMessage)));
  ::setenv("FAKE_PENDRA_VERSION_STATUS", "0", 1);
  // A program found through PATH is returned as its bare name, whereas one beside the executable
  // comes back as a full path.
  EXPECT_EQ(locate_desktop_program_in(exe_dir).value_or(""), "pendra");
  // Beside the executable wins, with no probe made.
  stdfs::copy_file(fake_, exe_dir / "pendra");
  ::setenv("FAKE_PENDRA_VERSION_STATUS", "1", 1);
  EXPECT_EQ(locate_desktop_program_in(exe_dir).value_or(""), (exe_dir / "pendra").string());
  EXPECT_EQ(std::string(kNotFoundMessage),
            "找不到pendra UI 命令。请确保：\n1. 已编译项目：make run\n2. 或已全局安装：./install.sh\n3. 或pendra命令在同目录下");
}

// Standard output is trimmed, and blank output means cancelled. Invalid bytes each become U+FFFD
// instead of failing the call. Once the program fails, its output is ignored even if it is valid
// JSON, and standard error is used untrimmed, including its newline. Death by a signal is a
// failure with an empty reason.
TEST_F(PopupRoundTrip, AnswerAndFailureTexts) {
  install_fake();
  struct Case {
    const char* mode;
    const char* answer;
    const char* err;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"answer", "  {\"a\":1}  ", "", std::string("{\"a\":1}")},
      {"empty", "", "", std::string("用户取消了操作")},
      {"answer", " \t ", "", std::string("用户取消了操作")},
      {"garbage", "", "", std::string("\xEF\xBF\xBD\xEF\xBF\xBD not json {")},
      {"fail", "{\"ok\":true}", "坏了\n", std::unexpected(std::string("UI进程失败: 坏了\n"))},
      {"fail", "{\"ok\":true}", "", std::unexpected(std::string("UI进程失败: "))},
      {"signal", "", "", std::unexpected(std::string("UI进程失败: "))},
  };
  int n = 0;
  for (const auto& c : cases) {
    ::setenv("FAKE_PENDRA_MODE", c.mode, 1);
    ::setenv("FAKE_PENDRA_ANSWER", c.answer, 1);
    ::setenv("FAKE_PENDRA_STDERR", c.err, 1);
    // A running two-digit number gives every case its own id and keeps the id at 36 characters.
    auto req = sample_request(fmt::format("0f8fad5b-d9cb-469f-a165-7086772895{:02}", n++));
    EXPECT_EQ(show(run_popup_round_trip(req)), show(c.result)) << c.mode << " " << c.answer;
    // The request file must be gone after failures and signals too, not just after an answer.
    EXPECT_TRUE(temp_is_empty()) << c.mode;
  }
}

TEST_F(PopupRoundTrip, ProgramReceivesThePrivateRequestFileByPath) {
  install_fake();
  ::setenv("FAKE_PENDRA_ANSWER", "ok", 1);
  auto req = sample_request();
  ASSERT_EQ(run_popup_round_trip(req).value_or(""), "ok");
  auto copies = kept(".json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), request_file_text(req));
  // Removes the five characters of ".json"; the fake stores its notes beside the copy under the
  // same stem.
  auto stem = copies[0].string().substr(0, copies[0].string().size() - 5);
  // This is the mode the program saw while it ran, so the file was private at the moment it was
  // handed over.
  EXPECT_EQ(slurp(stem + ".mode"), "600\n");
  // The empty suffix lists everything, because the arguments file is recognised by how its name
  // starts, not by how it ends.
  auto args = kept("");
  std::string argv;
  for (auto& p : args)
    if (p.filename().string().starts_with("args-")) argv = slurp(p);
  EXPECT_EQ(argv, "--mcp-request\n" + request_file_path(req.id).string() + "\n");
}

TEST_F(PopupRoundTrip, FileIsRemovedWhenTheProgramCannotBeFound) {
  // The fake is not installed here, so the search fails and no request file may stay behind.
  auto r = run_popup_round_trip(sample_request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotFoundMessage);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PopupRoundTrip, NarvCallsUseFreshIdsMatchingTheirFileNames) {
  install_fake();
  ::setenv("FAKE_PENDRA_ANSWER", R"({"selected_options":["A"],"images":[],"metadata":{},"user_input":null})", 1);
  auto args = json::read_value<NarvRequest>(json::Json{{"message", "m"}, {"predefined_options", json::Json::array()}});
  ASSERT_TRUE(args) << args.error();
  // The same arguments are used twice, so any difference between the two request files must come
  // from the handler.
  for (int i = 0; i < 2; ++i) {
    auto result = handle_narv(*args);
    ASSERT_TRUE(result) << result.error().text;
    // Null input and an empty image list add nothing, which leaves just the line with the options.
    EXPECT_EQ(result->content, std::vector<Content>{Content::text_item("选择的选项: A")});
  }
  auto copies = kept(".json");
  ASSERT_EQ(copies.size(), 2u);
  std::set<std::string> ids;
  for (auto& c : copies) {
    auto req = json::read_text<PopupRequest>(slurp(c));
    ASSERT_TRUE(req) << req.error();
    // 36 characters is the length of a UUID in text form: 32 hex digits and four hyphens.
    EXPECT_EQ(req->id.size(), 36u);
    EXPECT_FALSE(req->predefined_options);  // an empty list is written as null
    EXPECT_TRUE(req->is_markdown);
    auto stem = c.string().substr(0, c.string().size() - 5);
    EXPECT_EQ(slurp(stem + ".name"), "mcp_request_" + req->id + ".json\n");
    ids.insert(req->id);
  }
  // The set drops duplicates, so a size of 2 proves that the two calls used different ids.
  EXPECT_EQ(ids.size(), 2u);

  ::setenv("FAKE_PENDRA_MODE", "fail", 1);
  ::setenv("FAKE_PENDRA_STDERR", "x", 1);
  auto failed = handle_narv(*args);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ToolError::Kind::Failed);
  // The round trip's error text passes through with no further prefix.
  EXPECT_EQ(failed.error().text, "UI进程失败: x");
}

TEST(UiuxSignalLine, ShowsEachValueInItsDebugForm) {
  // With no value at all there is no line, rather than a line of three None entries.
  EXPECT_FALSE(uiux_signal_line(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(uiux_signal_line(std::string("beautify"), std::nullopt, std::string("say \"hi\"\\\n\x01")).value_or(""),
            "UI/UX 上下文信号: intent=Some(\"beautify\"), policy=None, reason=Some(\"say \\\"hi\\\"\\\\\\n\\u{1}\")");
  EXPECT_EQ(uiux_signal_line(std::nullopt, std::string("中文"), std::nullopt).value_or(""),
            "UI/UX 上下文信号: intent=None, policy=Some(\"中文\"), reason=None");
}

}  // namespace
}  // namespace tv::mcp
