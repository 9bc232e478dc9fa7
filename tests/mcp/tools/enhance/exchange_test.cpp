/*
 * Runs prompt enhancements against a fake Ostrel server and checks both the answer handed back and
 * the request that reached the server. The fixture gives a test a fresh HOME, since the history
 * files and the project index are looked up beneath it. Tests seed those files through the
 * library's own writers, run the enhancement, then read the fake's last request to see what was
 * sent. The closing tests leave the server out and work on the chat history file alone: its name,
 * its limits, recovery from broken content and concurrent writers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "mcp/tools/enhance/core/enhancer.hpp"
#include "mcp/tools/enhance/history/history.hpp"
#include "utils/fs/fs.hpp"

namespace tv::mcp::enhance {
namespace {

namespace stdfs = std::filesystem;

// Each test gets a home of its own, so history and projects.json start empty.
class EnhanceHome : public ::testing::Test {
 protected:
  // HOME has to change before a test resolves a path, because the history and project file
  // locations are derived from it. mkdtemp replaces the X characters in place, so it needs the
  // writable buffer of a std::string, and the name is copied to home_ only once it is final.
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "enhance-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    stdfs::remove_all(home_, ec);
  }
  stdfs::path home_;
};

// Appends two slashes to the fake's address, so tests using this helper also check that trailing
// slashes are dropped: the fake must still see the path "/chat-stream". The check is an EXPECT
// because ASSERT macros can only be used in functions returning void.
PromptEnhancer enhancer_for(const fakes::FakeOstrel& fake, std::string token = "tok-1") {
  tools::ostrel::OstrelConfig config;
  config.base_url = fake.base_url() + "//";
  config.token = std::move(token);
  auto e = enhancer_from_config(config, std::chrono::seconds(10));
  EXPECT_TRUE(e) << e.error();
  return *e;
}

TEST(EnhanceSettings, MissingAddressIsNamedBeforeMissingToken) {
  tools::ostrel::OstrelConfig none;
  // With both settings empty the address is the one reported, so the order of the two checks is
  // part of the contract.
  EXPECT_EQ(enhancer_from_config(none).error(), "未配置 Ostrel base_url");
  tools::ostrel::OstrelConfig no_token;
  no_token.base_url = "h";
  EXPECT_EQ(enhancer_from_config(no_token).error(), "未配置 Ostrel token");
  tools::ostrel::OstrelConfig ok;
  ok.base_url = " h.test/ ";
  ok.token = " t ";
  auto e = enhancer_from_config(ok);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->base_url, "https://h.test");
  EXPECT_EQ(e->token, " t ");  // kept as stored
}

TEST_F(EnhanceHome, StreamedAnswerAgainstTheFake) {
  fakes::FakeOstrel fake;
  auto enhancer = enhancer_for(fake);
  std::vector<EnhanceStreamEvent> events;
  auto answer = run_enhancement(enhancer, {.prompt = "make it better"},
                                [&](const EnhanceStreamEvent& e) { events.push_back(e); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->success) << answer->error.value_or("");
  EXPECT_EQ(answer->enhanced_prompt, "更清晰的提示词");  // the character cut between chunks survives
  EXPECT_EQ(answer->original_prompt, "make it better");
  EXPECT_EQ(answer->blob_count, 0u);
  EXPECT_EQ(answer->history_count, 0u);
  // Three pieces, the one cut between two network blocks whole, then the completion.
  ASSERT_EQ(events.size(), 4u);
  // Event 1 is the middle piece, the text between the tags. The completion event instead
  // accumulates the raw reply, markers and tags included, while enhanced_prompt holds only the
  // extracted text.
  EXPECT_EQ(events[1].chunk, "更清晰的提示词");
  EXPECT_EQ(events[1].progress, 4);
  EXPECT_EQ(events[3].event_type, "complete");
  EXPECT_EQ(events[3].accumulated_text,
            "### BEGIN RESPONSE ###\n<augment-enhanced-prompt>更清晰的提示词</augment-enhanced-prompt>\n### END RESPONSE ###");

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/chat-stream");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-1");
  auto body = json::Json::parse(seen[0].body);
  // With no history and no project, the message is the template followed directly by the prompt.
  EXPECT_EQ(body["message"], std::string(instruction_template()) + "make it better");
  EXPECT_EQ(body["conversation_id"].get<std::string>().size(), 36u);
}

// Failure has two levels. If the server replied, the outer result holds an answer with success set
// to false and a message; if no connection was made, the outer result itself is the error. Callers
// have to check both.
TEST_F(EnhanceHome, FailedAnswers) {
  fakes::FakeOstrel fake;
  auto enhancer = enhancer_for(fake);

  auto no_tag = run_enhancement(enhancer, {.prompt = "[[no-tag]]"});
  ASSERT_TRUE(no_tag);
  EXPECT_FALSE(no_tag->success);
  EXPECT_EQ(no_tag->error, "未能从响应中提取增强结果");
  EXPECT_EQ(no_tag->enhanced_prompt, "");

  // The same enhancer is reused; only the fake's behaviour changes between the calls.
  fake.set_script({.unauthorized = true});
  auto denied = run_enhancement(enhancer, {.prompt = "p"});
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->success);
  EXPECT_EQ(denied->error, "HTTP 401 Unauthorized - invalid token");

  fake.stop();
  auto gone = run_enhancement(enhancer, {.prompt = "p"});
  EXPECT_FALSE(gone);  // no connection is an error, not an answer
}

TEST_F(EnhanceHome, BlobNamesAndHistoryOfTheProject) {
  fakes::FakeOstrel fake;
  const stdfs::path project = home_ / "proj";
  stdfs::create_directories(project);
  // Names are stored under the normalised project key, not the raw path, and that key comes back
  // later as blob_source_root.
  ASSERT_TRUE(tools::ostrel::update_blob_names(tools::ostrel::project_key(project.string()), {"b1", "b2"}));
  auto manager = chat_history_new(project.string());
  // One entry more than the five that are sent, so "in1" must drop out and "in2" becomes the first
  // in the request.
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(add_chat_entry(manager, "in" + std::to_string(i), "out" + std::to_string(i), "enhance"));
  // This is a separate store from the chat entries above. Its content goes into the message text
  // as a summary, not into chat_history, and the line break in the question turns into a space
  // there.
  ASSERT_TRUE(history::add_history_entry(history::history_handle(project.string()), "r1", "question\nline", "reply",
                                         std::nullopt));

  auto enhancer = enhancer_for(fake);
  auto answer = run_enhancement(enhancer, {.prompt = "p", .project_root_path = project.string()});
  ASSERT_TRUE(answer && answer->success);
  EXPECT_EQ(answer->blob_count, 2u);
  EXPECT_EQ(answer->history_count, 5u);
  EXPECT_EQ(answer->blob_source_root, tools::ostrel::project_key(project.string()));
  auto body = json::Json::parse(fake.requests().back().body);
  EXPECT_EQ(body["blobs"]["added_blobs"], json::Json({"b1", "b2"}));
  ASSERT_EQ(body["chat_history"].size(), 5u);
  EXPECT_EQ(body["chat_history"][0]["request_message"], "in2");  // the newest five, oldest first
  EXPECT_NE(body["message"].get<std::string>().find("[最近交互摘要]\n- Q: question line\n  A: reply\n\np"),
            std::string::npos);

  // History switched off: neither kind goes out.
  auto off = run_enhancement(enhancer, {.prompt = "p", .project_root_path = project.string(), .include_history = false});
  ASSERT_TRUE(off && off->success);
  EXPECT_EQ(off->history_count, 0u);
  body = json::Json::parse(fake.requests().back().body);
  EXPECT_EQ(body["message"], std::string(instruction_template()) + "p");
  // The switch covers history only; the two blob names are still sent.
  EXPECT_EQ(body["blobs"]["added_blobs"].size(), 2u);
}

TEST_F(EnhanceHome, BlobNamesFromEitherPlaceTheIndexFileFirst) {
  const stdfs::path project = home_ / "Proj";
  stdfs::create_directories(project);
  const std::string key = tools::ostrel::project_key(project.string());
  tools::ostrel::OstrelConfig config;
  config.base_url = "http://127.0.0.1:9";  // nothing is sent
  config.token = "t";
  PromptEnhancer enhancer = *enhancer_from_config(config);
  enhancer.project_root = project.string() + "/";  // trailing separators do not count
  const stdfs::path legacy = home_ / ".tervane" / "projects.json";
  stdfs::create_directories(legacy.parent_path());

  // One row describes both files before a lookup. An empty optional means the file does not exist,
  // and source_root is the key under which the names were found.
  struct Case {
    const char* what;
    std::optional<std::string> index_file;  // ~/.ostrel/data/projects.json
    std::optional<std::string> legacy_file;
    std::vector<std::string> names;
    std::optional<std::string> source_root;
  };
  // Same project in different letter case. The lookup must match it and return the spelling in the
  // file, not the one it searched with. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"neither file", std::nullopt, std::nullopt, {}, std::nullopt},
      {"only the older place", std::nullopt, json::Json{{key, {"old"}}}.dump(), {"old"}, key},
      {"the index file wins", json::Json{{key, {"new"}}}.dump(), json::Json{{key, {"old"}}}.dump(), {"new"}, key},
      {"an unreadable index file falls through", "{ not json", json::Json{{key, {"old"}}}.dump(), {"old"}, key},
      {"another project in the index file", json::Json{{"/other", {"x"}}}.dump(), json::Json{{key, {"old"}}}.dump(),
       {"old"}, key},
      {"letter case ignored: the file's own key", json::Json{{upper, {"up"}}}.dump(), std::nullopt, {"up"}, upper},
  };
  auto index_file = tools::ostrel::projects_file_path();
  ASSERT_TRUE(index_file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Removes what the previous row left, so that "no file" really means none. The error code
    // absorbs the case where there is nothing to remove.
    stdfs::remove(*index_file, ec);
    stdfs::remove(legacy, ec);
    if (c.index_file) ASSERT_TRUE(fs::write_atomic(*index_file, *c.index_file, 0600));
    if (c.legacy_file) ASSERT_TRUE(fs::write_atomic(legacy, *c.legacy_file, 0600));
    auto blobs = load_project_blob_names(enhancer);
    EXPECT_EQ(blobs.names, c.names);
    EXPECT_EQ(blobs.source_root, c.source_root);
  }
}

TEST_F(EnhanceHome, ChatHistoryFile) {
  // Outer blanks, letter case and the kind of separator must not matter: both spellings lead to
  // one file. That is why entries written through a can be read through b below.
  auto a = chat_history_new(" /Work/Proj ");
  auto b = chat_history_new("\\work\\proj");
  EXPECT_EQ(chat_history_file_path(a), chat_history_file_path(b));
  EXPECT_EQ(chat_history_file_path(a).filename().string(),
            history::narv_history_file_path(history::history_handle(" /Work/Proj ")).filename().string());

  // Summaries are limited to 500 bytes before "..." is added. Exactly 500 stays whole and 501 is
  // cut to 500. For 499 plus a three-byte character the cut moves back to 499, so no partial UTF-8
  // sequence is stored.
  std::string five_hundred(500, 'x');
  std::string cut = std::string(499, 'x') + "字";  // 502 bytes: the cut falls inside the character
  ASSERT_TRUE(add_chat_entry(a, "u", five_hundred, "mcp"));
  ASSERT_TRUE(add_chat_entry(a, "u", five_hundred + "y", "mcp"));
  ASSERT_TRUE(add_chat_entry(a, "u", cut, "mcp"));
  auto entries = recent_chat_entries(b, 20);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].ai_response_summary, five_hundred);
  EXPECT_EQ(entries[1].ai_response_summary, five_hundred + "...");
  EXPECT_EQ(entries[2].ai_response_summary, std::string(499, 'x') + "...");
  EXPECT_EQ(entries[2].source, "mcp");

  // 3 + 19 = 22 entries exceed the default limit of 20, so the two oldest go and the third summary
  // from above moves to the front. Asking for 100 cannot bring back more than is stored.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(add_chat_entry(a, "n" + std::to_string(i), "r", "enhance"));
  entries = recent_chat_entries(a, 100);
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.back().user_input, "n18");
  EXPECT_EQ(entries.front().ai_response_summary, std::string(499, 'x') + "...");

  struct stat st{};
  ASSERT_EQ(::stat(chat_history_file_path(a).c_str(), &st), 0);
  // Only the owner may read or write the history; the mask strips the file type bits from the
  // mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EnhanceHome, UnreadableHistoryIsSetAsideNotLost) {
  auto m = chat_history_new("/p");
  const auto path = chat_history_file_path(m);
  ASSERT_TRUE(fs::write_atomic(path, "{ broken", 0600));
  // Reading broken content gives an empty list and no error. The following add starts a new file
  // and keeps the old bytes under a name containing ".corrupt-".
  EXPECT_TRUE(recent_chat_entries(m, 5).empty());
  ASSERT_TRUE(add_chat_entry(m, "u", "r", "mcp"));
  EXPECT_EQ(recent_chat_entries(m, 5).size(), 1u);
  bool kept = false;
  for (const auto& e : stdfs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) kept = fs::read_file(e.path()) == "{ broken";
  EXPECT_TRUE(kept);
}

TEST_F(EnhanceHome, ConcurrentAddersFromThreadAndProcessLoseNothing) {
  // Both programs add entries; without the lock one read-modify-write overwrites the other.
  auto m = chat_history_new("/busy");
  // The limit is raised above the 50 expected entries, as trimming would otherwise look like lost
  // writes. It is set before the fork so that the child's copy has it too.
  m.limit = 100;
  // The fork comes before the thread is started: a child receives only the calling thread, and a
  // lock held by another one would stay locked in it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child cannot report through gtest to the parent, so it signals failure by its exit
    // status. _exit skips the exit handlers and stream buffers inherited from the parent.
    for (int i = 0; i < 25; ++i)
      if (!add_chat_entry(m, "child", "r", "enhance")) ::_exit(1);
    ::_exit(0);
  }
  std::thread t([&] {
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(add_chat_entry(m, "thread", "r", "enhance"));
  });
  t.join();
  int status = 0;
  // Both writers must have finished before the count: 25 from the child and 25 from the thread.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(load_chat_history(m).entries.size(), 50u);
}

}  // namespace
}  // namespace tv::mcp::enhance
