/*
 * Checks the text functions of the bridge without a running bot: Markdown conversion, keyboards,
 * confirmation texts, chat ids, API addresses and message splitting. Converted Markdown is
 * compared with the exact expected string and then read by the fake's parser, so a wrong
 * expectation in a table is caught as well. Keyboards are checked in both directions, because the
 * data that build_option_keyboard puts on a button must lead option_for_callback back to the same
 * option.
 */
#include "pendra/features/telegram/format.hpp"

#include <gtest/gtest.h>

#include "fakes/telegram/fake_telegram.hpp"
#include "utils/text/text.hpp"

namespace tv::telegram {
namespace {

struct Conversion {
  const char* markdown;
  const char* v2;     // what is sent
  const char* shown;  // what the chat shows once Telegram has read it
};

// Every output is also read by the fake's MarkdownV2 parser, which refuses what Telegram refuses.
TEST(MarkdownV2, ConvertsToTextTelegramAcceptsAndShowsAsWritten) {
  // Only complete constructs are converted and the rest is escaped: six "#" and a space make a
  // header, seven do not, and a fence without an end becomes three escaped backticks. In "***a***"
  // the inner pairs make the bold and the outer stars stay as text. Inside code just the backslash
  // and the backtick are escaped, so `a-b.c` is unchanged while two backslashes become four.
  const Conversion cases[] = {
      {"# Title", ">Title", "Title"},
      {"###### six", ">six", "six"},
      {"####### seven", "\\#\\#\\#\\#\\#\\#\\# seven", "####### seven"},
      {"#tag", "\\#tag", "#tag"},
      {"**bold** and **bold**", "*bold* and *bold*", "bold and bold"},
      {"***a***", "\\**a*\\*", "*a*"},
      {"a -> b", "a \\-\\> b", "a -> b"},
      {"x > 5", "x \\> 5", "x > 5"},
      {"*.ts", "\\*\\.ts", "*.ts"},
      {"C:\\work", "C:\\\\work", "C:\\work"},
      {"see [docs](http://x.io)!", "see \\[docs\\]\\(http://x\\.io\\)\\!", "see [docs](http://x.io)!"},
      {"1+1=2 | ~x~ _y_ {z}", "1\\+1\\=2 \\| \\~x\\~ \\_y\\_ \\{z\\}", "1+1=2 | ~x~ _y_ {z}"},
      {"run `a-b.c` now", "run `a-b.c` now", "run a-b.c now"},
      {"`a`5", "`a`5", "a5"},
      {"`x` CODEBLOCK0 and CODEBLOCK3", "`x` CODEBLOCK0 and CODEBLOCK3", "x CODEBLOCK0 and CODEBLOCK3"},
      {"```py\nprint('a\\\\b`')\n```", "```py\nprint('a\\\\\\\\b\\`')\n```", "print('a\\\\b`')\n"},
      {"```\n# not a header **x**\n```", "```\n# not a header **x**\n```", "# not a header **x**\n"},
      {"```abc", "\\`\\`\\`abc", "```abc"},
      {"``", "\\`\\`", "``"},
      {"# **Big** news.\nok", ">*Big* news\\.\nok", "Big news.\nok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::string v2 = markdown_to_markdown_v2(c.markdown);
    EXPECT_EQ(v2, c.v2);
    auto parsed = fakes::parse_markdown_v2(v2);
    // A text the parser refuses ends the whole test here, as there is no parsed result to compare;
    // the trace above names the case.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->text, c.shown);
  }
}

TEST(MarkdownV2, KeepsTwelveCodeSpansAndMarksBoldAndHeaders) {
  std::string md, shown;
  // Twelve spans take the numbering past 9, where the number of one placeholder can begin with
  // that of another, such as 1 and 11. The "-" in each span would be refused outside code, so a
  // span that lost its backticks shows up too.
  for (int i = 0; i < 12; ++i) {
    md += "`c" + std::to_string(i) + "-x` ";
    shown += "c" + std::to_string(i) + "-x ";
  }
  auto parsed = fakes::parse_markdown_v2(markdown_to_markdown_v2(md));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->text, shown);
  EXPECT_EQ(parsed->entities.size(), 12u);
  EXPECT_EQ(parsed->entities[11], "code:c11-x");

  parsed = fakes::parse_markdown_v2(markdown_to_markdown_v2("## Plan\n**step** one"));
  ASSERT_TRUE(parsed) << parsed.error();
  // MarkdownV2 has no headers, so a header is sent as a quote. The fake lists entities as kind and
  // text, in the order in which they appear.
  EXPECT_EQ(parsed->entities, (std::vector<std::string>{"blockquote:Plan", "bold:step"}));
}

TEST(MarkdownV2, PrivateUseCharactersOfTheUserCannotPassForPlaceholders) {
  // The text carries the first private-use characters itself; its code must still come back.
  const std::string md = "\uE000CODEBLOCK0\uE001 `a` \uE002 **b**";
  auto parsed = fakes::parse_markdown_v2(markdown_to_markdown_v2(md));
  ASSERT_TRUE(parsed) << parsed.error();
  // The user's own CODEBLOCK0 must survive as text and not turn into a second copy of "a".
  EXPECT_EQ(parsed->text, "\uE000CODEBLOCK0\uE001 a \uE002 b");
}

TEST(Keyboards, OptionRowsMarksAndLongOptions) {
  EXPECT_EQ(build_option_keyboard({}, {}), json::Json::parse(R"({"inline_keyboard":[]})"));
  EXPECT_EQ(build_option_keyboard({"A", "B", "C"}, {"B"}), json::Json::parse(R"({"inline_keyboard":[
      [{"text":"A","callback_data":"toggle:A"},{"text":"✅ B","callback_data":"toggle:B"}],
      [{"text":"C","callback_data":"toggle:C"}]]})"));

