/*
 * Carries calls from the page into the program and events from the program out to the page.
 * Inbound, PageChannel::receive checks the origin, reads the envelope and passes a call either to
 * the plugin table or to the program's handler, and the answer travels in the Reply. Outbound,
 * EventQueue::push encodes an event and says whether a flush must be scheduled; that flush calls
 * take_scripts, which empties the queue into scripts. The queue has two locks, and push takes
 * push_mutex_ before mutex_; take_scripts needs only the second, so it does not wait for a long
 * encoding.
 */
#include "shell/channel.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "shell/stdio.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::shell {

namespace {

constexpr std::string_view kPageTarget = "tervane::frontend";
// A script of the event batch is sent once it grows past this.
constexpr std::size_t kScriptSlice = std::size_t(1) << 20;

// A missing key, a value of another type and arguments that are no object all give an empty text.
// Callers rely on that: emit refuses an empty name, and open refuses an empty address.
std::string text_arg(const Json& args, const char* key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

void answer_status(CommandCall& call, const Status& st) {
  if (st) call.reply.resolve(nullptr);
  else call.reply.reject(st.error());
}

// Window operations without arguments.
PluginHandler window_op(Status (Window::*op)()) {
  // Only the member pointer is captured. The window comes with each call, so one shared table
  // serves whichever window sent the message.
  return [op](PluginCall& c) { answer_status(c.call, (c.window.*op)()); };
}

std::map<std::string, PluginHandler, std::less<>> make_plugin_table() {
  std::map<std::string, PluginHandler, std::less<>> t;
  t["plugin:event|emit"] = [](PluginCall& c) {
    const Json& args = c.call.payload.value;
    auto event = text_arg(args, "event");
    if (event.empty()) return c.call.reply.reject("invalid args `event` for command `emit`: missing event name");
    // The key is tested before it is indexed, since args is const and indexing cannot add it. An
    // event without a payload carries null.
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    answer_status(c.call, c.app.emit(event, payload));
  };
  t["plugin:event|listen"] = [](PluginCall& c) {
    // No listener is recorded here. The call hands out an id, counting up from 1 across the
    // process, and unlisten therefore has nothing to undo.
    static std::atomic<std::uint64_t> next{1};
    c.call.reply.resolve(next++);
  };
  t["plugin:event|unlisten"] = [](PluginCall& c) { c.call.reply.resolve(nullptr); };
  t["plugin:window|show"] = window_op(&Window::show);
  t["plugin:window|hide"] = window_op(&Window::hide);
  t["plugin:window|minimize"] = window_op(&Window::minimize);
  t["plugin:window|set_focus"] = window_op(&Window::set_focus);
  t["plugin:window|close"] = window_op(&Window::close);
  t["plugin:window|set_always_on_top"] = [](PluginCall& c) {
    const Json& args = c.call.payload.value;
    // Only a boolean true switches it on; an absent value, or a number such as 1, counts as off.
    bool on = args.is_object() && args.contains("value") && args["value"].is_boolean() && args["value"].get<bool>();
    answer_status(c.call, c.window.set_always_on_top(on));
  };
  t["plugin:webview|set_webview_focus"] = [](PluginCall& c) {
    c.view.focus();
    c.call.reply.resolve(nullptr);
  };
  t["plugin:webview|webview_position"] = [](PluginCall& c) { c.call.reply.resolve(Json{{"x", 0}, {"y", 0}}); };
  t["plugin:webview|webview_size"] = [](PluginCall& c) {
    auto size = c.view.size();
    c.call.reply.resolve(Json{{"width", size.width}, {"height", size.height}});
  };
  t["plugin:shell|open"] = [](PluginCall& c) { answer_status(c.call, open_in_browser(text_arg(c.call.payload.value, "path"))); };
  // Test automation only: events sent from a worker thread, in order; a line on the answer stream.
  t["plugin:automation|emit_burst"] = [](PluginCall& c) {
    const Json& args = c.call.payload.value;
    std::string event = text_arg(args, "event");
    std::uint64_t count = args.is_object() ? args.value("count", std::uint64_t(0)) : 0;
    // The task may run after this handler has returned and its PluginCall is gone, so it takes the
    // App's address and copies of the rest. One task sends the whole burst, which keeps the
    // payloads 0 to count-1 in order.
    App* app = &c.app;
    c.app.runtime().spawn([app, event, count] {
      for (std::uint64_t i = 0; i < count; ++i) (void)app->emit(event, i);
    });
    c.call.reply.resolve(nullptr);
  };
  t["plugin:automation|print"] = [](PluginCall& c) {
    write_answer(text_arg(c.call.payload.value, "text") + "\n");
    c.call.reply.resolve(nullptr);
  };
  return t;
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/'));
}

bool is_page_download(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_origin(uri.substr(kBlob.size()));
}

// Traced with "../x/.report.html": the cut at the last slash leaves ".report.html", and dropping
// the leading dot leaves "report.html". If that is taken, the result is "report (2).html". A name
// made only of dots and spaces becomes empty and then "download".
std::filesystem::path download_target(const std::filesystem::path& folder, std::string_view suggested) {
  // The last piece of the name only, without control characters or leading dots.
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  name.erase(0, name.find_first_not_of(". "));
  if (name.empty()) name = "download";
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string(), ext = plain.extension().string();
  std::filesystem::path target = folder / plain;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. The
  // error code keeps a failed lookup from throwing.
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n)
    target = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  return target;
}

std::expected<PageMessage, std::string> read_page_message(std::string_view json_text) {
  // Our reader rather than the DOM's own parser: an answer with a pasted image is a message of
  // many megabytes, which the strict reader takes in about an eighth of the time.
  auto parsed = json::parse(json_text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kMalformedCall));
  Json& msg = *parsed;
  PageMessage out;
  // A missing or unknown kind is read as an invoke. Without "cmd" the command name stays empty and
  // goes to the program's handler, as it lacks the plugin prefix.
  const std::string kind = msg.value("kind", std::string("invoke"));
  if (kind == "ready") {
    out.kind = PageMessage::Kind::Ready;
  } else if (kind == "console") {
    out.kind = PageMessage::Kind::Console;
    out.level = msg.value("level", std::string("log"));
    out.text = msg.value("text", std::string());
  } else {
    out.command = msg.value("cmd", std::string());
    // A raw call only sets the bytes mark and its "args" are not read. Other arguments are moved
    // out of the message, since they can be megabytes long.
    if (msg.value("raw", false)) out.payload.bytes = true;
    else if (auto args = msg.find("args"); args != msg.end()) out.payload.value = std::move(*args);
  }
  return out;
}

