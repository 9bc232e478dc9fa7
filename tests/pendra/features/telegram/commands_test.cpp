/*
 * Runs the Telegram commands (settings, connection test, chat detection and sync) against a fake
 * bot server. CommandDeps supplies hooks that count saves, record emitted events and start real
 * threads. A test calls a command, feeds updates to the fake server, then waits for events or sent
 * messages, since detection and sync go on in the background after the call returns. The mutex
 * guards the event list and the thread list, which test and background threads share. TearDown
 * raises the stop flag and joins the threads before the server and the fixture go away.
 */
#include "pendra/features/telegram/commands.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pendra/features/telegram/format.hpp"
#include "support.hpp"

namespace tv::telegram {
namespace {

// Owns its name, because emit receives only a string_view that need not outlive the call.
struct Event {
  std::string name;
  json::Json payload;
};

class CommandsTest : public testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    cell.replace(settings(false));
    deps.cell = &cell;
    // Counts attempts, not successes: the counter goes up before save_error is looked at.
    deps.save = [this]() -> std::expected<void, std::string> {
      ++saves;
      if (save_error) return std::unexpected(*save_error);
      return {};
    };
    deps.emit = [this](std::string_view name, const json::Json& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), payload});
      return {};
    };
    // Returns without waiting for the body and keeps the thread so that TearDown can join it; a
    // joinable std::thread that is destroyed ends the program.
    deps.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(body));
    };
    deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    deps.pauses = quick();
    // Kept short so that a detection can use up its thirty polls well within the ten seconds
    // wait_events allows.
    deps.detection_pause = std::chrono::milliseconds(5);
  }
  void TearDown() override {
    // The flag must be raised before joining, or a sync still polling would keep join waiting.
    deps.stop->store(true);
    std::vector<std::thread> running;
    {
      // The threads are moved out under the lock but joined without it: a running body may still
      // call emit, which takes the same mutex, and joining while holding it would deadlock.
      std::lock_guard lock(mutex);
      running.swap(threads);
    }
    for (auto& t : running) t.join();
    BridgeTest::TearDown();
  }
  // Returns a copy, so callers can walk the events while background threads add more.
  std::vector<Event> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits for at least n events in total since the list was last cleared, not n further ones. The
  // condition locks the mutex through seen(), so the caller must not hold it.
  bool wait_events(std::size_t n) {
    return fake.wait_until([&] { return seen().size() >= n; }, std::chrono::seconds(10));
  }

  config::ConfigCell cell;
  CommandDeps deps;
  int saves = 0;
  std::optional<std::string> save_error;
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::thread> threads;
};

TEST_F(CommandsTest, SettingsAreReadLenientlyAndKeptWhenTheSaveFails) {
  ASSERT_TRUE(set_telegram_config(deps, json::Json::parse(R"({"enabled":true,"bot_token":"1:x"})")));
  EXPECT_EQ(saves, 1);
  auto got = get_telegram_config(deps);
  ASSERT_TRUE(got);
  // Keys absent from the request appear with their default values.
  EXPECT_EQ(*got, json::Json::parse(R"({"enabled":true,"bot_token":"1:x","chat_id":"","hide_frontend_popup":false,
                                        "api_base_url":"https://api.telegram.org/bot"})"));

  save_error = "Read-only file system";
  EXPECT_EQ(set_telegram_config(deps, json::Json::parse(R"({"chat_id":"5"})")).error(), "保存配置失败: Read-only file system");
  // The new chat id is in effect although saving failed: the config in memory is changed and not
  // rolled back, and the caller gets the error.
  EXPECT_EQ((*get_telegram_config(deps))["chat_id"], "5");
  EXPECT_FALSE(set_telegram_config(deps, json::Json::parse(R"({"enabled":"yes"})")));
}