  // 70 bytes of option: the data would pass Telegram's 64, so the button carries the index.
  const std::vector<std::string> options = {std::string(70, 'x'), "#2", "short"};
  auto keyboard = build_option_keyboard(options, {options[0]});
  EXPECT_EQ(keyboard["inline_keyboard"][0][0]["text"], "✅ " + options[0]);
  EXPECT_EQ(keyboard["inline_keyboard"][0][0]["callback_data"], "toggle:#0");
  EXPECT_EQ(keyboard["inline_keyboard"][0][1]["callback_data"], "toggle:#1");
  EXPECT_EQ(keyboard["inline_keyboard"][1][0]["callback_data"], "toggle:short");
  EXPECT_EQ(option_for_callback(options, "toggle:#0"), options[0]);
  EXPECT_EQ(option_for_callback(options, "toggle:#1"), "#2");
  EXPECT_EQ(option_for_callback(options, "toggle:short"), "short");
  // "toggle:#2" is refused although index 2 exists, because the button for "short" carries its
  // name and not its index. The others fail for an index past the end, an unknown or empty name, a
  // missing prefix, or an index that is no number.
  for (const char* foreign : {"toggle:#2", "toggle:#9", "toggle:other", "toggle:", "short", "toggle:#x"})
    EXPECT_EQ(option_for_callback(options, foreign), std::nullopt) << foreign;

