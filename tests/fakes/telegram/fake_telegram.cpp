/*
 * Answers bot calls over loopback HTTP from one in-memory state: the push methods queue updates,
 * getUpdates hands them out, and sendMessage stores messages so that a later press or markup edit
 * can refer to them. A bot request goes through handle_bot, which merges the parameters, takes the
 * one mutex, picks a scripted failure or the method's own answer, logs the call and wakes the
 * waiters. Long polls and wait_until share the condition variable. The /control routes call the
 * same public methods as a test in the same process, so both drive the same state.
 */
#include "fakes/telegram/fake_telegram.hpp"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/common/loopback.hpp"

namespace tv::fakes {

using nlohmann::json;

namespace {

// The lead byte gives the length of the UTF-8 sequence: 0xF0 >> 3 is 30, hence 4. A stray
// continuation byte or an invalid lead counts as 1, so loops that step by this value also move
// forward on malformed text.
std::size_t cp_len(unsigned char b) { return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1; }

std::string reserved(char c) {
  return std::string("Character '") + c + "' is reserved and must be escaped with the preceding '\\'";
}

// A mark that is opened and not yet closed. `at` counts bytes in the source and serves the error
// text; `from` counts bytes in the output, where marks and escapes are gone.
struct Open {
  std::string kind;
  std::size_t at;   // byte offset of the opening mark
  std::size_t from; // start in the shown text
};

}  // namespace

// One pass over the source with a stack of open marks. Entities are recorded as they close, so an
// inner one comes before the outer: `*a _b_*` gives the text `a b`, 3 units, and the entities
// `italic:b`, `bold:a b`.
std::expected<ParsedText, std::string> parse_markdown_v2(const std::string& s) {
  ParsedText out;
  std::vector<Open> open;
  bool line_start = true;
  // Adds one code point. One of 4 bytes in UTF-8 is a surrogate pair in UTF-16 and counts 2 units.
  // `append` stops at the end of the source, so a cut-off sequence isn't read past it.
  auto add = [&](std::size_t i, std::size_t len) {
    out.text.append(s, i, len);
    out.units += len == 4 ? 2 : 1;
  };
  // The same mark opens and closes, so the stack decides which it is. A closing mark has to match
  // the innermost open one: `*a _b*` fails at the second `*`, because the italic opened at byte 3
  // is still open.
  auto toggle = [&](const std::string& kind, std::size_t i) -> std::expected<void, std::string> {
    for (std::size_t k = open.size(); k-- > 0;) {
      if (open[k].kind != kind) continue;
      if (k + 1 != open.size()) return std::unexpected("Can't find end of " + open.back().kind + " entity at byte offset " + std::to_string(open.back().at));
      out.entities.push_back(kind + ":" + out.text.substr(open[k].from));
      open.pop_back();
      return {};
    }
    open.push_back({kind, i, out.text.size()});
    return {};
  };
  // Start of the current quote in the shown text, empty outside one. Quotes stay off the stack
  // because a newline ends them, not a mark.
  std::optional<std::size_t> quote_from;
  auto end_quote = [&] {
    if (quote_from) out.entities.push_back("blockquote:" + out.text.substr(*quote_from));
    quote_from.reset();
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\\') {
      // A backslash takes an ASCII character from 1 to 126 after it, letters included. At the end
      // of the text or before a multibyte character it is an error.
      if (i + 1 >= s.size() || static_cast<unsigned char>(s[i + 1]) > 126 || s[i + 1] == 0) return std::unexpected(reserved('\\'));
      add(i + 1, 1);
      i += 2;
      line_start = false;
      continue;
    }
    // Code is read whole here, so marks inside it stay text and never reach the stack.
    if (c == '`') {
      const bool pre = s.compare(i, 3, "```") == 0;
      const std::size_t fence = pre ? 3 : 1;
      std::size_t j = i + fence;
      std::string body;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == '\\') {
          // A backslash at the very end leaves the entity unclosed, which gives the error after
          // the loop.
          if (j + 1 >= s.size()) break;
          body += s[j + 1];
          j += 2;
          continue;
        }
        if (s[j] == '`') {
          // Inside a three-backtick fence a lone backtick must be escaped; in inline code the
          // first one closes.
          if (pre && s.compare(j, 3, "```") != 0) return std::unexpected(reserved('`'));
          closed = true;
          break;
        }
        body += s[j++];
      }
      if (!closed) return std::unexpected(std::string("Can't find end of ") + (pre ? "Pre" : "Code") + " entity at byte offset " + std::to_string(i));
      if (pre) {  // the first line names the language when more lines follow
        // The line goes only if it has no space or tab: a body of `cpp`, newline, `int x;` keeps
        // `int x;`, while `int x;`, newline, `y` keeps both lines. With no blank at all
        // `find_first_of` gives npos, the largest value, so the comparison holds.
        if (auto nl = body.find('\n'); nl != std::string::npos && body.find_first_of(" \t") > nl) body.erase(0, nl + 1);
      }
      out.entities.push_back(std::string(pre ? "pre:" : "code:") + body);
      out.text += body;
      // Counted after the language line is gone, so that it doesn't weigh on the length limit.
      for (std::size_t k = 0; k < body.size(); k += cp_len(body[k])) out.units += cp_len(body[k]) == 4 ? 2 : 1;
      i = j + fence;
      line_start = false;
      continue;
    }
    if (c == '\n') {
      // Before the newline is added, so the quote's entity doesn't end in one.
      end_quote();
      add(i, 1);
      ++i;
      line_start = true;
      continue;
    }
    // A quote mark only as the first character of a line. In `*>x*` the bold mark has already
    // cleared `line_start`, so the `>` falls to the reserved check below.
    if (c == '>' && line_start) {
      quote_from = out.text.size();
      ++i;
      line_start = false;
      continue;
    }
    line_start = false;
    if (c == '*' || c == '~' || c == '_' || c == '|') {
      std::string kind;
      std::size_t width = 1;
      if (c == '*') kind = "bold";
      if (c == '~') kind = "strikethrough";
      if (c == '_') {
        // Two underscores are tried first: `___a` opens underline, then italic.
        kind = s.compare(i, 2, "__") == 0 ? "underline" : "italic";
        width = kind == "underline" ? 2 : 1;
      }
      if (c == '|') {
        if (s.compare(i, 2, "||") != 0) return std::unexpected(reserved('|'));
        kind = "spoiler";
        width = 2;
      }
      if (auto t = toggle(kind, i); !t) return std::unexpected(t.error());
      i += width;
      continue;
    }
    if (c == '[') {  // [text](url)
      std::size_t close = s.find(']', i + 1);
      // Without a `(` straight after the `]`, the bracket is reported as unescaped; with it but no
      // `)`, the parenthesis is.
      if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != '(') return std::unexpected(reserved('['));
      std::size_t paren = s.find(')', close + 2);
      if (paren == std::string::npos) return std::unexpected(reserved('('));
      out.entities.push_back("text_link:" + s.substr(i + 1, close - i - 1));
      out.text += s.substr(i + 1, close - i - 1);
      out.units += close - i - 1;
      i = paren + 1;
      continue;
    }
    // Whatever gets this far wasn't read as a mark, so a reserved character here lacks its
    // backslash: `1.5` fails on the dot.
    if (std::string_view("]()#+-={}.!>").find(c) != std::string_view::npos) return std::unexpected(reserved(c));
    std::size_t len = cp_len(static_cast<unsigned char>(c));
    add(i, len);
    i += len;
  }
  // A quote on the last line has no newline to end it.
  end_quote();
  // The innermost open mark is reported: `*a _b` names Italic at byte 3.
  if (!open.empty()) {
    std::string kind = open.back().kind;
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    return std::unexpected("Can't find end of " + kind + " entity at byte offset " + std::to_string(open.back().at));
  }
  return out;
}

