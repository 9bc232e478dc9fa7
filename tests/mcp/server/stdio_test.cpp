/*
 * Runs serve_stdio on a second thread over two real pipes while the test plays the client, with
 * one JSON message to a line in both directions. A test builds a server, calls start, goes through
 * the handshake, then reads answers with next in the order they arrive, which need not be the
 * order of the requests. Closing the input pipe is what ends serving, so close_input comes before
 * served_.get(), which would otherwise wait forever. The last test stands apart: its one message
 * is already in the pipe, so it can serve on its own thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mcp/server/stdio.hpp"

namespace tv::mcp {
namespace {

using json::Json;

// serve_stdio on two pipes, with the client's side in the test.
class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(in_), 0);
    ASSERT_EQ(::pipe(out_), 0);
  }
  // Closes just the client's ends; the task in start closes the server's. close_input leaves -1
  // behind, so the input end is not closed twice.
  void TearDown() override {
    for (int fd : {in_[1], out_[0]})
      if (fd >= 0) ::close(fd);
  }
  void start(const McpToolServer& server) {
    // The server is captured by reference, so it must outlive the task; the tests see to that by
    // calling served_.get() while their local server is still in scope.
    served_ = std::async(std::launch::async, [this, &server] {
      auto r = serve_stdio(server, ServeOptions{in_[0], out_[1], 2});
      ::close(in_[0]);
      ::close(out_[1]);
      return r;
    });
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in_[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    ::close(in_[1]);
    in_[1] = -1;
  }
  // Blocks until a full line has come and has no time limit. One read may bring half a line or
  // several, so whatever follows the line feed stays in buffer_ for the next call. The result is
  // null once the output is closed or a read fails.
  Json next() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(line);
      }
      char chunk[4096];
      ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void handshake() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    // Reading this answer here also takes it off the pipe, so a test's first next() sees an answer
    // to its own request.
    ASSERT_EQ(next()["result"]["serverInfo"]["name"], "Narv-mcp");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  std::string buffer_;
  std::future<std::expected<void, ServeError>> served_;
};

// A gate the long handler waits on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The predicate makes a call after release return at once and sends spurious wake-ups back to
  // sleep.
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    {
      // The flag changes under the lock, so a waiter cannot check it, miss the notification and
      // then sleep for good. All are notified because several handlers wait on the same gate.
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

// A message tool: the request's record is the one handlers below take.
struct MessageRequest {
  std::string message;
  static const json::RecordDesc<MessageRequest>& record() {
    // Built once, on first use; being static, it keeps the returned reference valid for the whole
    // run.
    static const json::RecordDesc<MessageRequest> d{"struct MessageRequest", {json::required("message", &MessageRequest::message)}};
    return d;
  }
};

// The switch loader succeeds with an empty map. The table is dereferenced without a check, so the
// entries must be ones that ToolTable::make accepts.
McpToolServer server_with(std::vector<ToolEntry> entries) {
  return McpToolServer({}, [] { return std::expected<SwitchMap, std::string>(SwitchMap{}); }, *ToolTable::make(std::move(entries)));
}

TEST_F(Pipes, LongCallsNeverHoldTheOthersUp) {
  auto gate = std::make_shared<Gate>();
  auto server = server_with({bind_tool<MessageRequest>({.name = "narv", .runs = Runs::Long},
                                                       [gate](const ToolCallContext&, const MessageRequest& r) -> ToolOutcome {
                                                         gate->wait();
                                                         return CallToolResult::success({Content::text_item(r.message)});
                                                       })});
  start(server);
  handshake();
  // More waiting calls than pool workers (2): none of them may hold a worker.
  for (int id = 1; id <= 4; ++id)
    send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"narv","arguments":{{"message":"m{}"}}}}}})", id, id));
  send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  send(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})");
  // The string ids belong to the ping and the list, the numeric ones to the tool calls. Two
  // strings here mean both were answered while all four calls still waited at the gate; which of
  // the two came first is left open.
  EXPECT_EQ(next()["id"].is_string(), true);
  EXPECT_EQ(next()["id"].is_string(), true);
  gate->release();
  // The released calls may finish in any order, so ids go into a set, and each text is compared
  // with its own id to catch answers that were swapped.
  std::set<int> ids;
  for (int i = 0; i < 4; ++i) {
    Json a = next();
    ids.insert(a["id"].get<int>());
    EXPECT_EQ(a["result"]["content"][0]["text"], fmt::format("m{}", a["id"].get<int>()));
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4}));
  close_input();
  EXPECT_TRUE(served_.get());
}

TEST_F(Pipes, AThrowingRequestAnswersInternalErrorAndServingGoesOn) {
  auto server = server_with({bind_tool<MessageRequest>({.name = "narv"}, [](const ToolCallContext&, const MessageRequest&) -> ToolOutcome {
    throw std::runtime_error("boom");
  })});
  start(server);
  handshake();
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"narv","arguments":{"message":"x"}}})");
  Json a = next();
  EXPECT_EQ(a["id"], 1);
  // -32603 is JSON-RPC's internal error. The ping that follows shows that the exception ended one
  // request and not the serving loop.
  EXPECT_EQ(a["error"]["code"], -32603);
  send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(next()["id"], 2);
  close_input();
  EXPECT_TRUE(served_.get());
}

TEST_F(Pipes, HandshakeOutcomes) {
  auto server = server_with({});
  start(server);
  send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  // Waiting for this answer places the close after initialize but before the initialized
  // notification, the stage that the error text names.
  EXPECT_EQ(next()["id"], 0);
  close_input();
  auto r = served_.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServeError::Kind::ClosedDuringInit);
  EXPECT_EQ(r.error().debug(), R"(ConnectionClosed("initialized notification"))");
}

TEST(ServeErrors, AnotherFirstMessageFailsTheHandshake) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The line feed needs its own ordinary literal, since a raw string would hold a backslash and an
  // n.
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  ASSERT_GT(::write(in[1], line.data(), line.size()), 0);
  auto server = server_with({});
  auto r = serve_stdio(server, ServeOptions{in[0], out[1], 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServeError::Kind::Handshake);
  // No task owns the server's ends in this test, so all four descriptors are closed here.
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace tv::mcp
