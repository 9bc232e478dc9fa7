/*
 * Runs TelegramCore against the fake Bot API that the fixture owns, and judges each step twice: by
 * the value the core returns and by what the fake recorded. A refusal is scripted with fail_next
 * before the call that is to meet it. The message id returned by a send ties later steps together,
 * since presses are matched against it and keyboard edits are addressed to it. Updates go the
 * other way: the test pushes them into the fake, the core fetches them by offset, and the
 * classifiers decide whether they count.
 */
#include "pendra/features/telegram/core.hpp"

#include <gtest/gtest.h>

#include "pendra/features/telegram/format.hpp"
#include "support.hpp"

namespace tv::telegram {
namespace {

class CoreTest : public testing::BridgeTest {
 protected:
  // Only the token varies, so a wrong one still reaches the fake and is refused there. The
  // streamed error() is evaluated only when the check fails, which matters because it has no
  // meaning on a successful result.
  TelegramCore core(const std::string& token = fakes::kFakeBotToken) {
    auto c = TelegramCore::create(token, std::to_string(fakes::kFakeChatId), fake.api_base());
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
};

// The address has two empty forms: nullopt means none was given and passes, while an empty string
// is a given address and is refused. Chat ids are not trimmed, so " 1" fails although "1" would
// parse.
TEST_F(CoreTest, CreateRefusesBadChatIdsAndAddresses) {
  EXPECT_EQ(TelegramCore::create("t", "@chan", std::nullopt).error(), kUsernameChatId);
  EXPECT_EQ(TelegramCore::create("t", " 1", std::nullopt).error(), kInvalidChatId);
  EXPECT_EQ(TelegramCore::create("t", "1", std::string("")).error(), "无效的API URL格式: relative URL without a base");
  EXPECT_TRUE(TelegramCore::create("t", "-1001", std::nullopt));
}

TEST_F(CoreTest, OptionsMessageCarriesKeyboardAndGivesItsId) {
  auto c = core();
  auto id = c.send_options_message("**Pick** one: v1.2", {"A", "B", "C"}, true);
  ASSERT_TRUE(id) << id.error();
  auto sent = fake.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The result is an optional id inside an expected, so this comparison also fails when the send
  // succeeded without giving an id.
  EXPECT_EQ(*id, sent[0]["message_id"].get<std::int64_t>());
  EXPECT_EQ(sent[0]["parse_mode"], "MarkdownV2");
  // The text went out as "*Pick* one: v1\.2"; "shown" is what remains once the fake has read the
  // bold markers and the escape.
  EXPECT_EQ(sent[0]["shown"], "Pick one: v1.2");
  EXPECT_EQ(sent[0]["reply_markup"], build_option_keyboard({"A", "B", "C"}, {}));

  // Plain text goes byte for byte, and without options there is no keyboard.
  ASSERT_TRUE(c.send_options_message("a *b* [c]", {}, false));
  sent = fake.sent();
  EXPECT_EQ(sent[1]["text"], "a *b* [c]");
  EXPECT_TRUE(sent[1]["parse_mode"].is_null());
  EXPECT_TRUE(sent[1]["reply_markup"].is_null());
}

TEST_F(CoreTest, MarkdownTelegramRefusesGoesAgainAsPlainText) {
  // The scripted refusal is used up by the first sendMessage, so the second attempt gets the
  // fake's normal treatment.
  fake.fail_next("sendMessage", 400, "Bad Request: can't parse entities: Character '-' is reserved");
  auto c = core();
  ASSERT_TRUE(c.send_options_message("a -> b", {"X"}, true));
  auto calls = fake.calls("sendMessage");
  ASSERT_EQ(calls.size(), 2u);
  // The retry must start again from the caller's text. Sending the converted form without a parse
  // mode would show the user "a \-\> b".
  EXPECT_EQ(calls[1].params["text"], "a -> b");
  EXPECT_FALSE(calls[1].params.contains("parse_mode"));
  EXPECT_TRUE(calls[1].params.contains("reply_markup"));

  // Any other refusal fails the send with Telegram's description.
  fake.fail_next("sendMessage", 400, "Bad Request: chat not found");
  // Status 400 alone does not lead to a plain retry; the description has to speak of entities that
  // can't be parsed. This one has the same status and fails at once.
  EXPECT_EQ(c.send_options_message("x", {}, true).error(), "发送选项消息失败: Telegram API 错误 400: Bad Request: chat not found");
  fake.fail_next("sendMessage", 403, "Forbidden: bot was blocked by the user");
  EXPECT_EQ(c.send_operation_message(true).error(), "发送操作消息失败: Telegram API 错误 403: Forbidden: bot was blocked by the user");
}

TEST_F(CoreTest, LongMessageGoesAsPlainPartsWithTheKeyboardOnTheLast) {
  std::string message;
  // A line is 12 characters plus the digits of its number, so the total is 10*13 + 90*14 + 600*15
  // = 10390. Two parts of 4096 hold only 8192, hence at least three messages below.
  for (int i = 0; i < 700; ++i) message += "- item **" + std::to_string(i) + "**\n";  // ~10 KB
  auto c = core();
  auto id = c.send_options_message(message, {"A"}, true);
  ASSERT_TRUE(id) << id.error();
  auto sent = fake.sent();
  ASSERT_GE(sent.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    joined += sent[i]["text"].get<std::string>();
    EXPECT_TRUE(sent[i]["parse_mode"].is_null());
    // Both sides are true for each part but the last, so this checks in one go that earlier parts
    // have no keyboard and the last one has it.
    EXPECT_EQ(sent[i]["reply_markup"].is_null(), i + 1 != sent.size());
  }
  EXPECT_EQ(joined, message);
  // The id has to be that of the part with the keyboard, because presses carry the id of the
  // message they were made on.
  EXPECT_EQ(*id, sent.back()["message_id"].get<std::int64_t>());
}

TEST_F(CoreTest, ErrorsNeverShowTheTokenOrTheAddress) {
  auto wrong = core("999:wrong-secret-token");
  auto failed = wrong.send_message("hi");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "发送消息失败: Telegram API 错误 401: Unauthorized");

