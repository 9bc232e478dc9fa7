// pendra's desktop web-view shell on GTK3 + WebKitGTK 4.1.
//
// What the program sees of it:
//   * `App`, the application handle: windows by label, events to the page (`emit`, from any
//     thread, delivered in order), the command runtime, managed state by type, and `exit`.
//   * `Window`, the operations on one window; every call is carried out on the main thread
//     (callers on other threads wait for it). `FakeApp` / `FakeWindow` (fake.hpp) stand in for
//     tests.
//   * `CommandCall`, one page call of `invoke(name, args)`: the page channel (channel.hpp) routes
//     names beginning with "plugin:" to its plugin table (against the window's permission list)
//     and hands every other call to the program's command handler; a handler that returns false
//     gets "Command {} not found".
//   * `Builder::run` (gtk/), which starts GTK and the web view with the embedded page and runs
//     the loop.
// The page side of all this is frontend/src/platform/bridge.ts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "utils/json/json.hpp"

namespace tv::shell {

using json::Json;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view kShellTarget = "tervane::shell";
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
inline constexpr std::string_view kPluginRefused = "{} not allowed: the window's permissions do not grant it";
inline constexpr std::string_view kMainWindow = "main";
// The app origin; every page request and bridge call must come from it.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
// Test automation (WebKitWebDriver) is allowed only when this is "1".
inline constexpr const char* kAutomationEnv = "PENDRA_AUTOMATION";
// With automation on: serve the page from this folder instead of the bundle (test pages).
inline constexpr const char* kTestAssetsEnv = "PENDRA_TEST_ASSETS";
// Program that opens outside links (argv: program URL); default xdg-open.
inline constexpr const char* kOpenerEnv = "PENDRA_URL_OPENER";

// Events the shell itself sends for the window the page lives in.
inline constexpr std::string_view kEventFocus = "pendra://window-focus";
inline constexpr std::string_view kEventBlur = "pendra://window-blur";
inline constexpr std::string_view kEventResized = "pendra://window-resized";
inline constexpr std::string_view kEventMoved = "pendra://window-moved";

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Blurred, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
  // CloseRequested only: keep the window open.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_min_size(LogicalSize size) = 0;
  virtual Status set_max_size(LogicalSize size) = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual std::expected<bool, std::string> is_minimized() = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status set_focus() = 0;
  // Closes the window without raising a close request.
  virtual Status close() = 0;
  // One handler per window; it runs on the main thread for every event of the window.
  virtual void on_event(WindowEventHandler handler) = 0;
};

// Long-lived records looked up by type. A second record of one type, or a lookup of a type never
// registered, is a programming error that ends the process.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      fatal(std::string("state already managed: ") + typeid(T).name());
  }
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& get() const {
    if (T* p = try_get<T>()) return *p;
    fatal(std::string("state not managed: ") + typeid(T).name());
  }

 private:
  [[noreturn]] static void fatal(const std::string& what);
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The command runtime: a pool with one worker per processor.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Starts a detached task.
  void spawn(std::function<void()> task);
  // Waits for running tasks and stops the workers.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Sends a named event to every window; safe from any thread; order is kept.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // Ends the event loop; the process then ends with `status`.
  virtual void exit(int status) = 0;
  virtual Runtime& runtime() = 0;
  // The system clipboard as plain text, handed on to a clipboard manager where one runs so it
  // stays after the program ends. Any thread; the work happens on the main thread.
  virtual Status set_clipboard_text(const std::string& text) {
    (void)text;
    return std::unexpected(std::string("no clipboard in this shell"));
  }
  // A folder-pick dialog over the main window, starting at `start` when given. The chosen folder,
  // nothing when it was closed without a choice, or an error when it never answered (it could not
  // open, or the program ended first). Blocks the calling thread, which must not be the main one.
  virtual std::expected<std::optional<std::string>, std::string> pick_folder(const std::optional<std::string>& start) {
    (void)start;
    return std::unexpected(std::string("no dialogs in this shell"));
  }
  ManagedState& state() { return state_; }

 private:
  ManagedState state_;
};

// The one-shot answer of a page call. Either answer may come from any thread; only the first
// counts. A reply dropped without an answer rejects the call, so a page never waits forever.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;  // ok: JSON text; else error text
  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();
  void resolve_json_text(std::string json_text);
  void resolve(const Json& value);  // a value that cannot be written rejects with the writer's text
  void reject(std::string message);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct Payload {
  Json value = Json::object();
  bool bytes = false;  // the page sent raw bytes instead of a JSON value
};

struct CommandCall {
  std::string name;
  Payload payload;
  std::string window_label;
  Reply reply;
};

// Returns false, leaving the reply untouched, when it does not know the name.
using CommandHandler = std::function<bool(App&, CommandCall&)>;

// The fixed record the shell runs: the one window and its permissions.
struct WindowDecl {
  std::string label = std::string(kMainWindow);
  std::string title;
  std::string page = "index.html";
  LogicalSize size{600, 800};
  LogicalSize min_size{600, 400};
  LogicalSize max_size{4096, 4096};
  bool center = true;
  bool always_on_top = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
};

struct AppDescription {
  WindowDecl window;
  std::vector<std::string> permissions;  // permission identifiers, e.g. "core:window:allow-close"
};

// Plugin commands ("plugin:window|close") that a permission list grants.
std::set<std::string> resolve_permissions(const std::vector<std::string>& permissions);

// The embedded page files.
struct Asset {
  std::string bytes;
  std::string mime;
};
// Exact content type by file extension; application/octet-stream for the unknown.
std::string_view mime_for_path(std::string_view path);
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'none'; child-src 'none'; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'self'; form-action 'none'";
// Looks up "/index.html" style paths in the bundle ("/" is "/index.html"); nothing for a path
// outside it.
std::optional<Asset> lookup_asset(std::string_view path);
// The same from a folder (test pages); refuses paths that leave the folder.
std::optional<Asset> lookup_asset_in(const std::string& folder, std::string_view path);

// True for http, https and mailto addresses, the only ones handed to the user's browser.
bool is_openable_url(std::string_view url);
// Starts the opener with the address as its one argument (no shell), detached.
Status open_in_browser(std::string_view url);

// WebKit paints on the GPU through OpenGL unless this is "1" (any other value keeps the GPU).
inline constexpr const char* kCpuPaintingEnv = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// True when `dri` (the kernel's /dev/dri) holds a GPU render node ("renderD…") that this
// process may open for reading and writing.
bool has_gpu_render_node(const std::filesystem::path& dri);
// Without a GPU, OpenGL is Mesa's software renderer, and painting the page through it costs the
// window's first frames a round of shader compiles that painting on the CPU does not: so then
// the page is painted on the CPU. A value the user set stays. Before WebKit starts its processes,
// which inherit the setting.
void choose_page_painting(const std::filesystem::path& dri = "/dev/dri");

class Builder {
 public:
  Builder& manage_with(std::function<void(ManagedState&)> registrar);
  Builder& invoke_handler(CommandHandler handler);
  // Runs once on the main thread after the window exists and before events are delivered.
  Builder& setup(std::function<void(App&)> hook);
  // Starts GTK and runs the loop; returns the exit status (or why the shell could not start).
  std::expected<int, std::string> run(const AppDescription& description);

 private:
  std::vector<std::function<void(ManagedState&)>> registrars_;
  CommandHandler handler_;
  std::function<void(App&)> setup_;
};

}  // namespace tv::shell