// State shared by the server's threads and the test. The fields between `mutex` and `http` are
// read and written under the mutex.
struct FakeTelegram::Impl {
  std::string token;
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Ends open long polls, so that their threads can finish when the server stops.
  bool stopped = false;
  // Unconfirmed updates with rising ids, oldest in front; get_updates relies on that order to
  // confirm from the front.
  std::deque<std::pair<std::int64_t, json>> updates;
  std::int64_t next_update = 700000;
  // One counter for both directions: messages from the bot and those pushed for the user draw
  // their ids from it, so the ids don't collide.
  std::int64_t next_message = 1;
  std::int64_t next_query = 1;
  std::vector<BotCall> log;
  std::vector<json> sent;
  std::map<std::string, bool> queries;  // id -> answered
  std::map<std::string, std::vector<std::pair<int, std::string>>> failures;
  // Number of the newest getUpdates. An open poll that finds a number other than its own knows
  // that it has been replaced.
  std::uint64_t poll_generation = 0;
  int open_polls = 0;
  int conflicts = 0;
  LoopbackServer http;  // last: stopped before the rest goes

  // Numbers and queues the update under one lock, so queue order is id order; an `update_id`
  // already in the object is overwritten. It takes the mutex itself, so callers must have released
  // it.
  std::int64_t push(json update) {
    std::lock_guard lock(mutex);
    const std::int64_t id = next_update++;
    update["update_id"] = id;
    updates.emplace_back(id, std::move(update));
    changed.notify_all();
    return id;
  }

