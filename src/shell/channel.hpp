// The page channel, the part of the shell that needs no window system: reading the page's
// message envelope, the origin gate, routing to the plugin table (behind the window's permission
// list) or to the program's command handler, and the ordered, batched delivery of events to the
// page. gtk/ feeds it the messages of the real web view; tests feed it with the fake app.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace tv::shell {

inline constexpr std::string_view kForeignOrigin = "calls are answered only for the application's own pages";
inline constexpr std::string_view kMalformedCall = "malformed call";
inline constexpr std::string_view kWindowGone = "the window is gone";
inline constexpr std::string_view kPluginNotBuilt = "{} is not built yet";

// True for the app origin itself and every address below it.
bool is_app_origin(std::string_view uri);

// A file the page made and hands the user (an exported report): a blob of the app origin. No
// other download is let through.
bool is_page_download(std::string_view uri);
// Where such a file is saved in `folder`: the page's name reduced to one plain file name
// ("download" when nothing is left), with " (2)", " (3)"… before the extension while the name
// is taken, so no file of the user's is overwritten.
std::filesystem::path download_target(const std::filesystem::path& folder, std::string_view suggested);

// One message of the injected script: the page is ready, a console line, or a call.
struct PageMessage {
  enum class Kind { Ready, Console, Invoke };
  Kind kind = Kind::Invoke;
  std::string level, text;  // Console
  std::string command;      // Invoke
  Payload payload;          // Invoke
};
// Reads the JSON text of one message; the error is the rejection text.
std::expected<PageMessage, std::string> read_page_message(std::string_view json_text);

// What plugin commands reach of the web view itself.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual void focus() = 0;
  virtual PhysicalSize size() = 0;  // physical pixels
};

struct PluginCall {
  App& app;
  Window& window;
  PageView& view;
  CommandCall& call;
};
using PluginHandler = std::function<void(PluginCall&)>;

// The plugin commands the shell answers itself, by full name ("plugin:window|close").
const std::map<std::string, PluginHandler, std::less<>>& plugin_table();

// Events waiting for the page. Events keep the order they were sent in; while the page has not
// announced its channel they wait, so nothing sent during start-up is lost.
class EventQueue {
 public:
  // Adds one event; true when the caller must schedule a flush (none is pending).
  std::expected<bool, std::string> push(std::string_view event, const Json& payload);
  // The page announced (true) or lost (false) its channel.
  void set_ready(bool ready);
  // The scripts that deliver what waits, in order, each holding about 1 MiB at most; nothing
  // while the page is not ready (the events stay). Ends the pending flush either way.
  std::vector<std::string> take_scripts();

 private:
  std::mutex mutex_;
  std::deque<std::string> events_;
  bool flush_scheduled_ = false;
  bool page_ready_ = false;
};

// Routes the page's messages of one application.
class PageChannel {
 public:
  struct Settings {
    std::set<std::string> allowed_plugins;  // from the window's permissions
    bool automation = false;                // test automation: "plugin:automation|…" allowed too
    CommandHandler handler;                 // the program's commands
    std::function<void()> page_ready;       // the page announced its channel
  };
  PageChannel(App& app, Settings settings) : app_(app), settings_(std::move(settings)) {}

  // One message from the page at `uri`, sent from `window` / `view` (null once they are gone);
  // `reply` answers it, now or later.
  void receive(std::string_view uri, std::string_view message, const std::shared_ptr<Window>& window, PageView* view,
               Reply reply);

 private:
  App& app_;
  Settings settings_;
};

}  // namespace tv::shell
