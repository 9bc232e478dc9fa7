// The application handle of the GTK shell: its windows by label, events to the page through the
// channel's queue, the command runtime and the exit of the loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/channel.hpp"
#include "shell/gtk/window.hpp"

namespace tv::shell::gtk {

class GtkApp final : public App {
 public:
  GtkApp() : runtime_(0) {}

  std::shared_ptr<Window> get_window(std::string_view label) override;
  Status emit(std::string_view event, const Json& payload) override;
  void exit(int status) override;
  Runtime& runtime() override { return runtime_; }
  Status set_clipboard_text(const std::string& text) override;
  std::expected<std::optional<std::string>, std::string> pick_folder(const std::optional<std::string>& start) override;
  int exit_status() const { return exit_status_; }

  void add_window(const std::shared_ptr<GtkWindowImpl>& w);
  // The last window gone ends the application.
  void remove_window(const std::string& label);
  std::shared_ptr<GtkWindowImpl> window_for_view(WebKitWebView* view);

  // Main thread: the page announced its channel (at document start) or started a new load.
  void set_page_ready(bool ready);

  // Set once before the loop runs.
  std::optional<PageChannel> channel;
  std::string test_assets;  // with automation: the folder the pages come from
  WebKitWebView* automation_view = nullptr;

 private:
  void flush_events();  // main thread

  Runtime runtime_;
  std::mutex windows_lock_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  EventQueue events_;
  std::atomic<int> exit_status_{0};
};

}  // namespace tv::shell::gtk