  static json error(int code, const std::string& description) {
    return {{"ok", false}, {"error_code", code}, {"description", description}};
  }

  // Runs under the lock.
  std::pair<int, json> send_message(const json& p) {
    // All checks come before the message is numbered or stored, so a refused one uses up no id and
    // leaves nothing in `sent`.
    if (!p.contains("chat_id") || !(p["chat_id"].is_number_integer() || p["chat_id"].is_string()))
      return {400, error(400, "Bad Request: chat_id is empty")};
    std::int64_t chat = 0;
    if (p["chat_id"].is_string()) {
      try {
        chat = std::stoll(p["chat_id"].get<std::string>());
      } catch (...) {
        return {400, error(400, "Bad Request: chat not found")};
      }
    } else {
      chat = p["chat_id"].get<std::int64_t>();
    }
    if (!p.contains("text") || !p["text"].is_string() || p["text"].get<std::string>().empty())
      return {400, error(400, "Bad Request: message text is empty")};
    const std::string text = p["text"];
    std::string shown = text;
    std::size_t units = 0;
    if (p.contains("parse_mode") && p["parse_mode"] == "MarkdownV2") {
      auto parsed = parse_markdown_v2(text);
      if (!parsed) return {400, error(400, "Bad Request: can't parse entities: " + parsed.error())};
      shown = parsed->text;
      units = parsed->units;
    } else {
      for (std::size_t i = 0; i < text.size(); i += cp_len(text[i])) units += cp_len(text[i]) == 4 ? 2 : 1;
    }
    // The limit applies to the shown text: 4096 letters in bold pass although the source has 4098
    // bytes.
    if (units > 4096) return {400, error(400, "Bad Request: message is too long")};
    json markup = p.value("reply_markup", json(nullptr));
    if (markup.is_object() && markup.contains("inline_keyboard")) {
      for (const auto& row : markup["inline_keyboard"])
        for (const auto& button : row) {
          // A button without `callback_data` reads as empty and is refused too. The size is in
          // bytes, so 22 characters of 3 bytes, 66 in all, are too many.
          auto data = button.value("callback_data", std::string());
          if (data.empty() || data.size() > 64) return {400, error(400, "Bad Request: BUTTON_DATA_INVALID")};
        }
    }
    json message = {{"message_id", next_message++}, {"date", std::time(nullptr)},
                    {"chat", {{"id", chat}, {"type", chat < 0 ? "group" : "private"}}}, {"text", shown}};
    if (markup.is_object() && markup.contains("inline_keyboard")) message["reply_markup"] = markup;
    // A missing parse mode or markup is stored as null, so that edit_markup can compare against
    // it.
    sent.push_back({{"message_id", message["message_id"]}, {"chat_id", chat}, {"text", text},
                    {"parse_mode", p.value("parse_mode", json(nullptr))}, {"reply_markup", markup}, {"shown", shown}});
    return {200, {{"ok", true}, {"result", message}}};
  }

