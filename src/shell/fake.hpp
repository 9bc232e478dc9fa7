// Stand-ins for the window and the application handle, for tests of commands that use them.
// FakeWindow records every operation and can be told to fail one; FakeApp keeps the emitted
// events and the exit status and runs tasks on a real runtime.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "shell/shell.hpp"

namespace tv::shell {

// Apart from label() and on_event(), each Window operation goes through record(): it logs its
// name, then either answers the error set with fail() or applies its change. A failed operation
// therefore still shows in calls() but leaves the public fields as they were.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label = std::string(kMainWindow)) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Status set_always_on_top(bool on) override { return record("set_always_on_top", [&] { always_on_top = on; }); }
  Status set_min_size(LogicalSize s) override { return record("set_min_size", [&] { min_size = s; }); }
  Status set_max_size(LogicalSize s) override { return record("set_max_size", [&] { max_size = s; }); }
  Status set_size(LogicalSize s) override { return record("set_size", [&] { size = s; }); }
  std::expected<bool, std::string> is_minimized() override {
    if (auto st = record("is_minimized", [] {}); !st) return std::unexpected(st.error());
    return minimized;
  }
  // Derived from the logical size and the scale, with the fraction cut off: a width of 601 at
  // scale 1.25 is 751.25 and comes back as 751.
  std::expected<PhysicalSize, std::string> inner_size() override {
    if (auto st = record("inner_size", [] {}); !st) return std::unexpected(st.error());
    return PhysicalSize{std::uint32_t(size.width * scale), std::uint32_t(size.height * scale)};
  }
  std::expected<double, std::string> scale_factor() override {
    if (auto st = record("scale_factor", [] {}); !st) return std::unexpected(st.error());
    return scale;
  }
  Status show() override { return record("show", [&] { visible = true; }); }
  Status hide() override { return record("hide", [&] { visible = false; }); }
  // No operation sets minimized back to false, not even show(); a test that needs a restored
  // window writes the field itself.
  Status minimize() override { return record("minimize", [&] { minimized = true; }); }
  Status set_focus() override { return record("set_focus", [] {}); }
  Status close() override { return record("close", [&] { closed = true; }); }
  void on_event(WindowEventHandler h) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Delivers an event as the shell would; returns whether a close was prevented.
  bool send(WindowEventKind kind) {
    WindowEvent e{kind};
    // The handler is copied under the lock and called after its release. mutex_ is not recursive,
    // so a handler that calls hide() or close() on this window would otherwise block in record().
    WindowEventHandler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (h) h(e);
    return e.close_prevented;
  }
  bool has_handler() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }
  // Operation name -> error text it will answer with.
  void fail(const std::string& op, std::string error) {
    std::lock_guard lock(mutex_);
    // A failure stays in force for later calls too, and a second one for the same operation
    // replaces its text. The key must equal the name the operation passes to record(), such as
    // "set_size".
    failures_[op] = std::move(error);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool always_on_top = false, visible = true, minimized = false, closed = false;
  LogicalSize min_size{}, max_size{}, size{600, 800};
  double scale = 1.0;

 private:
  // The name is logged before the failure is looked up, so refused calls count as well. `apply`
  // runs with mutex_ held and must not call another operation of this window.
  template <class F>
  Status record(const char* op, F&& apply) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(op);
    if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
    apply();
    return {};
  }
  std::string label_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  WindowEventHandler handler_;
};

class FakeApp final : public App {
 public:
  FakeApp() : runtime_(2) {}
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows.find(std::string(label));
    // An unknown label gives a null pointer, as in the GTK shell.
    return it == windows.end() ? nullptr : it->second;
  }
  Status emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    // A refused event is not kept, so `events` holds just those that were answered with success.
    if (emit_error) return std::unexpected(*emit_error);
    events.emplace_back(std::string(event), payload);
    return {};
  }
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    // The last call wins here, while GtkApp::exit keeps the first status.
    exit_status = status;
  }
  Runtime& runtime() override { return runtime_; }
  Status set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard = text;
    return {};
  }
  std::expected<std::optional<std::string>, std::string> pick_folder(const std::optional<std::string>& start) override {
    std::lock_guard lock(mutex_);
    // The start folder is noted even when the prepared answer is an error.
    dialog_starts.push_back(start);
    return dialog_answer;
  }

  std::shared_ptr<FakeWindow> add_window(std::string label = std::string(kMainWindow)) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mutex_);
    // Adding a label again replaces the map entry; the earlier window lives on only while somebody
    // holds it. The test gets the same object the command will find, so it can inspect its fields
    // afterwards.
    windows[label] = w;
    return w;
  }
  // A copy taken under the lock, for reading while tasks on the runtime may still emit; direct
  // access to `events` bypasses mutex_.
  std::vector<std::pair<std::string, Json>> emitted() {
    std::lock_guard lock(mutex_);
    return events;
  }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<std::pair<std::string, Json>> events;
  std::optional<std::string> emit_error;
  // Empty until exit() is called, which tells exit(0) apart from no exit at all.
  std::optional<int> exit_status;
  std::optional<std::string> clipboard;
  std::optional<std::string> clipboard_error;
  // What the folder dialog answers: a folder, nothing (closed without a choice), or no answer.
  std::expected<std::optional<std::string>, std::string> dialog_answer = std::optional<std::string>{};
  // One entry for each pick_folder() call; an empty entry means no start folder was given.
  std::vector<std::optional<std::string>> dialog_starts;

 private:
  std::mutex mutex_;
  // Declared last, so it is destroyed first: while the runtime is torn down, mutex_ and the
  // recorded fields still exist for its tasks.
  Runtime runtime_;
};

}  // namespace tv::shell
