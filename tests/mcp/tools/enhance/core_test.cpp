/*
 * Pins the text and JSON steps around a prompt-enhancing request, with no network or files
 * involved. On the way out, history is selected and shortened, the message is put together and the
 * request body is built. On the way back, a byte stream is cut into lines, the lines yield pieces
 * of text, and the enhanced prompt is taken from between its tags. LineSplitter and AnswerReader
 * carry state from call to call, so their cases run in order on one object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/tools/enhance/core/core.hpp"

namespace tv::mcp::enhance {
namespace {

TEST(EnhanceTemplate, FixedTextWithItsQuirks) {
  std::string_view t = instruction_template();
  // Counted in bytes, so even a change of spacing in the template fails here.
  EXPECT_EQ(t.size(), 772u);
  EXPECT_TRUE(t.starts_with("\u26A0\uFE0F NO TOOLS ALLOWED \u26A0\uFE0F\n\n"));
  // The missing space after the full stop is part of the fixed text; tidying it would break this
  // check.
  EXPECT_NE(t.find("unchanged.Reply with"), std::string_view::npos);
  EXPECT_TRUE(t.ends_with("Here is my original instruction:\n\n"));
}

TEST(EnhanceMessage, SummaryBlockOnlyWithLines) {
  std::string base(instruction_template());
  // Without summary lines the heading goes too, and the message follows the template directly.
  EXPECT_EQ(message_text("do it", {}), base + "do it");
  EXPECT_EQ(message_text("do it", {"- Q: a\n  A: b", "- Q: c\n  A: "}),
            base + "\n\n[最近交互摘要]\n- Q: a\n  A: b\n- Q: c\n  A: \n\ndo it");
  // Four line feeds between the last template line and the block.
  EXPECT_NE(message_text("x", {"l"}).find("instruction:\n\n\n\n[最近交互摘要]"), std::string::npos);
}

// Each CR or LF becomes one space and the ends are trimmed, so "a\r\nb" keeps two spaces between
// its letters. The limit is 200 characters before the dots: 200 pass untouched, while 201 become
// 200 plus "...".
TEST(EnhanceCompact, Table) {
  std::string cjk200;
  for (int i = 0; i < 200; ++i) cjk200 += "字";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a\r\nb\nc  ", "a  b c"},
      {"\n\r\n", ""},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + "..."},
      {cjk200, cjk200},                      // counted in characters, not bytes
      {cjk200 + "尾", cjk200 + "..."},       // the cut never splits a character
  };
  for (const auto& c : cases) EXPECT_EQ(compact_history_text(c.in), c.out) << c.in;

  EXPECT_EQ(summary_line(" q\n", "r\r\n"), "- Q: q\n  A: r");
  EXPECT_EQ(summary_line("", "r"), "- Q: \n  A: r");
  // A line is dropped when both sides are blank after compacting; with one side left it stays, as
  // above.
  EXPECT_EQ(summary_line(" \n", "\r"), std::nullopt);
}

TEST(EnhanceHistory, SelectionTable) {
  auto entry = [](std::string id, std::string u) { return ChatEntry{std::move(id), std::move(u), "s", {}, "mcp"}; };
  std::vector<ChatEntry> entries;
  for (int i = 1; i <= 7; ++i) entries.push_back(entry("id" + std::to_string(i), "u" + std::to_string(i)));
  entries.push_back(entry("id2", "later"));  // shares an id: the later entry wins
  // Shows the input beside the id, because two entries share id2 and the id alone could not tell
  // which one was picked.
  auto ids = [](const std::vector<ChatEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.id + ":" + e.user_input);
    return out;
  };
  using V = std::vector<std::string>;
  // With no ids given, the last five by position are taken: of the eight entries, the fourth to
  // the eighth.
  EXPECT_EQ(ids(select_history(entries, std::nullopt)), (V{"id4:u4", "id5:u5", "id6:u6", "id7:u7", "id2:later"}));
  // An empty list asks for no history, which is not the same as giving no list.
  EXPECT_EQ(ids(select_history(entries, V{})), V{});
  // Chosen ids come back in the order asked for, repeats included, and unknown ones are skipped.
  EXPECT_EQ(ids(select_history(entries, V{"nope", "id3", "id2", "id3"})), (V{"id3:u3", "id2:later", "id3:u3"}));
  EXPECT_EQ(ids(select_history({entries.begin(), entries.begin() + 2}, std::nullopt)), (V{"id1:u1", "id2:u2"}));
}

// The whole body is compared as text, so a renamed, added or dropped field shows up. Keys come out
// in alphabetical order, while blob names keep the order given (b2 before b1). A history entry
// becomes a request node with id 0 and a response node with id 1.
TEST(EnhanceRequest, BodyGolden) {
  RequestParts parts{.message = "M",
                     .path = "src/a.rs",
                     .history = {ChatEntry{"h1", "in", "sum", {}, "enhance"}},
                     .blob_names = {"b2", "b1"},
                     .conversation_id = "<masked>"};
  const char* golden =
      R"({"agent_memories":null,"blobs":{"added_blobs":["b2","b1"],"checkpoint_id":null,"deleted_blobs":[]},)"
      R"("canvas_id":null,"chat_history":[{"request_id":"h1","request_message":"in","request_nodes":[{"id":0,)"
      R"("text_node":{"content":"in"},"type":0}],"response_nodes":[{"content":"sum","id":1,"type":0}]}],)"
      R"("context_code_exchange_request_id":"new","conversation_id":"<masked>",)"
      R"("disable_auto_external_sources":null,"external_source_ids":[],"feature_detection_flags":)"
      R"({"support_parallel_tool_use":true,"support_tool_use_start":true},"lang":"","message":"M","mode":"CHAT",)"
      R"("model":"claude-sonnet-4-5","nodes":[{"id":1,"text_node":{"content":"M"},"type":0}],"path":"src/a.rs",)"
      R"("persona_type":1,"prefix":null,"rules":[],"selected_code":null,"silent":true,"suffix":null,)"
      R"("third_party_override":null,"tool_definitions":[],"user_guided_blobs":[],"user_guidelines":"",)"
      R"("workspace_guidelines":""})";
  EXPECT_EQ(json::to_compact(request_body(parts)), golden);
  // No history gives an empty array and not null.
  EXPECT_EQ(json::to_compact(request_body({.message = "M"})["chat_history"]), "[]");
}

TEST(EnhanceBaseUrl, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"  api.example.test/// ", "https://api.example.test"},
      {"http://h:8080/", "http://h:8080"},
      {"https://h/v1", "https://h/v1"},
      {"HTTPS://h", "HTTPS://h"},  // scheme letters in any case are still a scheme
      {"Http://h", "Http://h"},
      {"httpx://h", "https://httpx://h"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_base_url(c.in), c.out) << c.in;
}

// Bytes are held until a line feed arrives and decoded after that, which is why a character split
// over three chunks survives. The CR and the blank lines are passed on as they are; dealing with
// them is left to the reader of the lines.
TEST(EnhanceStream, LinesCutOnBytes) {
  // "界" is E7 95 8C; split after its first byte and again inside, the last line has no LF.
  std::vector<std::string> chunks = {"data: {\"text\":\"\xE7", "\x95", "\x8C\"}\n\n{\"te", "xt\":\"b\"}\r\n  \n{\"text\":\"c\"}"};
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto on_line = [&](const std::string& l) { lines.push_back(l); };
  for (const auto& c : chunks) splitter.feed(c, on_line);
  // Hands over the last line, which no line feed ended; without this call "c" would be lost.
  splitter.finish(on_line);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: {\"text\":\"界\"}", "", "{\"text\":\"b\"}\r", "  ", "{\"text\":\"c\"}"}));

  // A blank tail is not a line; an invalid byte becomes U+FFFD without harming its neighbours.
  LineSplitter tail;
  lines.clear();
  // The literal is split because a hex escape takes in all the hex digits after it, and the "b"
  // would become part of the number.
  tail.feed("a\xFF" "b\n   ", on_line);
  tail.finish(on_line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a\uFFFDb"}));
}

// The "data:" prefix is optional and spaces around it do not matter. A line yields a piece when it
// is a JSON object with a non-empty string under "text"; anything else gives nothing and leaves
// the stream readable.
TEST(EnhanceStream, AnswerPiecesTable) {
  AnswerReader reader;
  struct Case {
    const char* line;
    std::optional<std::string> piece;
  } cases[] = {
      {"data: {\"text\":\"A\"}", "A"},
      {"  data:{\"text\":\"B\"}  ", "B"},
      {"{\"text\":\"C\",\"other\":1}", "C"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"data: [1,2]", std::nullopt},
      {"{\"text\":\"\"}", std::nullopt},
      {"{\"text\":5}", std::nullopt},
      {"{\"nodes\":[]}", std::nullopt},
      {"data: \"text\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reader.add_line(c.line), c.piece) << c.line;
  // The rejected lines added nothing to the joined answer.
  EXPECT_EQ(reader.answer(), "ABC");
  EXPECT_EQ(parse_stream_line("  data:  {\"a\":1} "), json::Json({{"a", 1}}));
  EXPECT_EQ(parse_stream_line("data:"), std::nullopt);
}

// The first closed pair of tags wins and its content is trimmed. A pair around blank text gives an
// empty string, whereas a missing or unclosed tag gives no value, so callers can tell the two
// apart.
TEST(EnhanceExtract, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"### BEGIN RESPONSE ###\nx<augment-enhanced-prompt>\n  Do A\nthen B \n</augment-enhanced-prompt>y", "Do A\nthen B"},
      {"<augment-enhanced-prompt>one</augment-enhanced-prompt><augment-enhanced-prompt>two</augment-enhanced-prompt>",
       "one"},
      {"<augment-enhanced-prompt>never closed", std::nullopt},
      {"<augment-enhanced-prompt> \n\t </augment-enhanced-prompt>", ""},
      {"no tags at all", std::nullopt},
      {"<augment-enhanced-prompt>中文 ✓</augment-enhanced-prompt>", "中文 ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_enhanced_prompt(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv::mcp::enhance