  // Called with the lock held. The wait gives it up, so pushes and other calls go on meanwhile,
  // and has it again on return. Updates are copied out and stay queued until a later offset
  // confirms them.
  std::pair<int, json> get_updates(const json& p, std::unique_lock<std::mutex>& lock) {
    const std::int64_t offset = p.value("offset", std::int64_t{0});
    std::int64_t limit = p.value("limit", std::int64_t{100});
    if (limit < 1 || limit > 100) limit = 100;
    const std::int64_t timeout = p.value("timeout", std::int64_t{0});
    // Short polls count as well, so a call with timeout 0 also ends an open poll.
    const std::uint64_t generation = ++poll_generation;
    if (open_polls > 0) changed.notify_all();  // the open poll ends with 409
    auto confirm = [&] {
      // With 700000 to 700002 queued, offset 700001 drops the first and offset -1 leaves only the
      // last. Zero confirms nothing.
      if (offset > 0) {
        while (!updates.empty() && updates.front().first < offset) updates.pop_front();
      } else if (offset < 0) {
        while (static_cast<std::int64_t>(updates.size()) > -offset) updates.pop_front();
      }
    };
    confirm();
    if (updates.empty() && timeout > 0) {
      ++open_polls;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
      // `changed` is also notified for unrelated calls, so the predicate names what really ends
      // the wait.
      changed.wait_until(lock, until, [&] { return stopped || !updates.empty() || poll_generation != generation; });
      --open_polls;
      // Looked at before the queue: if an update and a newer poll have both come, this poll still
      // ends with 409 and the update is left to the newer one.
      if (poll_generation != generation) {
        ++conflicts;
        return {409, error(409, "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running")};
      }
      // The offset applies to what came during the wait too: with -1 and two updates pushed
      // meanwhile, only the last is returned.
      confirm();
    }
    json result = json::array();
    for (const auto& [id, u] : updates) {
      if (static_cast<std::int64_t>(result.size()) >= limit) break;
      result.push_back(u);
    }
    return {200, {{"ok", true}, {"result", result}}};
  }

  // A query can be answered once; an unknown id and a second answer get the same 400. Ids are
  // registered by push_press, so a callback query queued through push_raw has none here.
  std::pair<int, json> answer_callback(const json& p) {
    auto id = p.value("callback_query_id", std::string());
    auto it = queries.find(id);
    if (it == queries.end() || it->second)
      return {400, error(400, "Bad Request: query is too old and response timeout expired or query ID is invalid")};
    it->second = true;
    return {200, {{"ok", true}, {"result", true}}};
  }

  // Replaces the markup in the stored message, so `sent` shows the current buttons. Both ids must
  // match, and `chat_id` is compared as JSON: the string "42" doesn't equal the number 42.
  std::pair<int, json> edit_markup(const json& p) {
    auto id = p.value("message_id", std::int64_t{0});
    for (auto& m : sent) {
      if (m["message_id"] != id || p.value("chat_id", json(nullptr)) != m["chat_id"]) continue;
      json markup = p.value("reply_markup", json(nullptr));
      // A missing markup reads as null: it removes the buttons, or counts as unchanged when there
      // were none.
      if (markup == m["reply_markup"])
        return {400, error(400, "Bad Request: message is not modified: specified new message content and reply markup are exactly the same as a current content and reply markup of the message")};
      if (markup.is_object() && markup.contains("inline_keyboard"))
        for (const auto& row : markup["inline_keyboard"])
          for (const auto& button : row) {
            // The buttons are checked before the assignment below, so a refused edit keeps the old
            // keyboard.
            auto data = button.value("callback_data", std::string());
            if (data.empty() || data.size() > 64) return {400, error(400, "Bad Request: BUTTON_DATA_INVALID")};
          }
      m["reply_markup"] = markup;
      return {200, {{"ok", true}, {"result", {{"message_id", id}, {"chat", {{"id", m["chat_id"]}}}, {"reply_markup", markup}}}}};
    }
    return {400, error(400, "Bad Request: message to edit not found")};
  }