const std::map<std::string, PluginHandler, std::less<>>& plugin_table() {
  static const auto table = make_plugin_table();
  return table;
}

namespace {

// Texts shorter than this always go whole.
constexpr std::size_t kExtendMin = 1024;
// What is kept of the newest event so that the next one may extend it, at most.
constexpr std::size_t kExtendKept = std::size_t(4) << 20;

// Leaves the array open, as in `["tick",` for the event "tick"; the caller adds the payload and
// the closing bracket.
std::string entry_start(std::string_view event) {
  std::string text = "[";
  json::append_string(text, event);
  text += ',';
  return text;
}

}  // namespace

// Example: the newest event "answer" held a "text" of 1500 characters and the next one holds 1600
// that begin with the same 1500. The entry becomes `["answer",{"text":"<last 100>"},["text"]]`.
// Fields that do not extend an earlier one are written in full beside it.
std::expected<bool, std::string> EventQueue::push(std::string_view event, const Json& payload) {
  std::lock_guard push_lock(push_mutex_);
  // The fields that extend the same field of the newest event, with the length they share.
  std::vector<std::pair<const std::string*, std::size_t>> tails;
  // A chain of tails may not be split between scripts, so it would grow without end while the page
  // is slow. Once its tails reach 1 MiB the next event goes whole, and a script can be closed
  // before it.
  if (payload.is_object() && event == newest_.name && newest_.chain_bytes < kScriptSlice) {
    for (const auto& [field, before] : newest_.texts) {
      auto it = payload.find(field);
      if (it == payload.end() || !it->is_string()) continue;
      const std::string& now = it->get_ref<const std::string&>();
      // The entry points into newest_.texts, so that list must not be cleared until the text is
      // built. An unchanged field also qualifies and is sent as an empty tail.
      if (now.size() >= before.size() && now.compare(0, before.size(), before) == 0) tails.push_back({&field, before.size()});
    }
  }
  // Our writer copies plain runs whole: a stream of events that each repeat a growing text spent
  // most of its time in the DOM's character-by-character escaping.
  const auto whole = [&] { return entry_start(event) + json::to_compact(payload) + ']'; };
  std::string text;
  if (tails.empty()) {
    text = whole();
  } else {
    text = entry_start(event);
    text += '{';
    bool first = true;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (!first) text += ',';
      first = false;
      json::append_string(text, it.key());
      text += ':';
      auto tail = std::find_if(tails.begin(), tails.end(), [&](const auto& t) { return *t.first == it.key(); });
      if (tail == tails.end()) text += json::to_compact(*it);
      else json::append_string(text, std::string_view(it->get_ref<const std::string&>()).substr(tail->second));
    }
    text += "},[";
    for (std::size_t i = 0; i < tails.size(); ++i) {
      if (i > 0) text += ',';
      json::append_string(text, *tails[i].first);
    }
    text += "]]";
  }
  // The shared heads were checked with the events they came in.
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("the event holds text that is not UTF-8"));

  // Numbered only after the UTF-8 check: a refused event changes neither the queue nor newest_,
  // and the next event is compared with the last accepted one.
  const std::uint64_t seq = next_seq_++;
  bool extends = !tails.empty(), schedule = false;
  {
    std::unique_lock lock(mutex_);
    // The event it extends has gone to the page meanwhile: this one goes whole.
    if (extends && (events_.empty() || events_.back().seq != newest_.seq)) {
      // Encoding a large event again would hold up take_scripts, so the lock is released
      // meanwhile. The order cannot change, because push_mutex_ still keeps other pushes out.
      lock.unlock();
      text = whole();
      extends = false;
      lock.lock();
    }
    newest_.chain_bytes = extends ? newest_.chain_bytes + text.size() : 0;
    events_.push_back({std::move(text), seq, extends});
    // Only the push that finds no flush pending returns true; later ones are carried by the same
    // flush.
    schedule = !flush_scheduled_;
    flush_scheduled_ = true;
  }
  newest_.seq = seq;
  newest_.name = std::string(event);
  newest_.texts.clear();
  std::size_t kept = 0;
  if (payload.is_object())
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (!it->is_string()) continue;
      const std::string& value = it->get_ref<const std::string&>();
      // A skipped field is simply sent whole next time. With fields of 3 MiB and 2 MiB the second
      // would pass the 4 MiB limit and is skipped, while a smaller one after it can still be kept.
      if (value.size() < kExtendMin || kept + value.size() > kExtendKept) continue;
      kept += value.size();
      newest_.texts.push_back({it.key(), value});
    }
  return schedule;
}

