// Parts of the shell that need no window: state, runtime, replies, permissions, assets, opener.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <asio.hpp>
#include <gio/gio.h>

#include "shell/shell.hpp"
#include "shell/stdio.hpp"
#include "utils/logger/logger.hpp"

extern "C" GResource* tv_shell_assets_get_resource(void);

namespace tv::shell {

// Ends with SIGABRT, so no destructor runs; the message has to be written first.
void ManagedState::fatal(const std::string& what) {
  write_error_text("pendra: " + what + "\n");
  std::abort();
}

struct Runtime::Impl {
  explicit Impl(unsigned n) : pool(n) {}
  asio::thread_pool pool;
};

Runtime::Runtime(unsigned workers) {
  // hardware_concurrency may return 0 when the count is unknown, and a pool without threads would
  // never run a task.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers);
}
// Blocks until the queued and running tasks have finished. It must not happen on one of the pool's
// own threads, which would wait for itself.
Runtime::~Runtime() { join(); }
void Runtime::spawn(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }
void Runtime::join() {
  if (impl_) impl_->pool.join();
}

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}
// A command that drops its Reply on some path still gives the page an answer instead of leaving
// the call pending.
Reply::~Reply() {
  if (sink_) reject("the command ended without an answer");
}
// The text is passed on unchecked, so it must already be valid JSON.
void Reply::resolve_json_text(std::string json_text) {
  if (!sink_) return;
  // The sink is taken out and cleared before it runs, so only the first answer counts, even if the
  // sink comes back to this object. The explicit null is needed because a moved-from std::function
  // has an unspecified state.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(true, std::move(json_text));
}
void Reply::resolve(const Json& value) {
  std::string text;
  // dump throws on text that is not UTF-8, which turns into a rejection. The sink is called
  // outside the try, so its own exceptions are not taken for encoding errors.
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    reject(e.what());
    return;
  }
  resolve_json_text(std::move(text));
}
void Reply::reject(std::string message) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(false, std::move(message));
}

// "core:window:allow-set-always-on-top" becomes "plugin:window|set_always_on_top", and
// "shell:allow-open" becomes "plugin:shell|open". Entries without a colon or without "allow-" are
// skipped silently.
std::set<std::string> resolve_permissions(const std::vector<std::string>& permissions) {
  std::set<std::string> out;
  for (const auto& p : permissions) {
    std::string_view rest = p;
    if (rest.starts_with("core:")) rest.remove_prefix(5);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    std::string plugin(rest.substr(0, colon));
    std::string_view perm = rest.substr(colon + 1);
    if (!perm.starts_with("allow-")) continue;
    std::string command(perm.substr(6));
    std::replace(command.begin(), command.end(), '-', '_');
    out.insert("plugin:" + plugin + "|" + command);
  }
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html"},         {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},    {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".gif", "image/gif"},         {".webp", "image/webp"},
      {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},       {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},         {".wav", "audio/wav"},         {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},        {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  // The extension is sought in the last piece only: "a.b/readme" has none and gets the
  // octet-stream default, while "img/LOGO.PNG" is lowered and gives image/png.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, m] : table)
      if (e == ext) return m;
  }
  return "application/octet-stream";
}

namespace {
// The result starts with '/', which both lookups build on: one appends it to the resource prefix,
// the other strips it. "logo.png" becomes "/logo.png".
std::string normal_request_path(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  std::string p(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  return p;
}
// Compares whole pieces between slashes, so "/a/../b" is caught while "/a..b/c" passes. The loop
// runs to i == size so that a final piece is tested too.
bool has_parent_step(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}
}  // namespace

std::optional<Asset> lookup_asset(std::string_view path) {
  std::string p = normal_request_path(path);
  if (has_parent_step(p)) return std::nullopt;
  GResource* res = tv_shell_assets_get_resource();
  if (!res) return std::nullopt;
  std::string key = "/tervane/frontend" + p;
  GBytes* bytes = g_resource_lookup_data(res, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The contents are copied before the bytes are released. GLib gives a null pointer for an empty
  // resource, hence the fallback text.
  Asset a{std::string(data ? data : "", size), std::string(mime_for_path(p))};
  g_bytes_unref(bytes);
  return a;
}

std::optional<Asset> lookup_asset_in(const std::string& folder, std::string_view path) {
  std::string p = normal_request_path(path);
  if (has_parent_step(p)) return std::nullopt;
  // The leading slash must go: joining an absolute path would replace the folder instead of
  // extending it.
  std::filesystem::path file = std::filesystem::path(folder) / p.substr(1);
  std::ifstream in(file, std::ios::binary);
  // Opening a directory as a stream can succeed on Linux, so the file type is checked as well.
  if (!in || !std::filesystem::is_regular_file(file)) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return Asset{buf.str(), std::string(mime_for_path(p))};
}

bool is_openable_url(std::string_view url) {
  auto lower_starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return lower_starts("http://") || lower_starts("https://") || lower_starts("mailto:");
}

Status open_in_browser(std::string_view url) {
  if (!is_openable_url(url)) return std::unexpected(std::string("refused to open: ") + std::string(url));
  const char* opener = std::getenv(kOpenerEnv);
  // An opener variable that is set but empty counts as unset.
  std::string program = opener && *opener ? opener : "xdg-open";
  // argv needs writable, terminated strings that live until the spawn call returns. The address is
  // one argument and no shell reads it, so spaces or quotes in it have no effect.
  std::string arg(url);
  gchar* argv[] = {program.data(), arg.data(), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP GLib double-forks, so the opener never becomes our zombie.
  gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                              nullptr, nullptr, nullptr, &error);
  // Success means that the opener was started; its exit code is not seen here.
  if (!ok) {
    std::string msg = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return std::unexpected(msg);
  }
  return {};
}

// A node counts only if this user can read and write it. A missing folder sets the error code,
// which ends the loop and gives false.
bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

// A variable that is already set wins whatever its value, even an empty one. setenv is not
// thread-safe against readers of the environment, so this belongs before other threads start.
void choose_page_painting(const std::filesystem::path& dri) {
  if (std::getenv(kCpuPaintingEnv) || has_gpu_render_node(dri)) return;
  ::setenv(kCpuPaintingEnv, "1", 0);
  TV_DEBUG(kShellTarget, "no GPU render node in {}: the page is painted on the CPU", dri.string());
}

}  // namespace tv::shell
