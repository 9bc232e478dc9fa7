// Tervane as a hostile or careless client meets it: raw lines over pipes to the real executable.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tervane_pipe.hpp"

namespace tv {
namespace {

namespace stdfs = std::filesystem;
using tv::testing::TervanePipe;
using Json = nlohmann::json;

// The build folder: TV_BINARY_DIR, else two levels above this test binary (build/tests/tervane/).
stdfs::path build_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* bin = std::getenv("TV_BINARY_DIR"); bin != nullptr && *bin != 0) return bin;
  std::error_code ec;
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  // The first step drops the file name and the next two drop the folders:
  // build/tests/tervane/wire_test becomes build. If the link can't be read the loop doesn't run
  // and the path stays empty, so the executable is then looked for in the working folder.
  for (int i = 0; i < 3 && !ec; ++i) p = p.parent_path();
  return p;
}

// HOME, the XDG folders and TMPDIR in a private folder, so no user setting or store is touched.
class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = build_dir() / "Tervane";
    // The skip returns from SetUp before base_ is set, which is why TearDown has to allow for an
    // empty path.
    if (!stdfs::exists(exe_)) GTEST_SKIP() << "Tervane not built: " << exe_;
    std::string templ = "/tmp/tv-wire-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer,
    // and templ holds the real path only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    base_ = templ;
    stdfs::create_directories(base_ / ".config");
    ::setenv("HOME", base_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    ::setenv("TMPDIR", base_.c_str(), 1);
    ::setenv("MCP_LOG_FILE", (base_ / "tervane.log").c_str(), 1);
  }
  // The error code keeps a failed clean-up from throwing and turning a passed test into a failed
  // one.
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) stdfs::remove_all(base_, ec);
  }
  // The notification has no id and gets no answer, so nothing is read after it. A failed assertion
  // leaves only this function; the calling test carries on.
  static void handshake(TervanePipe& t) {
    auto init = t.request(0, "initialize",
                          {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "wire"}, {"version", "1"}}}});
    ASSERT_TRUE(init.contains("result")) << init;
    t.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  // Resident set of a process, in bytes.
  static std::size_t rss_bytes(pid_t pid) {
    // The line looks like "VmRSS:    1234 kB". Cutting six characters removes the label, stoul
    // skips the blanks and stops at the unit, and 1234 * 1024 gives 1263616 bytes.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    // Zero means that no size was found, for instance because the process is gone. The caller has
    // to check for it, as a zero would pass any upper limit.
    return 0;
  }

  stdfs::path exe_, base_;
};

