// The fake Bot API is the judge of what the bridge sends: it must refuse what Telegram refuses.
#include <future>

#include <gtest/gtest.h>

#include "fakes/telegram/fake_telegram.hpp"
#include "pendra/features/telegram/core.hpp"

namespace tv::telegram {
namespace {

// Two kinds of refusal are covered: reserved characters without a backslash, as in "a.b", and
// entities left open or crossed, as in "_a*b_*".
TEST(FakeMarkdownV2, RefusesWhatTelegramRefuses) {
  const char* refused[] = {"a.b", "a -> b", "x > 5", "*open", "`open", "```open", "_a*b_*", "|x", "[a]", "back\\",
                           "```a`b```", "(x)", "#h", "a!"};
  for (const char* text : refused) EXPECT_FALSE(fakes::parse_markdown_v2(text)) << text;
  // A ">" is accepted here because it opens the line as a quote; in "x > 5" above it stands inside
  // the line and is refused.
  const char* accepted[] = {"a\\.b", ">quote", "*b* _i_ __u__ ~s~ ||p||", "`c\\`d`", "```py\nx\\\\y\n```", "[t](http://x)"};
  for (const char* text : accepted) EXPECT_TRUE(fakes::parse_markdown_v2(text)) << text;
}

TEST(FakeBotApi, LimitsOffsetsAndConflicts) {
  fakes::FakeTelegram fake;
  BotClient bot(fakes::kFakeBotToken, fake.api_base());
  auto send = [&](const json::Json& p) { return bot.call("sendMessage", p); };
  EXPECT_EQ(send({{"chat_id", 1}, {"text", std::string(4097, 'a')}}).error().description, "Bad Request: message is too long");
  EXPECT_TRUE(send({{"chat_id", 1}, {"text", std::string(4096, 'a')}}));
  // The data is 65 bytes, one over the limit, just as 4097 above is one over the limit for text.
  EXPECT_EQ(send({{"chat_id", 1}, {"text", "x"}, {"reply_markup", {{"inline_keyboard", {{{{"text", "t"}, {"callback_data", std::string(65, 'd')}}}}}}}})
                .error().description, "Bad Request: BUTTON_DATA_INVALID");
  EXPECT_EQ(send({{"chat_id", 1}, {"text", "a.b"}, {"parse_mode", "MarkdownV2"}}).error().error_code, 400);
  EXPECT_EQ(BotClient("1:x", fake.api_base()).call("getUpdates", json::Json::object()).error().error_code, 401);

  for (int i = 0; i < 5; ++i) fake.push_text(std::to_string(i));
  auto limited = bot.call("getUpdates", {{"limit", 2}});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  const auto first = (*limited)[0]["update_id"].get<std::int64_t>();
  // An offset confirms the updates below it: of the five ids first to first + 4, the last two
  // remain.
  EXPECT_EQ(bot.call("getUpdates", {{"offset", first + 3}})->size(), 2u);  // the first three confirmed
  // A negative offset counts from the end and forgets what lies before, so one update is left
  // waiting.
  EXPECT_EQ(bot.call("getUpdates", {{"offset", -1}})->size(), 1u);
  EXPECT_EQ(fake.waiting_updates(), 1u);

  // A second poll while one is held open ends the first with 409.
  const auto last = first + 5;
  (void)bot.call("getUpdates", {{"offset", last}});
  // The offset lies one past the newest update, so there is nothing to return and the poll stays
  // open for up to five seconds.
  auto held = std::async(std::launch::async, [&] { return bot.call("getUpdates", {{"offset", last}, {"timeout", 5}}); });
  // Without this wait the second poll could arrive first, and the fake would see them in the wrong
  // order.
  ASSERT_TRUE(fake.wait_until([&] { return fake.open_polls() == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(bot.call("getUpdates", {{"offset", last}}));
  EXPECT_EQ(held.get().error().error_code, 409);
  EXPECT_EQ(fake.conflicts(), 1);
}

}  // namespace
}  // namespace tv::telegram
