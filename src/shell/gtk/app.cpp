#include "shell/gtk/app.hpp"

namespace tv::shell::gtk {

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_lock_);
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

Status GtkApp::emit(std::string_view event, const Json& payload) {
  auto schedule = events_.push(event, payload);
  if (!schedule) return std::unexpected(schedule.error());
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

void GtkApp::add_window(const std::shared_ptr<GtkWindowImpl>& w) {
  std::lock_guard lock(windows_lock_);
  windows_[w->label()] = w;
}

void GtkApp::remove_window(const std::string& label) {
  bool empty;
  {
    std::lock_guard lock(windows_lock_);
    windows_.erase(label);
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
  for (const auto& script : scripts)
    for (auto* v : views)
      webkit_web_view_evaluate_javascript(v, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
}

}  // namespace tv::shell::gtk
