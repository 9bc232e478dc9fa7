// The GTK3 + WebKitGTK side of the shell: the window, the web view, the app scheme, the page
// channel, events, navigation policy and test automation. Every GTK and WebKit call happens on
// the main thread; other threads reach it through `post_main` / `call_main`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/ipc_script.hpp"
#include "shell/shell.hpp"
#include "shell/stdio.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"

namespace tv::shell {

namespace {

// Brings up a GTK window around a web view and runs the main loop until the program is asked to
// stop. `Builder::run` creates the lasting `GtkApp`, the view and the window, connects the
// signals, runs the setup hook and blocks in `gtk_main`. Page calls enter through
// `on_page_message`, which checks origin and permission before `run_plugin` or the registered
// handler answers through a `Reply`. Events go the other way: `emit` queues them under a lock and
// `flush_events` sends them once the page is ready. Destroying the last window leads to `exit`,
// which stops the loop.
constexpr std::string_view kTarget = kShellTarget;
constexpr std::string_view kPageTarget = "tervane::frontend";
constexpr const char* kChannel = "pendra";

// Set at the start of `Builder::run`. Until then it holds the id of no thread, so `on_main` is
// false everywhere.
std::thread::id g_main_thread;
// Goes from false to true once and is not reset. It settles which exit request wins and tells
// threads waiting in `call_main` to give up.
std::atomic<bool> g_exiting{false};

bool on_main() { return std::this_thread::get_id() == g_main_thread; }

// Queues `fn` for the main loop, but when the main thread itself calls this, GLib normally runs it
// at once, before `post_main` returns. Callers therefore must not hold a lock that `fn` takes.
void post_main(std::function<void()> fn) {
  // GLib passes only a pointer, so the function lives on the heap. The destroy callback deletes it
  // after its single run, since G_SOURCE_REMOVE keeps it from running again.
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` on the main thread and waits for it; false when the loop is gone.
bool call_main(const std::function<void()>& fn) {
  // Queueing and then waiting here would block the very thread that has to run the job, so the
  // main thread calls `fn` directly.
  if (on_main()) {
    fn();
    return true;
  }
  if (g_exiting) return false;
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  post_main([fn, done] {
    fn();
    done->set_value();
  });
  // A job queued to a loop that has stopped would never complete. Waking every 200 ms lets the
  // waiter notice `g_exiting` and return false instead of hanging.
  while (fut.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (g_exiting) return false;
  return true;
}

const std::string kGone = "the window is gone";

// Accepts the bare origin or the origin followed by a slash. Testing the prefix without the slash
// would also accept a longer host name that merely starts with the same characters. Null is
// refused.
bool app_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kAppOrigin) + "/") || u == kAppOrigin;
}

class GtkApp;

// Runs each window request through `op` and keeps what the GTK callbacks below need: the event
// handler, the last seen geometry and the alive flag. `GtkApp` holds the owning reference while
// the window exists; another holder may outlive it and then gets errors rather than calls on dead
// widgets.
class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }

  Status set_always_on_top(bool on) override {
    return op([&] { gtk_window_set_keep_above(window_, on); });
  }
  Status set_min_size(LogicalSize s) override {
    return op([&] {
      min_ = s;
      apply_hints();
    });
  }
  Status set_max_size(LogicalSize s) override {
    return op([&] {
      max_ = s;
      apply_hints();
    });
  }
  Status set_size(LogicalSize s) override {
    // Rounds to the nearest pixel and keeps at least 1 in each direction, as GTK requires a
    // positive size: 640.5 becomes 641, and 0.2 becomes 0 and is then raised to 1.
    return op([&] { gtk_window_resize(window_, std::max(1, int(s.width + 0.5)), std::max(1, int(s.height + 0.5))); });
  }
  std::expected<bool, std::string> is_minimized() override {
    bool iconified = false;
    bool ok = true;
    auto st = op([&] {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
      // Before the widget is realised there is no GDK window to ask. This is reported as an error
      // of its own rather than as "not minimized".
      if (!gw) {
        ok = false;
        return;
      }
      iconified = (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
    if (!st) return std::unexpected(st.error());
    if (!ok) return std::unexpected(std::string("the window is not realised"));
    return iconified;
  }
  std::expected<PhysicalSize, std::string> inner_size() override {
    PhysicalSize out;
    auto st = op([&] {
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      // Logical size times the integer scale: 1024x768 at scale 2 gives 2048x1536. The clamp keeps
      // a negative number from wrapping round to a huge unsigned one.
      out = {std::uint32_t(std::max(0, w * scale)), std::uint32_t(std::max(0, h * scale))};
    });
    if (!st) return std::unexpected(st.error());
    return out;
  }
  std::expected<double, std::string> scale_factor() override {
    double f = 1;
    auto st = op([&] { f = gtk_widget_get_scale_factor(GTK_WIDGET(window_)); });
    if (!st) return std::unexpected(st.error());
    return f;
  }
  Status show() override { return op([&] { gtk_widget_show_all(GTK_WIDGET(window_)); }); }
  Status hide() override { return op([&] { gtk_widget_hide(GTK_WIDGET(window_)); }); }
  Status minimize() override { return op([&] { gtk_window_iconify(window_); }); }
  Status set_focus() override { return op([&] { gtk_window_present(window_); }); }
  Status close() override {
    return op([&] {
      GtkWidget* w = GTK_WIDGET(window_);
      // This leads straight to the "destroy" signal and skips "delete-event", so `CloseRequested`
      // is not delivered and the handler cannot veto. `on_destroy` then marks this object and
      // removes it from the app.
      gtk_widget_destroy(w);
    });
  }
  void on_event(WindowEventHandler handler) override {
    // Replacing the handler on the main thread keeps it from changing while `deliver`, which runs
    // there too, is reading it.
    call_main([&] { handler_ = std::move(handler); });
  }

  // Main thread only.
  bool alive() const { return alive_; }
  void mark_destroyed() { alive_ = false; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The event is passed by reference so that the handler can set `close_prevented`; `on_delete`
  // turns that into its answer to GTK. Without a handler the flag keeps the value the caller gave
  // it.
  bool deliver(WindowEvent& event) {
    if (handler_) handler_(event);
    return event.close_prevented;
  }
  void set_initial_hints(LogicalSize min, LogicalSize max) {
    min_ = min;
    max_ = max;
    apply_hints();
  }
  // Remembers the geometry and says what changed since the last call. From (10, 10, 800, 600) to
  // (10, 10, 900, 600), `resized` is true and `moved` is false.
  bool last_configure(int x, int y, int w, int h, bool& moved, bool& resized) {
    moved = x != last_x_ || y != last_y_;
    resized = w != last_w_ || h != last_h_;
    last_x_ = x, last_y_ = y, last_w_ = w, last_h_ = h;
    return moved || resized;
  }

 private:
  // Gives the same error in both cases: the loop has stopped, or the window was destroyed before
  // the job ran. The alive check belongs inside the job because only the main thread changes
  // `alive_`.
  Status op(const std::function<void()>& fn) {
    bool gone = false;
    if (!call_main([&] {
          if (!alive_) {
            gone = true;
            return;
          }
          fn();
        }))
      return std::unexpected(kGone);
    if (gone) return std::unexpected(kGone);
    return {};
  }
  void apply_hints() {
    GdkGeometry g{};
    g.min_width = int(min_.width + 0.5);
    g.min_height = int(min_.height + 0.5);
    g.max_width = int(max_.width + 0.5);
    g.max_height = int(max_.height + 0.5);
    // GTK takes the limits from one structure, so the stored minimum and maximum are sent together
    // even when just one of them changed.
    gtk_window_set_geometry_hints(window_, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  WindowEventHandler handler_;
  LogicalSize min_{0, 0};
  LogicalSize max_{32767, 32767};
  bool alive_ = true;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
};

class GtkApp final : public App {
 public:
  GtkApp() : runtime_(0) {}

  // The caller gets its own reference, so the object stays valid after the window is removed from
  // the map; null means the label is unknown.
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(windows_lock_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  Status emit(std::string_view event, const Json& payload) override {
    std::string text;
    try {
      // An event is stored as finished JSON text: `emit("tick", 3)` queues ["tick",3]. Doing this
      // before taking the lock keeps the lock short, and a payload that cannot be serialised
      // queues nothing.
      text = Json::array({std::string(event), payload}).dump();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    bool schedule = false;
    {
      std::lock_guard lock(events_lock_);
      events_.push_back(std::move(text));
      // Only the first event since the last flush posts a job. If three events arrive before the
      // main thread gets to it, the first posts and the other two just join the queue, and one
      // flush sends all three in order.
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
    // The lock must be released by now: on the main thread `flush_events` can run inside this
    // call, and it takes the same lock, which is not recursive.
    if (schedule) post_main([this] { flush_events(); });
    return {};
  }

  void exit(int status) override {
    // The first request decides the status: a window destroyed after a failed request must not
    // turn its status 1 into 0.
    if (g_exiting.exchange(true)) return;
    exit_status_ = status;
    post_main([] { gtk_main_quit(); });
  }

  Runtime& runtime() override { return runtime_; }

  int exit_status() const { return exit_status_; }

  void add_window(const std::shared_ptr<GtkWindowImpl>& w) {
    std::lock_guard lock(windows_lock_);
    windows_[w->label()] = w;
  }
  // Called while the window is being destroyed. Emptiness is read under the lock, but `exit` is
  // called outside it; the last window to go ends the program with status 0 unless an earlier
  // request has already set another.
  void remove_window(const std::string& label) {
    bool empty;
    {
      std::lock_guard lock(windows_lock_);
      windows_.erase(label);
      empty = windows_.empty();
    }
    if (empty) exit(0);
  }
  std::shared_ptr<GtkWindowImpl> window_impl(const std::string& label) {
    std::lock_guard lock(windows_lock_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  // Finds the window that owns a view by comparing pointers; null when that window has already
  // been removed.
  std::shared_ptr<GtkWindowImpl> window_for_view(WebKitWebView* view) {
    std::lock_guard lock(windows_lock_);
    for (auto& [l, w] : windows_)
      if (w->view() == view) return w;
    return nullptr;
  }

  // Main thread: the page announced its channel (at document start) or started a new load.
  void set_page_ready(bool ready) {
    {
      std::lock_guard lock(events_lock_);
      page_ready_ = ready;
    }
    // `flush_events` takes `events_lock_` itself, so it is called after the scope above has
    // released it.
    if (ready) flush_events();
  }

  // Takes the whole queue in one swap and builds the scripts without the lock, so other threads
  // can keep emitting meanwhile. While the page is not ready the queue is left untouched, and
  // events wait across a reload instead of going to a page that is on its way out.
  void flush_events() {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(events_lock_);
      if (!page_ready_) {
        flush_scheduled_ = false;  // `set_page_ready(true)` flushes what waits
        return;
      }
      batch.swap(events_);
      flush_scheduled_ = false;
    }
    if (batch.empty()) return;
    std::vector<WebKitWebView*> views;
    {
      std::lock_guard lock(windows_lock_);
      for (auto& [l, w] : windows_) views.push_back(w->view());
    }
    // Large bursts go out in slices so no single script grows without bound.
    std::string script;
    // Closes the array and the call, runs the script in each view and empties the buffer, so the
    // next event starts a new prefix. An empty buffer sends nothing, which makes the last call
    // after the loop harmless.
    auto send = [&] {
      if (script.empty()) return;
      script += "]);";
      for (auto* v : views) webkit_web_view_evaluate_javascript(v, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
      script.clear();
    };
    for (auto& e : batch) {
      // Two events "a" and "b" give deliver([a,b]); in one script. The && in front skips the call
      // in a document where the channel object is missing.
      if (script.empty()) script = "window.__PENDRA_IPC__&&window.__PENDRA_IPC__.deliver([";
      else script += ',';
      script += e;
      // The size is tested after appending, so a slice may pass 1048576 bytes by up to its last
      // event, and one large event is sent whole rather than cut.
      if (script.size() > (1u << 20)) send();
    }
    send();
  }

  // `Builder::run` fills these three in before the main loop starts; the page callback then reads
  // them on the main thread without a lock.
  std::set<std::string> allowed_plugins;
  bool automation = false;
  CommandHandler handler;

 private:
  Runtime runtime_;
  std::mutex windows_lock_;
  // Holds the reference that keeps a window object alive for the GTK signal handlers, which carry
  // only a raw pointer to it.
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::mutex events_lock_;
  std::deque<std::string> events_;
  bool flush_scheduled_ = false;
  bool page_ready_ = false;  // guarded by events_lock_ for the check in flush, set on main
  std::atomic<int> exit_status_{0};
};

// Never deleted, so posted jobs and worker tasks may keep its plain address.
GtkApp* g_app = nullptr;
std::string g_test_assets;

// ---- page channel ----

void answer_on_main(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& text) {
  // On success `text` must already be JSON, since it is pasted in unquoted: 7 becomes
  // {"ok":true,"value":7}. An error is plain text and is quoted by `dump`. Empty text on success
  // leaves an envelope that does not parse, and the page then gets the "invalid answer" error.
  std::string envelope = ok ? "{\"ok\":true,\"value\":" + text + "}" : Json{{"ok", false}, {"error", text}}.dump();
  JSCValue* value = jsc_value_new_from_json(ctx, envelope.c_str());
  if (!value) value = jsc_value_new_from_json(ctx, R"({"ok":false,"error":"invalid answer"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// An answer is built in the context of the message it answers, held until the answer has gone.
// Built in a context of our own (a second JavaScript VM in this process), any answer of a few
// hundred kilobytes or more crashed the engine as that VM's values were torn down.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* message_context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(message_context);
  // Shared by the copies of the `Reply` and the job it may post; the last one to go drops both
  // references taken above.
  struct Holder {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    ~Holder() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    }
  };
  std::shared_ptr<Holder> holder(new Holder{reply, message_context});
  return Reply([holder](bool ok, std::string text) {
    if (on_main()) {
      answer_on_main(holder->reply, holder->ctx, ok, text);
      return;
    }
    post_main([holder, ok, text = std::move(text)] { answer_on_main(holder->reply, holder->ctx, ok, text); });
  });
}

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty string, so callers cannot tell these from an empty value.
std::string text_arg(const Json& args, const char* key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Runs on the main thread, after `on_page_message` has checked the permission. Each branch answers
// the call and returns; a name that matches none is rejected at the end.
void run_plugin(GtkApp& app, GtkWindowImpl& window, CommandCall& call) {
  const std::string& n = call.name;
  const Json& args = call.payload.value;
  auto status_reply = [&](const Status& st) {
    if (st) call.reply.resolve(nullptr);
    else call.reply.reject(st.error());
  };
  if (n == "plugin:event|emit") {
    auto ev = text_arg(args, "event");
    if (ev.empty()) return call.reply.reject("invalid args `event` for command `emit`: missing event name");
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    return status_reply(app.emit(ev, payload));
  }
  if (n == "plugin:event|listen") {
    // Ids start at 1 and just count up. No list of listeners is kept on this side: `flush_events`
    // sends each event to the views whoever listens, which is why `unlisten` has nothing to undo.
    static std::atomic<std::uint64_t> next{1};
    return call.reply.resolve(next++);
  }
  if (n == "plugin:event|unlisten") return call.reply.resolve(nullptr);
  if (n == "plugin:window|show") return status_reply(window.show());
  if (n == "plugin:window|hide") return status_reply(window.hide());
  if (n == "plugin:window|minimize") return status_reply(window.minimize());
  if (n == "plugin:window|set_focus") return status_reply(window.set_focus());
  if (n == "plugin:window|close") return status_reply(window.close());
  if (n == "plugin:window|set_always_on_top") {
    // A missing or non-boolean value counts as false and so turns the setting off.
    bool on = args.is_object() && args.contains("value") && args["value"].is_boolean() && args["value"].get<bool>();
    return status_reply(window.set_always_on_top(on));
  }
  if (n == "plugin:webview|set_webview_focus") {
    gtk_widget_grab_focus(GTK_WIDGET(window.view()));
    return call.reply.resolve(nullptr);
  }
  if (n == "plugin:webview|webview_position") return call.reply.resolve(Json{{"x", 0}, {"y", 0}});
  if (n == "plugin:webview|webview_size") {
    GtkWidget* v = GTK_WIDGET(window.view());
    int scale = gtk_widget_get_scale_factor(v);
    return call.reply.resolve(
        Json{{"width", gtk_widget_get_allocated_width(v) * scale}, {"height", gtk_widget_get_allocated_height(v) * scale}});
  }
  if (n == "plugin:shell|open") return status_reply(open_in_browser(text_arg(args, "path")));
  if (n == "plugin:automation|emit_burst") {  // events sent from a worker thread, in order
    std::string ev = text_arg(args, "event");
    std::uint64_t count = args.is_object() ? args.value("count", std::uint64_t(0)) : 0;
    // The name and the count are copied because the call has returned by the time the task runs.
    // Payloads are the numbers 0 to count - 1, and the page may get its answer before the events.
    app.runtime().spawn([&app, ev, count] {
      for (std::uint64_t i = 0; i < count; ++i) (void)app.emit(ev, i);
    });
    return call.reply.resolve(nullptr);
  }
  if (n == "plugin:automation|print") {
    write_answer(text_arg(args, "text") + "\n");
    return call.reply.resolve(nullptr);
  }
  call.reply.reject(fmt::format("{} is not built yet", n));
}

void on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view_ptr) {
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  GtkApp& app = *g_app;
  // Made before the checks so that each early return below can still answer the page; a call left
  // unanswered would keep its promise pending.
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  // Tested first, before the message is read, so a foreign page cannot even mark itself ready or
  // write to the log.
  if (!app_origin(webkit_web_view_get_uri(view))) {
    TV_WARN(kTarget, "拒绝来自非应用来源的调用: {}", webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
    answer.reject("calls are answered only for the application's own pages");
    return;
  }
  // Our reader rather than the DOM's own parser: an answer with a pasted image is a message of
  // many megabytes, which the strict reader takes in about an eighth of the time.
  char* raw = jsc_value_to_json(value, 0);
  Json msg;
  if (raw) {
    // Text that does not parse leaves `msg` null, which the object test below turns into
    // "malformed call".
    if (auto parsed = json::parse(raw)) msg = std::move(*parsed);
  }
  g_free(raw);
  if (!msg.is_object()) return answer.reject("malformed call");
  std::string kind = msg.value("kind", std::string("invoke"));
  if (kind == "ready") {
    // Releases the events queued since the load began; they are flushed before this call is
    // answered.
    app.set_page_ready(true);
    return answer.resolve(nullptr);
  }
  if (kind == "console") {
    std::string level = msg.value("level", std::string("log"));
    std::string text = msg.value("text", std::string());
    if (level == "error") TV_WARN(kPageTarget, "{}", text);
    else TV_DEBUG(kPageTarget, "[{}] {}", level, text);
    return answer.resolve(nullptr);
  }
  // This reference keeps the window object alive through the call, even when the command is the
  // one that closes it and removes it from the map.
  auto window = app.window_for_view(view);
  if (!window) return answer.reject(kGone);
  CommandCall call;
  call.name = msg.value("cmd", std::string());
  call.window_label = window->label();
  // A raw call is only marked as bytes here, and its "args" are not copied into the payload.
  if (msg.value("raw", false)) {
    call.payload.bytes = true;
  } else if (auto args = msg.find("args"); args != msg.end()) {
    call.payload.value = std::move(*args);
  }
  call.reply = std::move(answer);
  if (call.name.starts_with("plugin:")) {
    // Automation commands need no entry in the permission list, but they pass only while
    // automation is on.
    bool allowed = app.allowed_plugins.contains(call.name) || (app.automation && call.name.starts_with("plugin:automation|"));
    if (!allowed) {
      TV_WARN(kTarget, "拒绝插件调用: {}", call.name);
      return call.reply.reject(fmt::format(fmt::runtime(kPluginRefused), call.name));
    }
    return run_plugin(app, *window, call);
  }
  // The handler returns whether it knows the command. When it returns false it must leave the
  // reply unanswered, because the call is rejected here.
  bool known = app.handler && app.handler(app, call);
  if (!known) call.reply.reject(fmt::format(fmt::runtime(kCommandNotFound), call.name));
}

// ---- app scheme ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (app_origin(uri)) asset = g_test_assets.empty() ? lookup_asset(path ? path : "/") : lookup_asset_in(g_test_assets, path ? path : "/");
  int status = asset ? 200 : 404;
  std::string body = asset ? std::move(asset->bytes) : std::string("not found");
  std::string mime = asset ? std::move(asset->mime) : std::string("text/plain");
  gsize size = body.size();
  // The memory stream reads these bytes in place without copying them, so the string has to live
  // as long as the stream. Attaching it to the stream object frees it at that moment, which is why
  // the stream's own free callback does nothing.
  auto* heap = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(heap->data(), gssize(size), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "body", heap, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(resp, guint(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes over the headers, so they are not released here, unlike the response and
  // the stream below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---- policy ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (is_openable_url(u)) {
      if (auto st = open_in_browser(u); !st) TV_WARN(kTarget, "打开外部链接失败: {}", st.error());
    } else {
      TV_WARN(kTarget, "拒绝打开新窗口: {}", u);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (app_origin(uri)) return FALSE;
  TV_WARN(kTarget, "拒绝导航: {}", u);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // From here until the new document sends "ready", events stay queued.
  if (event == WEBKIT_LOAD_STARTED) g_app->set_page_ready(false);
}

// ---- window events ----

GtkWindowImpl* impl_of(gpointer p) { return static_cast<GtkWindowImpl*>(p); }

// TRUE stops GTK's default action, which is to destroy the window; FALSE lets it go on to
// `on_destroy`.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent e{WindowEventKind::CloseRequested};
  return impl_of(p)->deliver(e) ? TRUE : FALSE;
}
void on_destroy(GtkWidget*, gpointer p) {
  auto* w = impl_of(p);
  // Marked before removal, so anyone still holding the object gets the "gone" error. The label is
  // copied because the object that owns it may be freed inside `remove_window`.
  w->mark_destroyed();
  std::string label = w->label();
  g_app->remove_window(label);  // may drop the last reference: nothing after this
}
// The native handler hears of the change first, then the page. FALSE lets GTK carry on with its
// own focus handling.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent e{WindowEventKind::Focused};
  impl_of(p)->deliver(e);
  g_app->emit(kEventFocus, nullptr);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent e{WindowEventKind::Blurred};
  impl_of(p)->deliver(e);
  g_app->emit(kEventBlur, nullptr);
  return FALSE;
}
// GTK can send this event with nothing changed, and such repeats are dropped. Positions and sizes
// go to the page in physical pixels: a width of 800 at scale 2 is sent as 1600. When both changed,
// the resize is reported before the move.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* c, gpointer p) {
  bool moved = false, resized = false;
  auto* w = impl_of(p);
  if (!w->last_configure(c->x, c->y, c->width, c->height, moved, resized)) return FALSE;
  int scale = gtk_widget_get_scale_factor(widget);
  if (resized) {
    WindowEvent e{WindowEventKind::Resized};
    w->deliver(e);
    g_app->emit(kEventResized, Json{{"width", c->width * scale}, {"height", c->height * scale}});
  }
  if (moved) {
    WindowEvent e{WindowEventKind::Moved};
    w->deliver(e);
    g_app->emit(kEventMoved, Json{{"x", c->x * scale}, {"y", c->y * scale}});
  }
  return FALSE;
}

// ---- GLib logs ----

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key(fields[i].key);
    auto value = [&] {
      // A negative length marks a value ended by a zero byte; otherwise the length counts the
      // bytes and no terminator may be assumed.
      return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                  : std::string(static_cast<const char*>(fields[i].value), std::size_t(fields[i].length));
    };
    if (key == "MESSAGE") message = value();
    else if (key == "GLIB_DOMAIN") domain = value();
  }
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    TV_WARN("tervane::shell::glib", "[{}] {}", domain, message);
  else
    TV_DEBUG("tervane::shell::glib", "[{}] {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

WebKitWebView* g_automation_view = nullptr;

// Hands a test session the app's existing view instead of opening a new one, so the tests drive
// the real window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_automation_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

// Registrars add up and run in the order given, while a second `invoke_handler` or `setup`
// replaces the first.
Builder& Builder::manage_with(std::function<void(ManagedState&)> registrar) {
  registrars_.push_back(std::move(registrar));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<int, std::string> Builder::run(const AppDescription& d) {
  install_stdio_guard();
  // Must come before anything that may use `call_main`, which relies on this id to recognise the
  // main thread.
  g_main_thread = std::this_thread::get_id();
  // Installed ahead of GTK's start so that its first messages are caught as well. GLib accepts a
  // writer only once per process, so `run` cannot be called a second time.
  g_log_set_writer_func(glib_writer, nullptr, nullptr);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));

  auto* app = new GtkApp();  // lives until the process ends
  g_app = app;
  for (auto& r : registrars_) r(app->state());
  app->handler = handler_;
  app->allowed_plugins = resolve_permissions(d.permissions);
  const char* automation = std::getenv(kAutomationEnv);
  app->automation = automation && std::string_view(automation) == "1";
  // The test directory is honoured only when automation is on; otherwise the variable is ignored
  // and the built-in assets are served.
  if (app->automation) {
    if (const char* dir = std::getenv(kTestAssetsEnv)) g_test_assets = dir;
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (auto base = fs::data_dir()) {
    auto dir = (*base / "tervane" / "webview").string();
    auto cache = (*base / "tervane" / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  } else {
    // Without a data directory the web view keeps its data in memory, and nothing of it survives
    // the run.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // The literal here and on the next call has to be the scheme registered above, or these two
  // settings would not apply to the app's pages.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  if (app->automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Runs before the page's own scripts, so the channel is there when they start, and only in the
  // top frame, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(ipc_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence `g_object_new` with properties rather than setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            app->automation ? TRUE : FALSE, nullptr));
  g_automation_view = view;
  // Connected before the channel is registered, so no message can arrive without a receiver. The
  // suffix limits the callback to this channel and must equal the name registered below.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(on_page_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannel, nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  const WindowDecl& wd = d.window;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), wd.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), int(wd.size.width), int(wd.size.height));
  gtk_window_set_resizable(GTK_WINDOW(win), wd.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wd.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), wd.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  if (wd.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  auto window = std::make_shared<GtkWindowImpl>(wd.label, GTK_WINDOW(win), view);
  window->set_initial_hints(wd.min_size, wd.max_size);
  // The map must own the window before the signals are connected, since they receive a bare
  // pointer and `on_destroy` relies on this entry to release the object.
  app->add_window(window);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), window.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), window.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), window.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), window.get());

  std::string start = std::string(kAppOrigin) + "/" + wd.page;
  webkit_web_view_load_uri(view, start.c_str());
  if (wd.visible) gtk_widget_show_all(win);
  if (wd.focus) gtk_window_present(GTK_WINDOW(win));

  // The window is already in place, so the hook can look it up and emit events, which wait for the
  // page. The loop is not running yet, so the hook must not wait for a worker that is itself
  // inside `call_main`.
  if (setup_) setup_(*app);
  // The hook may already have asked to exit. The quit request had no loop to stop then, so
  // entering one now would leave it running.
  if (!g_exiting) gtk_main();
  // Covers a loop that ended without `exit`: waiting threads give up at their next check, and
  // later exit requests no longer change the status.
  g_exiting = true;
  return app->exit_status();
}

}  // namespace tv::shell
