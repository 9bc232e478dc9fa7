#include "mcp/server/stdio.hpp"

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp {
namespace {

constexpr const char* kTarget = "tervane::mcp::server";

std::atomic<std::size_t> g_long_calls{0};

// Requests or answers from this size on are rare and big enough to be worth giving memory back
// after: freed blocks stay in the allocator's per-thread arenas otherwise, so an idle server
// would keep the peak of every worker that once handled such a message.
constexpr std::size_t kLargeMessageBytes = std::size_t{1} << 20;

void release_free_memory() { ::malloc_trim(0); }

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // A line without its "\n" (a last line without one counts), nullopt at end of input; an error
  // text when reading fails.
  std::expected<std::optional<std::string>, std::string> next() {
    for (;;) {
      auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        // One huge line must not leave its size reserved for the rest of the session.
        if (buffer_.capacity() > kLargeMessageBytes && buffer_.size() < kLargeMessageBytes / 2) buffer_.shrink_to_fit();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return std::optional<std::string>{};
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("failed reading standard input: {}", std::strerror(errno)));
      }
      if (n == 0) eof_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  // Writes one message as one line. A closed output is ignored: the client has gone.
  void send(const json::OrderedJson& message) { send_line(json::to_compact(message)); }
  // Every line leaves as valid UTF-8: bytes that are not (a method name or an argument echoed in
  // an error text) become U+FFFD. Such bytes stand only inside JSON strings, so the line stays JSON.
  void send_line(std::string line) {
    if (!text::is_valid_utf8(line)) line = text::utf8_lossy(std::move(line));
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

// Answer lines are written with our own writer, which never throws: nlohmann's dump() throws on
// a text that is no UTF-8, and an answer path that throws while answering cannot answer at all.

// `result` is compact JSON text.
std::string result_line(const json::Json& id, const std::string& result) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += json::to_compact(id);
  line += R"(,"result":)";
  line += result;
  line.push_back('}');
  return line;
}

std::string error_message(const json::Json& id, const ErrorData& error) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += json::to_compact(id);
  line += R"(,"error":)";
  line += json::to_compact(error.to_json());
  line.push_back('}');
  return line;
}

// The last resort when even building an error answer failed (out of memory, say).
constexpr std::string_view kBareInternalError =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal error"}})";

// A message as the loop sees it.
struct Message {
  enum class Kind { Request, Notification, Response, Invalid } kind = Kind::Invalid;
  json::Json id;  // null when absent
  std::string method;
  json::Json params;  // null when absent
  std::size_t line_bytes = 0;
};

// A string id must be text the answer can carry back: one with bytes that are no UTF-8 is as
// unusable as an id of the wrong type.
bool usable_id(const json::Json& id) {
  if (id.is_string()) return text::is_valid_utf8(id.get_ref<const std::string&>());
  return id.is_number_integer() || id.is_number_unsigned();
}

Message classify(const json::Json& v) {
  Message m;
  if (!v.is_object()) return m;
  auto id = v.find("id");
  bool has_id = id != v.end();
  if (has_id && usable_id(*id)) m.id = *id;
  auto version = v.find("jsonrpc");
  if (version == v.end() || *version != "2.0") return m;
  if (has_id && !usable_id(*id)) return m;
  auto method = v.find("method");
  if (method != v.end()) {
    if (!method->is_string()) return m;
    m.method = method->get<std::string>();
    if (auto p = v.find("params"); p != v.end()) m.params = *p;
    m.kind = has_id ? Message::Kind::Request : Message::Kind::Notification;
    return m;
  }
  if (has_id && (v.contains("result") || v.contains("error"))) m.kind = Message::Kind::Response;
  return m;
}

// Answers -32603 for a request whose handling threw; never throws itself.
void answer_internal_error(Writer& writer, const json::Json& id, std::string_view method, const char* what) noexcept {
  try {
    if (what != nullptr) TV_ERROR(kTarget, "处理请求 {} 时发生内部错误: {}", method, what);
    writer.send_line(error_message(
        id, ErrorData::internal_error(what != nullptr ? fmt::format("internal error: {}", what) : std::string("internal error"))));
  } catch (...) {
    try {
      writer.send_line(std::string(kBareInternalError));
    } catch (...) {
    }
  }
}

void answer(const McpToolServer& server, Writer& writer, Message& request) {
  bool large = request.line_bytes >= kLargeMessageBytes;
  {
    // Moved out so that the request is freed before memory is given back below.
    const Message m = std::move(request);
    try {
      auto outcome = server.handle_request(m.method, m.params);
      if (outcome) {
        large = large || outcome->size() >= kLargeMessageBytes;
        writer.send_line(result_line(m.id, *outcome));
      } else {
        writer.send_line(error_message(m.id, outcome.error()));
      }
    } catch (const std::exception& e) {
      answer_internal_error(writer, m.id, m.method, e.what());
    } catch (...) {
      answer_internal_error(writer, m.id, m.method, nullptr);
    }
  }
  if (large) release_free_memory();
}

// Reads the next message line, answering lines that are no JSON with -32700 and skipping blank
// ones. nullopt at end of input.
std::expected<std::optional<std::pair<Message, json::Json>>, std::string> next_message(LineReader& reader, Writer& writer) {
  for (;;) {
    auto line = reader.next();
    if (!line) return std::unexpected(line.error());
    if (!*line) return std::optional<std::pair<Message, json::Json>>{};
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(**line);
    if (!parsed) {
      TV_WARN(kTarget, "无法解析的消息: {}", parsed.error());
      writer.send_line(error_message(nullptr, ErrorData{ErrorData::kParseError, fmt::format("Parse error: {}", parsed.error()), std::nullopt}));
      continue;
    }
    Message m = classify(*parsed);
    m.line_bytes = (*line)->size();
    return std::optional<std::pair<Message, json::Json>>{std::pair{std::move(m), std::move(*parsed)}};
  }
}

}  // namespace