  // Creating a core does not contact the address, so this succeeds and the failure comes only with
  // the send. The error text then stems from the connection and not from a Telegram reply.
  auto down = TelegramCore::create("999:wrong-secret-token", "1", std::string("http://127.0.0.1:1/bot"));
  ASSERT_TRUE(down);
  auto refused = down->send_message("hi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("wrong-secret-token"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();

  // A relay that echoes the address back still cannot put the token into our texts.
  fake.fail_next("sendMessage", 502, std::string("bad gateway for /bot") + fakes::kFakeBotToken + "/sendMessage");
  auto echoed = core().send_message("hi");
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error().find(fakes::kFakeBotToken), std::string::npos) << echoed.error();
}

TEST_F(CoreTest, DropWaitingUpdatesForgetsEverythingOlder) {
  for (int i = 0; i < 15; ++i) fake.push_text("old " + std::to_string(i));
  auto c = core();
  const auto offset = c.drop_waiting_updates();
  // Asking with the returned offset is what confirms the old updates, so the fake's count is
  // checked only after this call.
  auto batch = c.get_updates(offset, 0);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->empty());
  EXPECT_EQ(fake.waiting_updates(), 0u);
  const auto fresh = fake.push_text("new");
  batch = c.get_updates(offset, 0);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].update_id, fresh);
  EXPECT_EQ((*batch)[0].message->text, "new");

  // The new update is still waiting here: a fetch confirms only ids below its offset, and the
  // fetch above used an offset no higher than this id.
  EXPECT_EQ(core().drop_waiting_updates(), fresh + 1);  // nothing before: 0; one waiting: after it
}

TEST_F(CoreTest, PressesAreAnsweredButOnlyTheRequestsOptionsOnItsMessageCount) {
  auto c = core();
  // "toggle:" and 70 letters make 77 bytes, over the limit of 64 for button data, so the second
  // option is pressed as "toggle:#1".
  const std::vector<std::string> options = {"A", std::string(70, 'L')};
  auto id = c.send_options_message("pick", options, false);
  ASSERT_TRUE(id && *id);
  auto press = [&](const std::string& data, std::int64_t message, std::int64_t chat) {
    fake.push_press(data, message, chat);
    // Offset 0 confirms nothing, so earlier presses come back in each batch and the one just
    // pushed is the last entry.
    auto batch = c.get_updates(0, 0);
    EXPECT_TRUE(batch && !batch->empty());
    auto result = c.handle_callback_query(*batch->back().callback_query, options, *id);
    EXPECT_TRUE(result) << result.error();
    // Folds a failed call into "no option"; the check above has already reported the failure.
    return result.value_or(std::nullopt);
  };
  EXPECT_EQ(press("toggle:A", **id, fakes::kFakeChatId), "A");
  EXPECT_EQ(press("toggle:#1", **id, fakes::kFakeChatId), options[1]);
  EXPECT_EQ(press("toggle:A", **id + 100, fakes::kFakeChatId), std::nullopt);  // an old keyboard
  EXPECT_EQ(press("toggle:Z", **id, fakes::kFakeChatId), std::nullopt);        // not an option
  // All four presses came from this chat and were answered, also the two that chose nothing.
  EXPECT_EQ(fake.calls("answerCallbackQuery").size(), 4u);
  EXPECT_EQ(press("toggle:A", **id, -5), std::nullopt);  // another chat: not even answered
  EXPECT_EQ(fake.calls("answerCallbackQuery").size(), 4u);

  c.update_option_keyboard(**id, options, {"A"});
  // The fake applies edits to the stored message, so sent() gives the keyboard as it stands now
  // and not as first sent.
  EXPECT_EQ(fake.sent()[0]["reply_markup"], build_option_keyboard(options, {"A"}));
}

TEST_F(CoreTest, TextsAreClassifiedForThisChatOnly) {
  auto c = core();
  auto message = [](std::int64_t chat, std::optional<std::string> text) {
    ChatMessage m;
    m.chat_id = chat;
    m.text = std::move(text);
    return m;
  };
  EXPECT_EQ(c.classify_text_message(message(fakes::kFakeChatId, "⏩继续"))->kind, TextKind::Continue);
  EXPECT_EQ(c.classify_text_message(message(fakes::kFakeChatId, "↗️发送"))->kind, TextKind::Send);
  // This arrow lacks the variation selector U+FE0F that the button text has. Labels are compared
  // exactly, so the look-alike counts as ordinary input.
  EXPECT_EQ(c.classify_text_message(message(fakes::kFakeChatId, "↗发送")) ->kind, TextKind::Input);
  EXPECT_EQ(c.classify_text_message(message(fakes::kFakeChatId, "hello"))->text, "hello");
  EXPECT_FALSE(c.classify_text_message(message(7, "↗️发送")));
  EXPECT_FALSE(c.classify_text_message(message(fakes::kFakeChatId, std::nullopt)));  // a photo
}

}  // namespace
}  // namespace tv::telegram