bool valid_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();  // strict: throws on an invalid sequence
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// Hostile lines, each followed by a ping that must still be answered: no line ends the server,
// and every line it writes is valid UTF-8 holding one JSON value.
TEST_F(Wire, HostileLinesNeverEndTheServerAndEveryAnswerIsUtf8Json) {
  struct Case {
    const char* name;
    std::string line;
    bool answered;          // the line itself gets an answer (requests and invalid messages do)
    std::string contains;   // a piece the answer must hold, when not empty
  };
  // Both nested texts are well-formed, so depth is the only thing that can go wrong: a parser, or
  // a destructor, that calls itself once per level could run out of stack. The arrays go 100000
  // levels deep in 200000 bytes, the objects 50000 levels in 300001.
  const std::string nested_arrays = std::string(100000, '[') + std::string(100000, ']');
  std::string nested_objects;
  for (int i = 0; i < 50000; ++i) nested_objects += "{\"a\":";
  nested_objects += "1" + std::string(50000, '}');
  // Bad bytes are treated differently by place. In an id the message is refused with -32600. In a
  // method or tool name the request is still handled, and the answer shows the replacement
  // character, bytes ef bf bd, where the bad byte stood.
  const Case cases[] = {
      {"invalid UTF-8 in a string id", "{\"jsonrpc\":\"2.0\",\"id\":\"a\xff\",\"method\":\"ping\"}", true, "-32600"},
      {"truncated sequence in an id", "{\"jsonrpc\":\"2.0\",\"id\":\"\xe4\xb8\",\"method\":\"ping\"}", true, "-32600"},
      {"invalid UTF-8 in the method", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"pi\xffng\"}", true, "pi\xef\xbf\xbdng"},
      {"overlong encoding in the method", "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"\xc0\xaf\"}", true, "-32601"},
      {"invalid UTF-8 in a tool name",
       "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"j\xffi\",\"arguments\":{}}}", true,
       "j\xef\xbf\xbdi"},
      {"invalid UTF-8 in an argument",
       "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"ji\",\"arguments\":{\"action\":\"\xfe\","
       "\"project_path\":\"/nonexistent/\xff\"}}}",
       true, "\xef\xbf\xbd"},
      {"invalid UTF-8 in a skill name",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"skill_\xff\",\"arguments\":{}}}", true,
       ""},
      {"lone surrogate escape", R"({"jsonrpc":"2.0","id":8,"method":"\ud800x"})", true, ""},
      {"escaped NUL in the method", R"({"jsonrpc":"2.0","id":9,"method":"ping\u0000"})", true, "-32601"},
      {"raw NUL byte in the line", std::string("{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"pi\0ng\"}", 40), true, ""},
      {"NUL in a path argument",
       R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"ji","arguments":{"action":"回忆","project_path":"/tmp\u0000/x"}}})",
       true, "路径包含非法字符"},
      {"huge float id", R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", true, ""},
      {"huge integer id", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", true, ""},
      {"huge number in params", R"({"jsonrpc":"2.0","id":12,"method":"tools/list","params":{"x":-1e99999}})", true, ""},
      {"object id", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", true, "-32600"},
      {"deeply nested arrays", nested_arrays, true, ""},
      {"deeply nested objects", nested_objects, true, ""},
      {"deep params of a request", R"({"jsonrpc":"2.0","id":13,"method":"ping","params":)" + nested_arrays + "}", true, ""},
      {"not JSON at all", "\xff\xfe garbage \x01\x02", true, "-32700"},
      {"a batch", R"([{"jsonrpc":"2.0","id":14,"method":"ping"}])", true, ""},
      {"a bare string", R"("ping")", true, ""},
      {"a notification with bad bytes", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/\xff\"}", false, ""},
      {"a response from the client", R"({"jsonrpc":"2.0","id":15,"result":{}})", false, ""},
      {"a megabyte of garbage", std::string(1 << 20, '\xc3'), true, "-32700"},
  };

  TervanePipe t(exe_);
  ASSERT_TRUE(t.started());
  handshake(t);
  // The pings count from 1001, well clear of the ids in the lines, so an answer can be matched to
  // its sender by id alone.
  int ping_id = 1000;
  // One server takes all the lines in turn, so damage done by one line can also show in a later
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.send_line(c.line);
    const int id = ++ping_id;
    t.request_nowait(id, "ping");
    // Requests are served side by side: the ping's answer may come before the line's.
    std::vector<std::string> lines;
    bool pinged = false;
    // An answered line needs the ping and one other line, in either order. For an unanswered one
    // the second condition is already met, and the loop ends with the ping.
    while (!pinged || lines.size() < (c.answered ? 1u : 0u)) {
      auto line = t.next_line();
      ASSERT_TRUE(line) << "no answer after the line (server ended: " << t.exited() << ")";
      ASSERT_TRUE(valid_utf8(*line)) << "not UTF-8: " << line->substr(0, 200);
      Json parsed;
      ASSERT_NO_THROW(parsed = Json::parse(*line)) << line->substr(0, 200);
      // value() throws on anything but an object, hence the test before it. An answer without an
      // id, or with a null one, compares unequal and is counted as the line's own.
      if (parsed.is_object() && parsed.value("id", Json()) == id) {
        EXPECT_EQ(parsed["result"], Json::object());
        pinged = true;
      } else {
        lines.push_back(*line);
      }
    }
    // The ping may overtake an answer that should not have been sent, so a short wait gives such
    // an answer time to appear.
    if (!c.answered) {
      // Nothing late either.
      if (auto late = t.next_line(std::chrono::milliseconds(150))) lines.push_back(*late);
    }
    if (c.answered) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(Json::parse(lines[0]).contains("error")) << lines[0].substr(0, 200);
      if (!c.contains.empty()) EXPECT_NE(lines[0].find(c.contains), std::string::npos) << lines[0].substr(0, 300);
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0].substr(0, 200);
    }
  }
  EXPECT_FALSE(t.exited());
}

// Large requests must not leave an idle server holding their peak: neither the line buffer nor
// the allocator's per-thread arenas keep what the requests needed.
TEST_F(Wire, IdleSizeAfterLargeRequestsStaysNearItsStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory in its quarantine; sizes mean nothing here";
#endif
  TervanePipe t(exe_);
  ASSERT_TRUE(t.started());
  handshake(t);
  // A first request is served before measuring, so what the server sets up for it counts towards
  // the starting size.
  ASSERT_TRUE(t.request(1, "ping").contains("result"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t idle_start = rss_bytes(t.pid());
  // A zero would mean that the reading failed, and the limit below would then be worked out from
  // nothing.
  ASSERT_GT(idle_start, 0u);

  const std::string big(30u << 20, 'x');
  // The requests run one after another, each with 30 MiB of content, 180 MiB in all. Memory kept
  // per request would add up and stand out clearly from the start.
  for (int i = 0; i < 6; ++i) {
    auto answer = t.request(10 + i, "tools/call",
                            {{"name", "ji"}, {"arguments", {{"action", "回忆"}, {"project_path", "/nonexistent"}, {"content", big}}}});
    // Only the id is compared, because the project path doesn't exist and either a result or an
    // error will do.
    ASSERT_EQ(answer["id"], 10 + i) << answer;
  }
  ASSERT_TRUE(t.request(99, "ping").contains("result"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t idle_after = rss_bytes(t.pid());
  // The limit leaves room for normal growth but not for one kept request. From a start of 10 MiB
  // it is 3 * 10 + 4 = 34 MiB, while holding a single content string would already need about 40.
  EXPECT_LE(idle_after, 3 * idle_start + (4u << 20)) << "idle at start " << (idle_start >> 20) << " MiB, after "
                                                      << (idle_after >> 20) << " MiB";
}

}  // namespace
}  // namespace tv
