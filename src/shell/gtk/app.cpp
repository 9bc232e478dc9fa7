/*
 * Lets commands on other threads reach the GTK windows by passing work to the main thread. Events
 * go into a queue and leave it as scripts evaluated in the web view of each window, once the page
 * is ready. The clipboard and the folder dialog make their caller wait for the main thread, and
 * give up when the loop is ending. The window map has its own lock, which is released before
 * scripts are evaluated or an exit is requested. Removing the last window requests the exit.
 */
#include "shell/gtk/app.hpp"

#include <chrono>
#include <future>

#include "shell/gtk/main_thread.hpp"

namespace tv::shell::gtk {

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_lock_);
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

Status GtkApp::emit(std::string_view event, const Json& payload) {
  auto schedule = events_.push(event, payload);
  if (!schedule) return std::unexpected(schedule.error());
  // The queue tells whether a flush has to be posted for this event. The job holds a bare `this`,
  // so the app must outlive the jobs posted here; run() never deletes it.
  if (*schedule) post_main([this] { flush_events(); });
  return {};
}

void GtkApp::exit(int status) {
  // The first request decides the status: a window destroyed after a failed request must not
  // turn its status 1 into 0.
  if (mark_exiting()) return;
  exit_status_ = status;
  post_main([] { gtk_main_quit(); });
}

Status GtkApp::set_clipboard_text(const std::string& text) {
  // This error stands until the text has been handed over, so the early return on a null clipboard
  // reports it.
  Status st = std::unexpected(std::string("no clipboard"));
  if (!call_main([&] {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!cb) return;
        gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
        // A running clipboard manager takes a copy, so the text outlives the picker window.
        gtk_clipboard_set_can_store(cb, nullptr, 0);
        gtk_clipboard_store(cb);
        st = {};
      }))
    return std::unexpected(std::string("the window is gone"));
  return st;
}

std::expected<std::optional<std::string>, std::string> GtkApp::pick_folder(const std::optional<std::string>& start) {
  // The response signal arrives through the main loop; waiting for it on that thread would block
  // the loop and the answer would never come.
  if (on_main()) return std::unexpected(std::string("the folder dialog cannot wait on the main thread"));
  // One answer: a folder or nothing; an empty outer optional means the dialog went away unanswered.
  struct Pending {
    std::promise<std::optional<std::optional<std::string>>> done;
    std::atomic<bool> answered{false};
    void finish(std::optional<std::optional<std::string>> v) {
      // A promise may be set only once and throws the second time. The exchange lets the first
      // finish() through and makes the one from the destructor harmless after an answer.
      if (!answered.exchange(true)) done.set_value(std::move(v));
    }
    ~Pending() { finish(std::nullopt); }
  };
  auto pending = std::make_shared<Pending>();
  auto answer = pending->done.get_future();
  // The job holds the wait's end until the dialog takes it; a job dropped unrun ends the wait.
  post_main([this, p = pending, start] {
    GtkWindow* parent = nullptr;
    {
      std::lock_guard lock(windows_lock_);
      auto it = windows_.find(std::string(kMainWindow));
      // Without a main window the parent stays null and the dialog opens on its own.
      if (it != windows_.end()) parent = it->second->gtk_window();
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("选择保存目录", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto& held = *static_cast<std::shared_ptr<Pending>*>(data);
          std::optional<std::string> chosen;
          // On any other response `chosen` stays empty, which is still an answer: the outer
          // optional is filled and the inner one is not.
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = f;
              g_free(f);
            }
          }
          held->finish(std::optional<std::optional<std::string>>(std::move(chosen)));
          g_object_unref(d);
        }),
        new std::shared_ptr<Pending>(p), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Gives up this thread's share, so that ~Pending runs as soon as the job or the dialog lets go
  // of its own. Kept here, it would leave the wait below without an end until the application
  // exits.
  pending.reset();
  // The wait is cut into 200 ms steps so that an exit is noticed even if the dialog never answers.
  while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (exiting()) return std::unexpected(std::string("the window is gone"));
  auto v = answer.get();
  if (!v) return std::unexpected(std::string("the dialog closed without an answer"));
  return std::move(*v);
}

void GtkApp::add_window(const std::shared_ptr<GtkWindowImpl>& w) {
  std::lock_guard lock(windows_lock_);
  windows_[w->label()] = w;
}

void GtkApp::remove_window(const std::string& label) {
  bool empty;
  {
    std::lock_guard lock(windows_lock_);
    windows_.erase(label);
    // Read under the same lock as the erase, so only the removal that leaves the map empty asks
    // for the exit.
    empty = windows_.empty();
  }
  if (empty) exit(0);
}

std::shared_ptr<GtkWindowImpl> GtkApp::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_lock_);
  for (auto& [l, w] : windows_)
    if (w->view() == view) return w;
  return nullptr;
}

void GtkApp::set_page_ready(bool ready) {
  // Ready is set before the flush, so events queued while the page was loading can go out now.
  events_.set_ready(ready);
  if (ready) flush_events();
}

void GtkApp::flush_events() {
  auto scripts = events_.take_scripts();
  if (scripts.empty()) return;
  std::vector<WebKitWebView*> views;
  {
    std::lock_guard lock(windows_lock_);
    for (auto& [l, w] : windows_) views.push_back(w->view());
  }
  // Scripts form the outer loop, so each view gets the events in queue order.
  for (const auto& script : scripts)
    for (auto* v : views)
      webkit_web_view_evaluate_javascript(v, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
}

}  // namespace tv::shell::gtk