  EXPECT_EQ(build_action_keyboard(true), json::Json::parse(
      R"({"keyboard":[[{"text":"⏩继续"},{"text":"↗️发送"}]],"resize_keyboard":true,"one_time_keyboard":true})"));
  EXPECT_EQ(build_action_keyboard(false)["keyboard"], json::Json::parse(R"([[{"text":"↗️发送"}]])"));
  // These sizes pin the exact bytes that incoming texts are compared with: 3 for the arrow and 6
  // for the two characters. The send button has 3 more for the variation selector after its arrow.
  EXPECT_EQ(kContinueButton.size(), 9u);
  EXPECT_EQ(kSendButton.size(), 12u);
}

TEST(Confirmation, Texts) {
  EXPECT_EQ(build_confirmation_text({}, "", false, "p"), "✅ 发送成功！\n\n📝 选中的选项：\n• 无");
  EXPECT_EQ(build_confirmation_text({"A", "B"}, "more", false, "p"),
            "✅ 发送成功！\n\n📝 选中的选项：\n• A\n• B\n\n📝 补充说明：\nmore");
  // With no option chosen a single line feed comes before the note, while the case above has a
  // blank line there.
  EXPECT_EQ(build_confirmation_text({}, "t", false, "p"), "✅ 发送成功！\n\n📝 选中的选项：\n• 无\n📝 补充说明：\nt");
  // Continuing wins over the rest: the chosen option and the typed text are both left out, and
  // only the prompt is shown.
  EXPECT_EQ(build_confirmation_text({"A"}, "ignored", true, "请按照最佳实践继续"),
            "✅ 发送成功！\n\n📝 选中的选项：\n• ⏩ 请按照最佳实践继续");
}

TEST(ChatIds, ParseLikeTheCore) {
  struct Case {
    const char* text;
    std::expected<std::int64_t, std::string> want;
  };
  // A single leading sign is accepted, and blanks are not trimmed on either side. The last value
  // is one above the largest signed 64-bit number, so it must be refused and not wrap round.
  const Case cases[] = {
      {"@x", std::unexpected(std::string(kUsernameChatId))},
      {"-100", -100},
      {"+5", 5},
      {"42", 42},
      {" 1", std::unexpected(std::string(kInvalidChatId))},
      {"1 ", std::unexpected(std::string(kInvalidChatId))},
      {"", std::unexpected(std::string(kInvalidChatId))},
      {"+-5", std::unexpected(std::string(kInvalidChatId))},
      {"9223372036854775808", std::unexpected(std::string(kInvalidChatId))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chat_id(c.text), c.want) << c.text;
}

TEST(ApiUrl, DefaultMeansNoneAnythingElseIsChecked) {
  EXPECT_EQ(custom_api_url("https://api.telegram.org/bot"), std::nullopt);
  // An empty address is passed on unchanged and not taken for the default, so that
  // check_absolute_url can refuse it.
  EXPECT_EQ(custom_api_url(""), "");
  EXPECT_EQ(custom_api_url("http://127.0.0.1:8081/bot"), "http://127.0.0.1:8081/bot");
  EXPECT_TRUE(check_absolute_url("http://127.0.0.1:8081/bot"));
  EXPECT_EQ(check_absolute_url("").error(), "relative URL without a base");
  EXPECT_EQ(check_absolute_url("relay.example/bot").error(), "relative URL without a base");
  EXPECT_EQ(check_absolute_url("http://").error(), "empty host");
  // Ports end at 65535.
  EXPECT_EQ(check_absolute_url("http://h:99999/bot").error(), "invalid port number");
}

TEST(Text, TrimLengthAndSplit) {
  EXPECT_EQ(text::trim_unicode_space("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(text::trim_unicode_space(" \u00A0 "), "");
  // Length is counted in UTF-16 units: 1 for the letter, 1 for the Chinese character and 2 for the
  // emoji.
  EXPECT_EQ(utf16_length("a文😀"), 4u);

  std::string text;
  // The 900 lines make 7200 units, so two parts are enough; 4096 / 8 = 512 whole lines fit into
  // the first.
  for (int i = 0; i < 900; ++i) text += "line 😀\n";  // 8 units a line
  auto parts = split_message(text, 4096);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size() % std::string("line 😀\n").size(), 0u);  // cut after a line feed
  EXPECT_EQ(parts[0] + parts[1], text);
  for (const auto& p : parts) EXPECT_LE(utf16_length(p), 4096u);

  // After five letters one unit is left, which would hold half an emoji. The cut moves in front of
  // it, and the second part has 4 units.
  auto emoji = split_message(std::string(5, 'a') + "😀😀", 6);  // never inside a surrogate pair
  EXPECT_EQ(emoji, (std::vector<std::string>{"aaaaa", "😀😀"}));
}

}  // namespace
}  // namespace tv::telegram