  void handle_bot(const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.matches[1];
    const std::string method = req.matches[2];
    json params = object_body(req);
    for (const auto& [k, v] : req.params) {
      // Parameters arrive as text; one that parses as JSON takes that type, so `timeout=5` becomes
      // a number and `text=hello` stays a string. With `false` a failed parse gives a discarded
      // value instead of an exception.
      json parsed = json::parse(v, nullptr, false);
      params[k] = parsed.is_discarded() ? json(v) : parsed;
    }
    // The start is taken before the lock, so the logged time includes waiting for it. The status
    // is filled in below.
    BotCall call{method, params, 200, std::chrono::steady_clock::now(), {}};
    std::unique_lock lock(mutex);
    std::pair<int, json> answer;
    // The order matters: a wrong token doesn't use up a scripted failure, and a scripted failure
    // comes before the method is looked at, so it works for methods without handling here too.
    if (token != this->token) {
      answer = {401, error(401, "Unauthorized")};
    } else if (auto f = failures.find(method); f != failures.end() && !f->second.empty()) {
      auto [status, description] = f->second.front();
      f->second.erase(f->second.begin());
      answer = {status, error(status, description)};
    } else if (method == "sendMessage") {
      answer = send_message(params);
    } else if (method == "getUpdates") {
      answer = get_updates(params, lock);
    } else if (method == "answerCallbackQuery") {
      answer = answer_callback(params);
    } else if (method == "editMessageReplyMarkup") {
      answer = edit_markup(params);
    } else {
      answer = {404, error(404, "Not Found")};
    }
    call.status = answer.first;
    call.ended = std::chrono::steady_clock::now();
    // Logged when answered, not when received: a long poll stands after the calls that ended while
    // it waited.
    log.push_back(std::move(call));
    changed.notify_all();
    lock.unlock();
    res.status = answer.first;
    res.set_content(answer.second.dump(), "application/json");
  }
};

FakeTelegram::FakeTelegram(std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  auto* impl = impl_.get();
  // An open long poll occupies a thread of the pool, so there must be enough left for other calls.
  // httplib takes ownership of the pool.
  impl->http.server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  auto bot = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle_bot(req, res); };
  // The token group matches anything without a slash, even nothing, so a wrong token reaches
  // handle_bot and gets its 401 instead of missing the route.
  impl->http.server.Post(R"(/bot([^/]*)/([A-Za-z]+))", bot);
  impl->http.server.Get(R"(/bot([^/]*)/([A-Za-z]+))", bot);

  // The user's side for programs: POST a JSON object, answered {"update_id": n}.
  auto reply = [](httplib::Response& res, const json& j) { res.set_content(j.dump(), "application/json"); };
  // Capturing `this` holds because the class can't be copied or moved and the destructor stops the
  // server.
  impl->http.server.Post("/control/text", [this, reply](const httplib::Request& req, httplib::Response& res) {
    json j = object_body(req);
    reply(res, {{"update_id", push_text(j.value("text", ""), j.value("chat_id", kFakeChatId), j.value("chat", json(nullptr)),
                                        j.value("from", json(nullptr)))}});
  });
  impl->http.server.Post("/control/press", [this, reply](const httplib::Request& req, httplib::Response& res) {
    json j = object_body(req);
    reply(res, {{"update_id", push_press(j.value("data", ""), j.value("message_id", std::int64_t{0}), j.value("chat_id", kFakeChatId))}});
  });
  impl->http.server.Post("/control/photo", [this, reply](const httplib::Request& req, httplib::Response& res) {
    json j = object_body(req);
    reply(res, {{"update_id", push_photo(j.value("caption", ""), j.value("chat_id", kFakeChatId))}});
  });
  impl->http.server.Post("/control/fail", [this, reply](const httplib::Request& req, httplib::Response& res) {
    json j = object_body(req);
    fail_next(j.value("method", ""), j.value("status", 500), j.value("description", "Internal Server Error"), j.value("count", 1));
    reply(res, {{"ok", true}});
  });
  impl->http.server.Get("/control/calls", [this, reply](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& c : calls()) list.push_back({{"method", c.method}, {"params", c.params}, {"status", c.status}});
    reply(res, list);
  });
  impl->http.server.Get("/control/sent", [this, reply](const httplib::Request&, httplib::Response& res) { reply(res, sent()); });
  impl->http.server.Get("/control/state", [this, reply](const httplib::Request&, httplib::Response& res) {
    reply(res, {{"open_polls", open_polls()}, {"conflicts", conflicts()}, {"waiting_updates", waiting_updates()}});
  });

  // Last, so that no request comes in before the token and the routes are set.
  impl->http.start();
}

FakeTelegram::~FakeTelegram() { stop(); }

// Wakes the long polls first, as a handler could otherwise sleep for its whole timeout. The lock
// is released before the server stops, since handlers need it to finish.
void FakeTelegram::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    impl_->changed.notify_all();
  }
  impl_->http.stop();
}

