// One GTK window with its web view, as the program's `Window`. Every operation runs on the main
// thread; once the window is destroyed, operations answer "the window is gone".
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/channel.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/shell.hpp"

namespace tv::shell::gtk {

// Routes window requests through `op`, which runs each one as a lambda on the main thread and
// first checks that the window still exists. Queries bring their results back in captured locals.
// In the other direction, `deliver` passes an event to the stored handler and `last_configure`
// tells real moves and resizes from repeats. The GTK pointers are kept without taking a reference,
// so `mark_destroyed` has to be called when GTK destroys the window. A second, smaller type
// reaches the web view directly, without the thread hop or the check.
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
    // Adding 0.5 before the cast rounds to the nearest pixel: 799.5 becomes 800. A size of 0.3
    // would become 0, which GTK does not accept, so 1 is the floor.
    return op([&] { gtk_window_resize(window_, std::max(1, int(s.width + 0.5)), std::max(1, int(s.height + 0.5))); });
  }
  std::expected<bool, std::string> is_minimized() override {
    bool iconified = false;
    bool ok = true;
    auto st = op([&] {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
      // The GDK window exists only once the widget is realised. `op` reports just a destroyed
      // window, so this case needs its own flag.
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
      // GTK answers in logical pixels; 800x600 at scale 2 is returned as 1600x1200.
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
      // Destroying the widget directly does not raise "delete-event", so a handler gets no chance
      // to prevent this close.
      gtk_widget_destroy(w);
    });
  }
  void on_event(WindowEventHandler handler) override {
    call_main([&] { handler_ = std::move(handler); });
  }

  // Main thread only.
  bool alive() const { return alive_; }
  void mark_destroyed() { alive_ = false; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool deliver(WindowEvent& event) {
    if (handler_) handler_(event);
    return event.close_prevented;
  }
  void set_initial_hints(LogicalSize min, LogicalSize max) {
    min_ = min;
    max_ = max;
    apply_hints();
  }
  // Stores the new geometry and compares it with the previous one. With the initial -1 values, a
  // first call of (0, 0, 800, 600) reports both moved and resized; the same call again reports
  // neither.
  bool last_configure(int x, int y, int w, int h, bool& moved, bool& resized) {
    moved = x != last_x_ || y != last_y_;
    resized = w != last_w_ || h != last_h_;
    last_x_ = x, last_y_ = y, last_w_ = w, last_h_ = h;
    return moved || resized;
  }

 private:
  // `alive_` is read inside the main-thread job, in the same step as `fn`, so the window cannot be
  // destroyed between the check and the use.
  Status op(const std::function<void()>& fn) {
    bool gone = false;
    if (!call_main([&] {
          if (!alive_) {
            gone = true;
            return;
          }
          fn();
        }))
      return std::unexpected(std::string(kWindowGone));
    if (gone) return std::unexpected(std::string(kWindowGone));
    return {};
  }
  // Both limits are sent on each call because one hints structure carries them together; changing
  // the minimum must not lose the maximum.
  void apply_hints() {
    GdkGeometry g{};
    g.min_width = int(min_.width + 0.5);
    g.min_height = int(min_.height + 0.5);
    g.max_width = int(max_.width + 0.5);
    g.max_height = int(max_.height + 0.5);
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

// The web view of a window, for the plugin commands that reach it.
class GtkPageView final : public PageView {
 public:
  // Keeps a borrowed pointer and calls GTK at once, so use it on the main thread and only while
  // the view exists.
  explicit GtkPageView(WebKitWebView* view) : view_(view) {}
  void focus() override { gtk_widget_grab_focus(GTK_WIDGET(view_)); }
  PhysicalSize size() override {
    GtkWidget* v = GTK_WIDGET(view_);
    int scale = gtk_widget_get_scale_factor(v);
    return {std::uint32_t(std::max(0, gtk_widget_get_allocated_width(v) * scale)),
            std::uint32_t(std::max(0, gtk_widget_get_allocated_height(v) * scale))};
  }

 private:
  WebKitWebView* view_;
};

}  // namespace tv::shell::gtk