TEST_F(CommandsTest, ConnectionTestChecksItsArgumentsAndSends) {
  const std::string chat = std::to_string(fakes::kFakeChatId);
  struct Case {
    std::string token, chat_id, api;
    std::expected<json::Json, std::string> want;
  };
  // Blank values count as empty, so " " and "\t" meet the same refusal as a missing token or chat
  // id. The later rows need valid earlier arguments to reach the check they are about.
  const Case cases[] = {
      {" ", chat, fake.api_base(), std::unexpected(std::string(kTokenEmpty))},
      {fakes::kFakeBotToken, "\t", fake.api_base(), std::unexpected(std::string(kChatIdEmpty))},
      {fakes::kFakeBotToken, "@x", fake.api_base(), std::unexpected(std::string(kTestChatIdInvalid))},
      {fakes::kFakeBotToken, chat, "", std::unexpected(std::string("无效的API URL格式: relative URL without a base"))},
      {"1:wrong", chat, fake.api_base(), std::unexpected(std::string("发送测试消息失败: Telegram API 错误 401: Unauthorized"))},
      {fakes::kFakeBotToken, chat, fake.api_base(), json::Json(std::string(kTestSucceeded))},
  };
  for (const auto& c : cases) {
    // The address comes from the stored settings, not from the command's arguments, so each case
    // writes it there first.
    cell.with([&](config::AppConfig& a) { a.telegram_config.api_base_url = c.api; });
    EXPECT_EQ(test_telegram_connection_cmd(deps, c.token, c.chat_id), c.want) << c.token << " " << c.chat_id;
  }
  // Of the six cases only the last gets a message through.
  ASSERT_EQ(fake.sent().size(), 1u);
  EXPECT_EQ(fake.sent()[0]["text"], kTestMessage);
  EXPECT_EQ(fake.sent()[0]["chat_id"], fakes::kFakeChatId);
}

TEST_F(CommandsTest, DetectionReportsTheFirstNewMessageOnly) {
  // Waiting before the detection starts: a stranger's message from a minute ago.
  fake.push_raw({{"message", {{"message_id", 1}, {"date", std::time(nullptr) - 60}, {"text", "old"},
                              {"chat", {{"id", 666}, {"type", "private"}}}}}});
  // The real clock matters here: the waiting message is dated sixty seconds back and has to count
  // as older than the start of the detection.
  deps.now = [] { return time::now(); };
  ASSERT_TRUE(auto_get_chat_id(deps, fakes::kFakeBotToken));
  // A second poll means the first has been dealt with, so the old message was passed over before
  // the new one arrives.
  ASSERT_TRUE(fake.wait_until([&] { return fake.calls("getUpdates").size() >= 2; }, std::chrono::seconds(5)));
  fake.push_raw({{"callback_query", {{"id", "q"}, {"data", "x"}}}});
  fake.push_text("hello", 1234, {{"type", "private"}, {"first_name", "Ada"}}, {{"id", 1}, {"first_name", "Ada"}});
  ASSERT_TRUE(wait_events(2));
  auto got = seen();
  EXPECT_EQ(got[0].name, kDetectionStarted);
  EXPECT_TRUE(got[0].payload.is_null());
  EXPECT_EQ(got[1].name, kDetected);
  // The sender has a first name but no username, and the first name is not used in its place. A
  // private chat gets a fixed title.
  EXPECT_EQ(got[1].payload, json::Json::parse(R"({"chat_id":"1234","chat_title":"私聊","username":"未知用户","message_text":"hello"})"));
}

TEST_F(CommandsTest, DetectionOfGroupsAndCaptions) {
  struct Case {
    std::function<void()> push;
    json::Json want;
  };
  // A group reports its own title. A photo's caption is not taken as text, so message_text stays
  // empty, yet the photo still counts as a message.
  const Case cases[] = {
      {[&] { fake.push_text("hi all", -100123, {{"type", "supergroup"}, {"title", "Team"}}); },
       json::Json::parse(R"({"chat_id":"-100123","chat_title":"Team","username":"ada","message_text":"hi all"})")},
      {[&] { fake.push_photo("a caption", 55); },
       json::Json::parse(R"({"chat_id":"55","chat_title":"私聊","username":"未知用户","message_text":""})")},
  };
  for (const auto& c : cases) {
    {
      // Starting from an empty list keeps index 1 pointing at this round's detection, after its
      // start event.
      std::lock_guard lock(mutex);
      events.clear();
    }
    c.push();
    ASSERT_TRUE(auto_get_chat_id(deps, fakes::kFakeBotToken));
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(seen()[1].payload, c.want);
    // Because the update stays queued, the get_updates call below passes a far higher offset to
    // confirm it; otherwise the next case would detect this message again.
    EXPECT_EQ(fake.waiting_updates(), 1u);  // detection never confirms what it read
    (void)TelegramCore::create(fakes::kFakeBotToken, "1", fake.api_base())->get_updates(1 << 30, 0);
  }
}

TEST_F(CommandsTest, DetectionTimesOutAfterThirtyPolls) {
  // This update is never confirmed, so it keeps coming back; an update without a message does not
  // end the detection.
  fake.push_raw({{"callback_query", {{"id", "q"}, {"data", "x"}}}});  // no message among them
  ASSERT_TRUE(auto_get_chat_id(deps, fakes::kFakeBotToken));
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(seen()[1].name, kDetectionTimeout);
  EXPECT_EQ(fake.calls("getUpdates").size(), 30u);

  // Failed polls count towards the same thirty. Calls and events add up over both runs, hence 60
  // and index 3.
  ASSERT_TRUE(auto_get_chat_id(deps, "1:wrong"));  // every poll fails
  ASSERT_TRUE(wait_events(4));
  EXPECT_EQ(seen()[3].name, kDetectionTimeout);
  EXPECT_EQ(fake.calls("getUpdates").size(), 60u);
}

