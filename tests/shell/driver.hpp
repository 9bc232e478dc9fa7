// Drives a real pendra window: Xvfb + WebKitWebDriver on a free loopback port, a session whose
// browser is a wrapper that turns automation on and execs pendra with the given arguments.
// Everything started here is one process group, ended when the driver goes out of scope.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "utils/crypto/crypto.hpp"

namespace tv::testing {

namespace stdfs = std::filesystem;
using nlohmann::json;

inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Outside services of the real page (release feed, location) point here: nothing listens on port 1.
inline constexpr const char* kClosedService = "http://127.0.0.1:1";

// Why a real window cannot be driven here ("" when it can).
inline std::string missing_window_tools() {
  for (const char* p : {"xvfb-run", "WebKitWebDriver"})
    if (std::system((std::string("command -v ") + p + " >/dev/null 2>&1").c_str()) != 0)
      return std::string(p) + " is not installed (scripts/install-deps)";
  return "";
}

// Where a test's screenshots go: TV_SCREENSHOT_DIR, else the temporary folder.
inline stdfs::path screenshot_dir() {
  const char* dir = std::getenv("TV_SCREENSHOT_DIR");
  return dir ? stdfs::path(dir) : stdfs::temp_directory_path();
}

struct WindowOptions {
  std::string pendra;                  // the program
  std::string assets;                  // test page folder
  std::vector<std::string> args;       // pendra's arguments
  std::vector<std::pair<std::string, std::string>> env;
};

class WindowDriver {
 public:
  // `dir` holds the home, the wrapper and pendra's captured stdout / stderr.
  WindowDriver(stdfs::path dir, WindowOptions o) : dir_(std::move(dir)), port_(free_port()), http_("127.0.0.1", port_) {
    stdfs::create_directories(dir_ / "home");
    std::ofstream w(dir_ / "pendra-wrapper");
    w << "#!/bin/sh\n"
      << "export PENDRA_AUTOMATION=1\n"
      << "export PENDRA_TEST_ASSETS='" << o.assets << "'\n"
      << "export HOME='" << (dir_ / "home").string() << "'\n"
      << "export XDG_CONFIG_HOME='" << (dir_ / "home/.config").string() << "'\n"
      << "export XDG_DATA_HOME='" << (dir_ / "home/.local/share").string() << "'\n"
      << "export TMPDIR='" << dir_.string() << "'\n"
      // The page checks for updates at start: the feed and the location service are a closed port.
      << "export TERVANE_RELEASE_FEED_BASE='" << kClosedService << "'\n"
      << "export TERVANE_GEO_BASE_URL='" << kClosedService << "'\n";
    for (auto& [k, v] : o.env) w << "export " << k << "='" << v << "'\n";
    w << "exec '" << o.pendra << "' \"$@\" >'" << (dir_ / "stdout").string() << "' 2>'" << (dir_ / "stderr").string()
      << "'\n";
    w.close();
    stdfs::permissions(dir_ / "pendra-wrapper", stdfs::perms::owner_all);
    http_.set_connection_timeout(5);
    http_.set_read_timeout(20);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      int log = ::open((dir_ / "driver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      std::string port = "--port=" + std::to_string(port_);
      ::execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "WebKitWebDriver", port.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", (dir_ / "pendra-wrapper").string()}, {"args", o.args}}}}}}}};
    auto r = post("/session", caps);
    if (r && r->contains("value") && (*r)["value"].contains("sessionId"))
      session_ = (*r)["value"]["sessionId"].get<std::string>();
    else
      error_ = r ? r->dump() : std::string("no answer from WebKitWebDriver");
  }

  ~WindowDriver() {
    if (!session_.empty()) http_.Delete(("/session/" + session_).c_str());
    stop();
  }

  bool ok() const { return !session_.empty(); }
  const std::string& error() const { return error_; }
  const stdfs::path& dir() const { return dir_; }

  // Runs an async script (its last argument is the callback) and returns its value, or the
  // driver's error object.
  json run(const std::string& script, json args = json::array()) {
    auto r = post("/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
    if (!r) return json{{"driver_error", "no answer"}};
    return (*r)["value"];
  }
  json sync(const std::string& script) {
    auto r = post("/session/" + session_ + "/execute/sync", {{"script", script}, {"args", json::array()}});
    if (!r) return json{{"driver_error", "no answer"}};
    return (*r)["value"];
  }
  bool click(const std::string& css) {
    auto found = post("/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return false;
    std::string id = (*found)["value"].begin().value().get<std::string>();
    auto r = post("/session/" + session_ + "/element/" + id + "/click", json::object());
    return r && (*r)["value"].is_null();
  }
  // Waits until `script` (sync) returns true.
  bool wait_for(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (sync(script) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until a toast holding `text` shows.
  bool has_toast(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_for("return [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes(" +
                        json(text).dump() + "))",
                    limit);
  }
  std::string pendra_stdout() const { return read_text(dir_ / "stdout"); }
  // The window as a base64 PNG (empty when the driver gave none).
  std::string screenshot_base64() {
    auto r = http_.Get(("/session/" + session_ + "/screenshot").c_str());
    if (!r) return "";
    auto v = json::parse(r->body, nullptr, false);
    return !v.is_discarded() && v["value"].is_string() ? v["value"].get<std::string>() : "";
  }

  // The window as a PNG file, once the page's animations of `settle` are over; false without one.
  bool save_screenshot(const stdfs::path& to, std::chrono::milliseconds settle = std::chrono::milliseconds(400)) {
    std::this_thread::sleep_for(settle);
    auto png = crypto::base64_decode(screenshot_base64());
    if (!png || png->empty()) return false;
    std::ofstream(to, std::ios::binary) << *png;
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    pid_ = -1;
    ::kill(-group, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 40 && !reaped; ++i) {
      reaped = ::waitpid(group, nullptr, WNOHANG) == group;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-group, SIGKILL);  // whatever of the group is left (Xvfb, the driver, pendra)
    if (!reaped) ::waitpid(group, nullptr, 0);
  }

  // The process group of the driver, the program and WebKit's helpers.
  pid_t group() const { return pid_; }

 private:
  bool ready() {
    auto r = http_.Get("/status");
    return r && r->status == 200;
  }
  std::optional<json> post(const std::string& path, const json& body) {
    auto r = http_.Post(path.c_str(), body.dump(), "application/json");
    if (!r) return std::nullopt;
    auto v = json::parse(r->body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  stdfs::path dir_;
  int port_;
  httplib::Client http_;
  pid_t pid_ = -1;
  std::string session_;
  std::string error_;
};

}  // namespace tv::testing
