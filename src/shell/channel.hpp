// The page channel, the part of the shell that needs no window system: reading the page's
// message envelope, the origin gate, routing to the plugin table (behind the window's permission
// list) or to the program's command handler, and the ordered, batched delivery of events to the
// page. gtk/ feeds it the messages of the real web view; tests feed it with the fake app.
#pragma once

#include <cstdint>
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
//
// A stream of events that each repeat a growing text (the enhancement's answer so far) would hand
// the page the same text again and again, megabytes for a short answer. So an event whose
// top-level text field starts with the same field of the event just before it, when that is an
// event of the same name still waiting, goes out as `[name, payload, [field, …]]` with only the
// new tail in the field; the page's transport puts the text back together before any listener
// sees it. Such an event and the one it extends always go out in one script.
class EventQueue {
 public:
  // Adds one event; true when the caller must schedule a flush (none is pending).
  std::expected<bool, std::string> push(std::string_view event, const Json& payload);
  // The page announced (true) or lost (false) its channel.
  void set_ready(bool ready);
  // The scripts that deliver what waits, in order, each closed once past about 1 MiB though never
  // between an event and the one it extends; nothing while the page is not ready (the events
  // stay). Ends the pending flush either way.
  std::vector<std::string> take_scripts();

 private:
  struct Waiting {
    std::string text;  // the batch entry
    std::uint64_t seq;
    bool extends;      // sent as a tail of the entry before it
  };
  // The newest event pushed, as the next one of its name may extend it.
  struct Newest {
    std::uint64_t seq = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> texts;  // its long top-level text fields
    std::size_t chain_bytes = 0;  // the tails sent since the last event sent whole
  };

  std::mutex push_mutex_;  // one push at a time: entries are encoded against `newest_`
  Newest newest_;
  std::uint64_t next_seq_ = 1;
  std::mutex mutex_;
  std::deque<Waiting> events_;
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