TEST_F(CommandsTest, SyncRefusesOffIncompleteAndBadSettings) {
  cell.with([](config::AppConfig& a) { a.telegram_config.enabled = false; });
  // Sync being switched off is a normal answer of null, not an error, unlike the two refusals
  // below.
  EXPECT_EQ(start_telegram_sync(deps, "m", {}, true), json::Json(nullptr));
  cell.with([](config::AppConfig& a) {
    a.telegram_config.enabled = true;
    a.telegram_config.bot_token = " ";
  });
  EXPECT_EQ(start_telegram_sync(deps, "m", {}, true).error(), kIncomplete);
  cell.with([](config::AppConfig& a) {
    a.telegram_config.bot_token = "t";
    a.telegram_config.chat_id = "@chan";
  });
  EXPECT_EQ(start_telegram_sync(deps, "m", {}, true).error(), "创建Telegram核心失败: 暂不支持@username格式，请使用数字Chat ID");
  // The refusals come before any thread is started or request sent, which is also why threads can
  // be read here without the lock.
  EXPECT_TRUE(threads.empty());
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(CommandsTest, SyncMirrorsTheChatIntoEvents) {
  cell.with([](config::AppConfig& a) { a.reply_config.enable_continue_reply = false; });
  ASSERT_EQ(start_telegram_sync(deps, "Pick", {"A", "B"}, false), json::Json(nullptr));
  ASSERT_TRUE(wait_sent(2));
  EXPECT_EQ(fake.sent()[1]["reply_markup"], build_action_keyboard(false));
  ASSERT_TRUE(wait_polling());
  // Toggling A twice cancels out, so only B remains selected, both in the final keyboard and in
  // the confirmation text.
  fake.push_press("toggle:A");
  fake.push_press("toggle:A");
  fake.push_press("toggle:B");
  fake.push_text("note");
  // The typed continue text is still reported as an event although continue replies are switched
  // off above; the setting shows in the keyboard.
  fake.push_text("⏩继续");
  fake.push_text("↗️发送");
  // A second send is reported like the first, so sending does not end the sync.
  fake.push_text("↗️发送");
  ASSERT_TRUE(wait_events(7));
  std::vector<json::Json> payloads;
  for (const auto& e : seen()) {
    EXPECT_EQ(e.name, kTelegramEvent);
    payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads, (std::vector<json::Json>{
                          json::Json::parse(R"({"type":"option_toggled","option":"A","selected":true})"),
                          json::Json::parse(R"({"type":"option_toggled","option":"A","selected":false})"),
                          json::Json::parse(R"({"type":"option_toggled","option":"B","selected":true})"),
                          json::Json::parse(R"({"type":"text_updated","text":"note"})"),
                          json::Json::parse(R"({"type":"continue_pressed"})"),
                          json::Json::parse(R"({"type":"send_pressed"})"),
                          json::Json::parse(R"({"type":"send_pressed"})"),
                      }));
  // The first message carries the option keyboard, and the press on B has updated it in place.
  EXPECT_EQ(fake.sent()[0]["reply_markup"], build_option_keyboard({"A", "B"}, {"B"}));
  // The two opening messages are followed by at least three more; the last one confirms what was
  // sent.
  ASSERT_TRUE(fake.wait_until([&] { return fake.sent().size() >= 5; }, std::chrono::seconds(5)));
  EXPECT_EQ(fake.sent().back()["text"], "✅ 发送成功！\n\n📝 选中的选项：\n• B\n\n📝 补充说明：\nnote");
}

TEST_F(CommandsTest, SyncWaitsForTheBotWhileAnotherExchangeHoldsIt) {
  // Taking the bot's lock here stands for another exchange using the same token. The sync waits
  // for it on its own thread, so the command returns at once and the server sees no request until
  // the lock is released.
  auto held = lock_bot(fakes::kFakeBotToken);
  ASSERT_TRUE(held);
  ASSERT_EQ(start_telegram_sync(deps, "Pick", {}, false), json::Json(nullptr));  // returns at once
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fake.calls().empty());
  // Resets the lock held inside the expected, which lets the waiting sync go on and send its
  // messages.
  held->reset();
  EXPECT_TRUE(wait_sent(2));
  EXPECT_EQ(fake.conflicts(), 0);
}

}  // namespace
}  // namespace tv::telegram
