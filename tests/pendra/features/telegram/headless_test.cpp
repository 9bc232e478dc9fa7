/*
 * Plays whole exchanges: the request handler runs on its own thread while the test acts as the
 * user through the fake bot. A test starts the handler, waits until its messages have been sent,
 * pushes presses and texts, and then waits for the handler to return. The answer is read from the
 * lines the handler wrote through its output callback, which the fixture collects under a mutex.
 * Most tests also wait for an open poll before pushing, so that the updates reach a handler that
 * is already listening.
 */
#include "pendra/features/telegram/headless.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pendra/features/telegram/format.hpp"
#include "support.hpp"
#include "utils/fs/fs.hpp"

namespace tv::telegram {
namespace {

class HeadlessTest : public testing::BridgeTest {
 protected:
  // Keeps the default dependencies except for the output, the pauses and the clock. The callback
  // runs on the handler's thread, hence the lock, and the fixed clock lets a test compare the
  // whole JSON line with its timestamp.
  HeadlessDeps deps() {
    HeadlessDeps d = default_headless_deps([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      return true;
    });
    d.pauses = quick();
    d.now = [] { return time::parse_rfc3339("2026-01-02T03:04:05Z").value(); };
    return d;
  }
  static mcp::PopupRequest request(std::string id, std::optional<std::vector<std::string>> options = std::nullopt) {
    mcp::PopupRequest r;
    r.id = std::move(id);
    r.message = "## Review\nShip **v2**?";
    r.predefined_options = std::move(options);
    r.is_markdown = true;
    return r;
  }
  // Request and settings are moved into the task, because the callers pass temporaries that are
  // gone before the handler has finished with them.
  std::future<std::expected<void, std::string>> start(mcp::PopupRequest r, config::AppConfig s) {
    return std::async(std::launch::async, [this, r = std::move(r), s = std::move(s)] {
      return handle_telegram_request(r, s, deps());
    });
  }
  // Waits with a limit before get(), which would otherwise block for as long as the handler hangs.
  // It returns void because the ASSERT macros need that.
  static void finished(std::future<std::expected<void, std::string>>& f) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    auto done = f.get();
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The instant that deps() gives as now; the "Z" is written out as "+00:00".
constexpr const char* kStamp = "2026-01-02T03:04:05+00:00";

TEST_F(HeadlessTest, TogglesTextsThenSendPrintsTheAnswerOnce) {
  auto run = start(request("req-1", std::vector<std::string>{"A", "B", "C"}), settings());
  ASSERT_TRUE(wait_sent(2));
  auto sent = fake.sent();
  EXPECT_EQ(sent[0]["shown"], "Review\nShip v2?");
  EXPECT_EQ(sent[1]["text"], kOperationText);
  EXPECT_EQ(sent[1]["reply_markup"], build_action_keyboard(true));
  ASSERT_TRUE(wait_polling());
  // A is switched on, B is switched on, and the second press on A switches it off again, which
  // leaves only B.
  fake.push_press("toggle:A");
  fake.push_press("toggle:B");
  fake.push_press("toggle:A");
  fake.push_text("first");
  // A later text replaces the earlier one instead of being added to it, so the answer holds
  // "second".
  fake.push_text("second");
  fake.push_text("↗️发送");
  fake.push_text("after the answer");
  finished(run);

  // The doubled braces are fmt's escape for single ones. Comparing the whole vector also proves
  // that exactly one line was written.
  EXPECT_EQ(lines(), std::vector<std::string>{fmt::format(
                         R"({{"images":[],"metadata":{{"request_id":"req-1","source":"telegram","timestamp":"{}"}},)"
                         R"("selected_options":["B"],"user_input":"second"}})" "\n", kStamp)});
  sent = fake.sent();
  // The first message now shows the keyboard after the three edits, with the mark on B alone.
  EXPECT_EQ(sent[0]["reply_markup"], build_option_keyboard({"A", "B", "C"}, {"B"}));
  EXPECT_EQ(sent.back()["text"], "✅ 发送成功！\n\n📝 选中的选项：\n• B\n\n📝 补充说明：\nsecond");
  EXPECT_EQ(fake.calls("answerCallbackQuery").size(), 3u);
  EXPECT_EQ(fake.conflicts(), 0);
}

TEST_F(HeadlessTest, ContinueAnswersWithTheConfiguredPrompt) {
  auto s = settings();
  s.reply_config.continue_prompt = "继续吧";
  auto run = start(request("req-2"), s);
  ASSERT_TRUE(wait_sent(2));
  EXPECT_TRUE(fake.sent()[0]["reply_markup"].is_null());
  ASSERT_TRUE(wait_polling());
  fake.push_press("toggle:A");  // no options: never answered
  // Continuing discards this text: the answer below carries the configured prompt as user_input,
  // and a source of its own.
  fake.push_text("some text");
  fake.push_text("⏩继续");
  finished(run);
  EXPECT_EQ(lines(), std::vector<std::string>{fmt::format(
                         R"({{"images":[],"metadata":{{"request_id":"req-2","source":"telegram_continue","timestamp":"{}"}},)"
                         R"("selected_options":[],"user_input":"继续吧"}})" "\n", kStamp)});
  EXPECT_EQ(fake.sent().back()["text"], "✅ 发送成功！\n\n📝 选中的选项：\n• ⏩ 继续吧");
  EXPECT_TRUE(fake.calls("answerCallbackQuery").empty());
}

TEST_F(HeadlessTest, UpdatesFromBeforeTheRequestAndOldKeyboardsChangeNothing) {
  // An earlier exchange's keyboard, and fifteen waiting updates with a continue among them.
  auto old = TelegramCore::create(fakes::kFakeBotToken, std::to_string(fakes::kFakeChatId), fake.api_base());
  auto old_id = old->send_options_message("old", {"A", "B"}, false);
  // The continue at index 3 would end the new request at once if the waiting updates were not
  // dropped first.
  for (int i = 0; i < 14; ++i) fake.push_text(i == 3 ? "⏩继续" : "old " + std::to_string(i));
  fake.push_press("toggle:A", **old_id);

  auto run = start(request("req-3", std::vector<std::string>{"A", "B"}), settings());
  // The old message is the first in the fake's list, so the request's two messages bring the count
  // to three.
  ASSERT_TRUE(wait_sent(3));
  ASSERT_TRUE(wait_polling());
  fake.push_press("toggle:B", **old_id);  // pressed now, but on the old message
  // The label comes with a photo here and not as the text of a message, so it must not end the
  // exchange.
  fake.push_photo("⏩继续");
  fake.push_text("↗️发送", -99);  // another chat
  fake.push_text("↗️发送");
  finished(run);
  ASSERT_EQ(lines().size(), 1u);
  // The send ends the exchange with nothing chosen. A null input shows that none of the old texts
  // was taken over.
  EXPECT_NE(lines()[0].find(R"("selected_options":[],"user_input":null)"), std::string::npos) << lines()[0];
  EXPECT_EQ(fake.calls("answerCallbackQuery").size(), 1u);  // the fresh press, answered
  EXPECT_EQ(fake.sent()[0]["reply_markup"], build_option_keyboard({"A", "B"}, {}));
}

TEST_F(HeadlessTest, TwoRequestsForOneBotAreAnsweredInTurnWithoutConflicts) {
  auto first = start(request("one"), settings());
  // Two sent messages prove that the first request has the bot before the second one starts, which
  // fixes the order of the answers.
  ASSERT_TRUE(wait_sent(2));
  auto second = start(request("two"), settings());
  ASSERT_TRUE(wait_polling());
  // Something that must not happen cannot be waited for, so the second request gets time in which
  // it could wrongly send.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fake.sent().size(), 2u);  // the second waits for the bot
  fake.push_text("for one");
  fake.push_text("↗️发送");
  finished(first);
  ASSERT_TRUE(wait_sent(5));  // confirmation, then the second request's two messages
  ASSERT_TRUE(wait_polling());
  fake.push_text("for two");
  fake.push_text("↗️发送");
  finished(second);
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find(R"("request_id":"one")"), std::string::npos);
  EXPECT_NE(got[0].find(R"("user_input":"for one")"), std::string::npos);
  EXPECT_NE(got[1].find(R"("request_id":"two")"), std::string::npos);
  EXPECT_NE(got[1].find(R"("user_input":"for two")"), std::string::npos);
  // Two polls open at once for one bot would end one of them with 409, so zero conflicts shows
  // that the requests took turns.
  EXPECT_EQ(fake.conflicts(), 0);
}

TEST_F(HeadlessTest, FailedPollsAreRetriedUntilTheAnswerComes) {
  fake.fail_next("getUpdates", 502, "Bad Gateway", 4);  // the drop and three polls
  auto run = start(request("req-5"), settings());
  // The messages still go out although the call that drops old updates failed, so that failure
  // does not end the request.
  ASSERT_TRUE(wait_sent(2));
  fake.push_text("↗️发送");
  finished(run);
  EXPECT_EQ(lines().size(), 1u);
  // Four refused calls and at least one that delivered the text make five.
  EXPECT_GE(fake.calls("getUpdates").size(), 5u);
}

TEST_F(HeadlessTest, MarkdownTelegramCannotReadIsResentPlain) {
  fake.fail_next("sendMessage", 400, "Bad Request: can't parse entities: Can't find end of Bold entity at byte offset 3");
  auto run = start(request("req-6"), settings());
  ASSERT_TRUE(wait_sent(2));
  // sent() holds only accepted messages, so the refused attempt is missing and the plain resend
  // comes first, with its Markdown signs visible.
  EXPECT_EQ(fake.sent()[0]["text"], "## Review\nShip **v2**?");
  fake.push_text("↗️发送");
  finished(run);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(HeadlessTest, OffOrIncompleteSettingsAndFailuresWriteNothing) {
  auto off = settings();
  off.telegram_config.enabled = false;
  auto blank = settings();
  blank.telegram_config.chat_id = " \t";
  // A bridge that is switched off counts as success with nothing to do, and so does a chat id made
  // of blanks only.
  for (const auto& s : {off, blank}) EXPECT_TRUE(handle_telegram_request(request("x"), s, deps()));

  auto bad_chat = settings();
  bad_chat.telegram_config.chat_id = "@name";
  // A chat id that is set but unusable is an error, unlike a blank one.
  EXPECT_EQ(handle_telegram_request(request("x"), bad_chat, deps()).error(), kUsernameChatId);

  fake.fail_next("sendMessage", 400, "Bad Request: chat not found");
  EXPECT_EQ(handle_telegram_request(request("x"), settings(), deps()).error(),
            "发送选项消息失败: Telegram API 错误 400: Bad Request: chat not found");
  EXPECT_TRUE(lines().empty());
  // The one call is the refused options message: the earlier cases sent nothing, and after the
  // refusal the action message is not tried.
  EXPECT_TRUE(fake.calls("sendMessage").size() == 1u);

  EXPECT_FALSE(handle_telegram_mcp_request((dir_ / "missing.json").string(), settings(), deps()));
  ASSERT_TRUE(fs::write_atomic(dir_ / "bad.json", R"({"id":"x","message":"m"})"));
  // Column 24 is the closing brace, the point where the parser knows that the field will not come.
  EXPECT_EQ(handle_telegram_mcp_request((dir_ / "bad.json").string(), settings(), deps()).error(),
            "missing field `is_markdown` at line 1 column 24");
  EXPECT_TRUE(lines().empty());
}

TEST_F(HeadlessTest, AnswersFromARequestFile) {
  // The file is written by the code's own writer, so this also checks that the writer and the
  // reader agree on the format.
  ASSERT_TRUE(fs::write_atomic(dir_ / "req.json", mcp::request_file_text(request("file-1", std::vector<std::string>{"Yes"}))));
  auto run = std::async(std::launch::async, [&] { return handle_telegram_mcp_request((dir_ / "req.json").string(), settings(), deps()); });
  ASSERT_TRUE(wait_sent(2));
  ASSERT_TRUE(wait_polling());
  fake.push_press("toggle:Yes");
  fake.push_text("↗️发送");
  finished(run);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find(R"("request_id":"file-1","source":"telegram")"), std::string::npos);
  EXPECT_NE(lines()[0].find(R"("selected_options":["Yes"],"user_input":null)"), std::string::npos);
}

}  // namespace
}  // namespace tv::telegram
