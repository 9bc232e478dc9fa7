// Starting the GTK3 + WebKitGTK shell: the web context with the app scheme, the user script and
// the page channel, the one window and its signals, navigation policy, GLib logs and test
// automation.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/channel.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/window.hpp"
#include "shell/ipc_script.hpp"
#include "shell/shell.hpp"
#include "shell/stdio.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"

namespace tv::shell {

using gtk::GtkApp;
using gtk::GtkPageView;
using gtk::GtkWindowImpl;
using gtk::adopt_main_thread;
using gtk::exiting;
using gtk::mark_exiting;
using gtk::on_main;
using gtk::post_main;

namespace {

// Names the script message handler. The signal detail and the registration in run() must both use
// it, or the page's messages do not arrive.
constexpr const char* kChannel = "pendra";

// User data for on_page_message. The view identifies the window a message came from, and `page` is
// what the channel gets for reaching that page.
struct ViewSignals {
  GtkApp* app;
  WebKitWebView* view;
  std::unique_ptr<GtkPageView> page;
};
// The window pointer does not own; the app's map keeps the window alive until on_destroy removes
// it.
struct WindowSignals {
  GtkApp* app;
  GtkWindowImpl* window;
};

// ---- page channel ----

void answer_on_main(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& text) {
  // A successful text is inserted as it stands and so must be JSON already: 42 gives
  // {"ok":true,"value":42}. An error is plain text and goes through Json, which quotes and escapes
  // it.
  std::string envelope = ok ? "{\"ok\":true,\"value\":" + text + "}" : Json{{"ok", false}, {"error", text}}.dump();
  JSCValue* value = jsc_value_new_from_json(ctx, envelope.c_str());
  // Text that does not parse gives no value; the page then gets a fixed error, so its call does
  // not stay pending.
  if (!value) value = jsc_value_new_from_json(ctx, R"({"ok":false,"error":"invalid answer"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// An answer is built in the context of the message it answers, held until the answer has gone.
// Built in a context of our own (a second JavaScript VM in this process), any answer of a few
// hundred kilobytes or more crashed the engine as that VM's values were torn down.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* message_context) {
  // A command may answer long after the signal handler has returned, so both objects need a
  // reference of their own.
  webkit_script_message_reply_ref(reply);
  g_object_ref(message_context);
  // Shared by the copies of the Reply and a posted job; the last of them to go releases both
  // references.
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
    // The answer comes from a worker thread, while JavaScript values are built on the main thread.
    // The job keeps the holder, so the Reply itself may be gone by then.
    post_main([holder, ok, text = std::move(text)] { answer_on_main(holder->reply, holder->ctx, ok, text); });
  });
}

void on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* s = static_cast<ViewSignals*>(p);
  const char* uri = webkit_web_view_get_uri(s->view);
  // The page's transport sends JSON text; a value of any other kind is read as JSON as well.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = raw ? raw : "";
  g_free(raw);
  std::shared_ptr<Window> window = s->app->window_for_view(s->view);
  // If no window owns the view any more, both the window and the page are passed as null. The
  // reply is handed over in either case.
  s->app->channel->receive(uri ? uri : "", text, window, window ? s->page.get() : nullptr,
                           make_reply(reply, jsc_value_get_context(value)));
}