std::size_t long_calls_running() { return g_long_calls.load(); }

std::size_t default_worker_count() {
  if (const char* env = std::getenv("TERVANE_WORKERS")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && n > 0 && n <= 1024) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::string ServeError::debug() const {
  switch (kind) {
    case Kind::ClosedDuringInit: return fmt::format("ConnectionClosed(\"{}\")", text);
    case Kind::Handshake: return fmt::format("InitializeFailed(\"{}\")", text);
    case Kind::Transport: return fmt::format("Transport(\"{}\")", text);
  }
  return text;
}

std::expected<void, ServeError> serve_stdio(const McpToolServer& server, const ServeOptions& options) {
  LineReader reader(options.in_fd);
  auto shared_writer = std::make_shared<Writer>(options.out_fd);
  Writer& writer = *shared_writer;

  // Handshake: initialize request, our answer, then the initialized notification.
  bool initialized = false;
  bool answered_initialize = false;
  while (!initialized) {
    auto next = next_message(reader, writer);
    if (!next) return std::unexpected(ServeError{ServeError::Kind::Transport, next.error()});
    if (!*next) {
      TV_ERROR(kTarget, "{}", kClosedDuringInit);
      return std::unexpected(ServeError{ServeError::Kind::ClosedDuringInit,
                                        answered_initialize ? "initialized notification" : "initialize request"});
    }
    const Message& m = (*next)->first;
    std::string failure;
    if (!answered_initialize) {
      if (m.kind == Message::Kind::Request && m.method == "initialize" && m.params.is_object()) {
        writer.send_line(result_line(m.id, json::to_compact(server.get_info())));
        answered_initialize = true;
        continue;
      }
      failure = m.kind == Message::Kind::Request && m.method == "initialize"
                    ? "invalid initialize request: params must be an object"
                    : fmt::format("expected initialize request, but received: {}", json::to_compact((*next)->second));
    } else {
      if (m.kind == Message::Kind::Notification && m.method == "notifications/initialized") {
        initialized = true;
        continue;
      }
      failure = fmt::format("expected initialized notification, but received: {}", json::to_compact((*next)->second));
    }
    TV_ERROR(kTarget, fmt::runtime(kStartFailed), failure);
    if (m.kind == Message::Kind::Request) writer.send_line(error_message(m.id, ErrorData::invalid_request(failure)));
    return std::unexpected(ServeError{ServeError::Kind::Handshake, failure});
  }

  std::optional<asio::thread_pool> pool_holder;
  try {
    pool_holder.emplace(options.workers ? options.workers : default_worker_count());
  } catch (const std::exception&) {
    return std::unexpected(ServeError{ServeError::Kind::Transport, "Failed building the Runtime"});
  }
  asio::thread_pool& pool = *pool_holder;
  std::expected<void, ServeError> outcome;
  for (;;) {
    // No input line ends serving: whatever throws while one line is taken in is answered -32603.
    try {
    auto next = next_message(reader, writer);
    if (!next) {
      outcome = std::unexpected(ServeError{ServeError::Kind::Transport, next.error()});
      break;
    }
    if (!*next) break;
    Message m = std::move((*next)->first);
    const bool large_line = m.line_bytes >= kLargeMessageBytes;
    switch (m.kind) {
      case Message::Kind::Notification:
      case Message::Kind::Response:
        continue;
      case Message::Kind::Invalid:
        writer.send_line(error_message(m.id, ErrorData::invalid_request("Invalid Request")));
        continue;
      case Message::Kind::Request:
        break;
    }
    bool long_call = false;
    if (m.method == "tools/call" && m.params.is_object()) {
      auto name = m.params.find("name");
      long_call = name != m.params.end() && name->is_string() && server.runs_long(name->get<std::string>());
    }
    auto request = std::make_shared<Message>(std::move(m));
    if (long_call) {
      ++g_long_calls;
      try {
        // The thread shares the writer: it may outlive this function.
        std::thread([&server, shared_writer, request] {
          answer(server, *shared_writer, *request);
          --g_long_calls;
        }).detach();
      } catch (const std::system_error&) {
        --g_long_calls;
        asio::post(pool, [&server, &writer, request] { answer(server, writer, *request); });
      }
    } else {
      asio::post(pool, [&server, &writer, request] { answer(server, writer, *request); });
    }
    if (large_line) {
      // The reader's own copies of a large line go back too, not only the worker's.
      next->reset();
      request.reset();
      release_free_memory();
    }
    } catch (const std::exception& e) {
      answer_internal_error(writer, nullptr, "", e.what());
    } catch (...) {
      answer_internal_error(writer, nullptr, "", nullptr);
    }
  }
  pool.join();
  return outcome;
}

}  // namespace tv::mcp