int FakeTelegram::port() const { return impl_->http.port(); }
std::string FakeTelegram::api_base() const { return impl_->http.origin() + "/bot"; }

std::int64_t FakeTelegram::push_text(const std::string& text, std::int64_t chat_id, const json& chat, const json& from) {
  json c = chat.is_object() ? chat : json{{"id", chat_id}, {"type", chat_id < 0 ? "group" : "private"}, {"first_name", "Ada"}};
  // A given chat keeps its other fields, but its id follows `chat_id`.
  c["id"] = chat_id;
  json f = from.is_object() ? from : json{{"id", 777}, {"is_bot", false}, {"first_name", "Ada"}, {"username", "ada"}};
  std::int64_t message_id;
  {
    std::lock_guard lock(impl_->mutex);
    message_id = impl_->next_message++;
  }
  return impl_->push({{"message", {{"message_id", message_id}, {"from", f}, {"chat", c}, {"date", std::time(nullptr)}, {"text", text}}}});
}

std::int64_t FakeTelegram::push_press(const std::string& data, std::int64_t message_id, std::int64_t chat_id) {
  std::string id;
  {
    std::lock_guard lock(impl_->mutex);
    // Searches from the newest message back, in whichever chat it was sent. If none has a
    // keyboard, the id stays 0 in the update.
    if (message_id == 0) {
      for (auto it = impl_->sent.rbegin(); it != impl_->sent.rend(); ++it)
        if ((*it)["reply_markup"].is_object() && (*it)["reply_markup"].contains("inline_keyboard")) {
          message_id = (*it)["message_id"];
          break;
        }
    }
    id = "cb" + std::to_string(impl_->next_query++);
    // Registered before the update is queued, so the bot can't answer a query that isn't known
    // yet.
    impl_->queries[id] = false;
  }
  json message = {{"message_id", message_id}, {"date", std::time(nullptr)}, {"chat", {{"id", chat_id}, {"type", "private"}}}};
  json query = {{"id", id}, {"from", {{"id", 777}, {"is_bot", false}, {"first_name", "Ada"}}}, {"chat_instance", "ci"},
                {"data", data}, {"message", message}};
  return impl_->push({{"callback_query", query}});
}

std::int64_t FakeTelegram::push_photo(const std::string& caption, std::int64_t chat_id) {
  std::int64_t message_id;
  {
    std::lock_guard lock(impl_->mutex);
    message_id = impl_->next_message++;
  }
  // There is no `text` field, only `caption`, so a bot that expects text in a message meets its
  // absence here.
  return impl_->push({{"message",
                       {{"message_id", message_id}, {"from", {{"id", 777}, {"is_bot", false}, {"first_name", "Ada"}}},
                        {"chat", {{"id", chat_id}, {"type", "private"}}}, {"date", std::time(nullptr)},
                        {"photo", json::array({{{"file_id", "p1"}, {"width", 1}, {"height", 1}}})}, {"caption", caption}}}});
}

std::int64_t FakeTelegram::push_raw(json update) { return impl_->push(std::move(update)); }

// Returns a copy, so a test can go through it while the server keeps logging.
std::vector<BotCall> FakeTelegram::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<BotCall> FakeTelegram::calls(const std::string& method) const {
  std::vector<BotCall> out;
  for (auto& c : calls())
    if (c.method == method) out.push_back(c);
  return out;
}

std::vector<json> FakeTelegram::sent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sent;
}

int FakeTelegram::conflicts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conflicts;
}

int FakeTelegram::open_polls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open_polls;
}

// Includes updates already handed out but not yet confirmed.
std::size_t FakeTelegram::waiting_updates() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->updates.size();
}

// Adds to the failures already queued for the method; a count of 0 or less adds nothing.
void FakeTelegram::fail_next(const std::string& method, int status, const std::string& description, int count) {
  std::lock_guard lock(impl_->mutex);
  for (int i = 0; i < count; ++i) impl_->failures[method].emplace_back(status, description);
}

// `ready` runs without the lock, because it may call `calls()` or `sent()`, which take it. A
// change between the check and the wait can go unnoticed, hence waits of at most 10 ms. A limit of
// zero still checks once.
bool FakeTelegram::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tv::fakes