// Changes the flag alone. Events that waited leave with the next take_scripts, which has to be
// called after this.
void EventQueue::set_ready(bool ready) {
  std::lock_guard lock(mutex_);
  page_ready_ = ready;
}

std::vector<std::string> EventQueue::take_scripts() {
  std::deque<Waiting> batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared even when the page is not ready; otherwise no later push would ask for a flush
    // again.
    flush_scheduled_ = false;
    if (!page_ready_) return {};  // the page's announcement flushes what waits
    batch.swap(events_);
  }
  // Three whole events of 600 KiB give two scripts: the first is closed at about 1.2 MiB, when the
  // third arrives. A single entry is never cut, so a script can be well over the limit.
  std::vector<std::string> scripts;
  std::string script;
  for (auto& e : batch) {
    // A script is closed once it has grown past a slice, but never between an event and the one
    // it extends.
    if (!script.empty() && !e.extends && script.size() > kScriptSlice) scripts.push_back(std::move(script += "]);")), script.clear();
    // The guard makes the script do nothing on a page that has not defined the receiver.
    if (script.empty()) script = "window.__PENDRA_IPC__&&window.__PENDRA_IPC__.deliver([";
    else script += ',';
    script += e.text;
  }
  if (!script.empty()) scripts.push_back(script + "]);");
  return scripts;
}

void PageChannel::receive(std::string_view uri, std::string_view message, const std::shared_ptr<Window>& window,
                          PageView* view, Reply reply) {
  // The origin is checked before the message is parsed, so a foreign page cannot even announce
  // itself as ready or write to the log.
  if (!is_app_origin(uri)) {
    TV_WARN(kShellTarget, "拒绝来自非应用来源的调用: {}", uri);
    return reply.reject(std::string(kForeignOrigin));
  }
  auto msg = read_page_message(message);
  if (!msg) return reply.reject(msg.error());
  if (msg->kind == PageMessage::Kind::Ready) {
    if (settings_.page_ready) settings_.page_ready();
    return reply.resolve(nullptr);
  }
  if (msg->kind == PageMessage::Kind::Console) {
    if (msg->level == "error") TV_WARN(kPageTarget, "{}", msg->text);
    else TV_DEBUG(kPageTarget, "[{}] {}", msg->level, msg->text);
    return reply.resolve(nullptr);
  }
  // Ready and console messages were handled above because they need no window; calls do.
  if (!window || !view) return reply.reject(std::string(kWindowGone));
  CommandCall call;
  call.name = std::move(msg->command);
  call.window_label = window->label();
  call.payload = std::move(msg->payload);
  call.reply = std::move(reply);
  if (call.name.starts_with("plugin:")) {
    // The gate comes before the table lookup, so a command that is not permitted gets the same
    // refusal whether or not it exists.
    const bool allowed = settings_.allowed_plugins.contains(call.name) ||
                         (settings_.automation && call.name.starts_with("plugin:automation|"));
    if (!allowed) {
      TV_WARN(kShellTarget, "拒绝插件调用: {}", call.name);
      return call.reply.reject(fmt::format(fmt::runtime(kPluginRefused), call.name));
    }
    auto it = plugin_table().find(call.name);
    if (it == plugin_table().end()) return call.reply.reject(fmt::format(fmt::runtime(kPluginNotBuilt), call.name));
    // This holds references to locals of this function; a handler that answers later must copy or
    // move out what it needs.
    PluginCall plugin{app_, *window, *view, call};
    return it->second(plugin);
  }
  // A false result means the name is unknown. For a true one the handler owns the answer, and if
  // it drops the Reply unanswered, the Reply's destructor rejects the call.
  const bool known = settings_.handler && settings_.handler(app_, call);
  if (!known) call.reply.reject(fmt::format(fmt::runtime(kCommandNotFound), call.name));
}

}  // namespace tv::shell