// ---- app scheme ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer app_ptr) {
  const std::string& test_assets = static_cast<GtkApp*>(app_ptr)->test_assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  // An address outside the app's origin leaves `asset` empty and ends as a 404, just like an
  // unknown path.
  if (uri && is_app_origin(uri))
    asset = test_assets.empty() ? lookup_asset(path ? path : "/") : lookup_asset_in(test_assets, path ? path : "/");
  int status = asset ? 200 : 404;
  std::string body = asset ? std::move(asset->bytes) : std::string("not found");
  std::string mime = asset ? std::move(asset->mime) : std::string("text/plain");
  // Taken before the body is moved away in the next step.
  gsize size = body.size();
  auto* heap = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(heap->data(), gssize(size), [](gpointer) {});
  // The stream reads the bytes in place, without a copy, and may do so after this function
  // returns. Tying the string to the stream object frees it when the stream goes, which is why the
  // stream's own free function does nothing.
  g_object_set_data_full(G_OBJECT(stream), "body", heap, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(resp, guint(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Set on every answer from this handler, the 404 included.
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes over the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---- policy ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves other decisions, such as those on responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  // A new window is never opened inside the application: an address that passes is_openable_url
  // goes to the browser, another is logged, and the request is ignored either way.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (is_openable_url(u)) {
      if (auto st = open_in_browser(u); !st) TV_WARN(kShellTarget, "打开外部链接失败: {}", st.error());
    } else {
      TV_WARN(kShellTarget, "拒绝打开新窗口: {}", u);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Pages of the app itself load under the default policy. This comes before the download check,
  // so an app address is never turned into a download.
  if (uri && is_app_origin(uri)) return FALSE;
  if (is_page_download(u)) {
    // Turns the navigation into a download, which then passes through on_download_started and
    // on_decide_destination; the current page stays.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  TV_WARN(kShellTarget, "拒绝导航: {}", u);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- downloads: files the page hands the user go to the download folder, never over a file ----

std::filesystem::path download_folder() {
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) return d;
  if (auto home = fs::home_dir()) return *home / "Downloads";
  // An empty path means there is no place to save to; on_decide_destination cancels the download
  // then.
  return {};
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto folder = download_folder();
  std::error_code ec;
  // The comma expression creates the folder and then tests `ec`. The empty check comes first, so
  // no creation is tried without a path, and the error code overload reports failure without
  // throwing.
  if (folder.empty() || (std::filesystem::create_directories(folder, ec), ec)) {
    TV_WARN(kShellTarget, "下载失败: 没有可用的下载目录 {}", folder.string());
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto target = download_target(folder, suggested ? suggested : "");
  gchar* target_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  // The conversion fails for a path that is not absolute, for one; the download is then cancelled,
  // as WebKit needs a URI here.
  if (!target_uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // If a file already exists at the target when the download begins, the download fails and the
  // file is kept.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target_uri);
  g_free(target_uri);
  TV_INFO(kShellTarget, "保存下载: {}", target.string());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  TV_WARN(kShellTarget, "下载失败: {}", error ? error->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Connected for each download as it starts, before its destination has been asked for.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer app) {
  // A new load discards the old page's listeners, so events wait in the queue until the new page
  // announces its channel and run()'s callback sets ready again.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp*>(app)->set_page_ready(false);
}

// ---- window events ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent e{WindowEventKind::CloseRequested};
  // TRUE stops GTK from destroying the window, so a prevented close leaves it open. FALSE lets the
  // destruction go on, and on_destroy follows.
  return static_cast<WindowSignals*>(p)->window->deliver(e) ? TRUE : FALSE;
}
void on_destroy(GtkWidget*, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  s->window->mark_destroyed();
  // Copied because removing the window may free it, and a reference to its label would then dangle
  // during the call.
  std::string label = s->window->label();
  s->app->remove_window(label);  // may drop the last reference to the window: nothing after this
}
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  WindowEvent e{WindowEventKind::Focused};
  // The handler inside the program hears of the focus before the page does.
  s->window->deliver(e);
  s->app->emit(kEventFocus, nullptr);
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  WindowEvent e{WindowEventKind::Blurred};
  s->window->deliver(e);
  s->app->emit(kEventBlur, nullptr);
  return FALSE;
}
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* c, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  bool moved = false, resized = false;
  // GTK can send this event with nothing changed; last_configure then returns false and no event
  // goes out. Otherwise it tells a move from a resize, and one event can be both.
  if (!s->window->last_configure(c->x, c->y, c->width, c->height, moved, resized)) return FALSE;
  // GTK reports logical units and the page gets physical pixels: 600 by 800 at scale 2 is sent as
  // 1200 by 1600. The position is scaled the same way.
  int scale = gtk_widget_get_scale_factor(widget);
  if (resized) {
    WindowEvent e{WindowEventKind::Resized};
    s->window->deliver(e);
    s->app->emit(kEventResized, Json{{"width", c->width * scale}, {"height", c->height * scale}});
  }
  if (moved) {
    WindowEvent e{WindowEventKind::Moved};
    s->window->deliver(e);
    s->app->emit(kEventMoved, Json{{"x", c->x * scale}, {"y", c->y * scale}});
  }
  return FALSE;
}

// ---- GLib logs ----

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key(fields[i].key);
    auto value = [&] {
      // A negative length marks a null-terminated string; otherwise the value is exactly that many
      // bytes and may lack the terminator.
      return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                  : std::string(static_cast<const char*>(fields[i].value), std::size_t(fields[i].length));
    };
    if (key == "MESSAGE") message = value();
    else if (key == "GLIB_DOMAIN") domain = value();
  }
  // The level is a set of bits and can carry flags besides the level itself, so it is tested with
  // a mask and not compared.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    TV_WARN("tervane::shell::glib", "[{}] {}", domain, message);
  else
    TV_DEBUG("tervane::shell::glib", "[{}] {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

// ---- test automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer app) {
  // Automation is given the one view that run() built; no second view is created for a session.
  return static_cast<GtkApp*>(app)->automation_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

}  // namespace

Builder& Builder::manage_with(std::function<void(ManagedState&)> registrar) {
  // Only stored here; run() calls the registrars in the order they were added.
  registrars_.push_back(std::move(registrar));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
  // A later call replaces the earlier hook, unlike manage_with(), which collects.
  setup_ = std::move(hook);
  return *this;
}

// Builds the shell on the calling thread, which becomes the main thread, and blocks until the loop
// ends. The result is the exit status; the error is returned only when no display can be opened.
std::expected<int, std::string> Builder::run(const AppDescription& d) {
  install_stdio_guard();
  // Must come before anything asks on_main() or posts work, since both rely on the recorded
  // thread.
  adopt_main_thread();
  // GLib allows this to be set only once per process; done before GTK starts, it also catches the
  // messages of its startup.
  g_log_set_writer_func(glib_writer, nullptr, nullptr);
  choose_page_painting();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));

  auto* app = new GtkApp();  // lives until the process ends
  // State is registered before the page starts to load, so commands find it in place from the
  // first message on.
  for (auto& r : registrars_) r(app->state());
  const char* automation_env = std::getenv(kAutomationEnv);
  // Only the exact value "1" turns automation on, and the test asset folder is read only then.
  const bool automation = automation_env && std::string_view(automation_env) == "1";
  if (automation)
    if (const char* dir = std::getenv(kTestAssetsEnv)) app->test_assets = dir;
  // Must be filled before the page loads, because on_page_message uses the channel without
  // checking for it. The last setting runs when the page announces itself and releases the queued
  // events.
  app->channel.emplace(*app, PageChannel::Settings{resolve_permissions(d.permissions), automation, handler_,
                                                   [app] { app->set_page_ready(true); }});

  WebKitWebsiteDataManager* data = nullptr;
  if (auto base = fs::data_dir()) {
    auto dir = (*base / "tervane" / "webview").string();
    auto cache = (*base / "tervane" / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  } else {
    // Without a data folder the web data is kept in memory and is gone when the process ends.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), on_scheme_request, app, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Pages of this scheme count as a secure context, which some web APIs require.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), app);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected before the page's own scripts run, so they can use it at once, and only in the top
  // frame, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(ipc_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  // The manager holds its own reference.
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  // The context, the content manager and the automation flag can be set only during construction,
  // so they are passed here and not through setters later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  app->automation_view = view;
  auto* view_signals = new ViewSignals{app, view, std::make_unique<GtkPageView>(view)};  // lives until the process ends
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // part after "::" limits the signal to this channel.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(on_page_message), view_signals);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannel, nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), app);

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
  // Added before the load starts: on_page_message finds the window for its view in this map, and
  // flush_events() reaches only the views listed there.
  app->add_window(window);
  auto* signals = new WindowSignals{app, window.get()};  // lives until the process ends
  // Connected before the window is shown, so its first focus and configure events are seen too.
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), signals);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), signals);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), signals);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), signals);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), signals);

  // The page is given without a leading slash: "index.html" becomes the app origin followed by
  // "/index.html".
  std::string start = std::string(kAppOrigin) + "/" + wd.page;
  webkit_web_view_load_uri(view, start.c_str());
  // Shows the web view inside as well. A window declared invisible waits for a later show().
  if (wd.visible) gtk_widget_show_all(win);
  if (wd.focus) gtk_window_present(GTK_WINDOW(win));

  // The hook gets a complete app with its window, but the loop is not running yet, so it must not
  // wait for work that needs the loop.
  if (setup_) setup_(*app);
  // If the hook has already requested the exit, its gtk_main_quit came too early to end this loop,
  // and gtk_main() would not return.
  if (!exiting()) gtk_main();
  // Covers a loop that ended without GtkApp::exit. Threads waiting in call_main() or pick_folder()
  // see the flag at their next 200 ms step and return.
  mark_exiting();
  return app->exit_status();
}

}  // namespace tv::shell
