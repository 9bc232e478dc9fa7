/*
 * Checks the window's support code without opening a window: permissions, page lookup, the content
 * policy, openable addresses, replies, the painting choice and the guard on the standard streams.
 * The cases compare results for fixed input and don't depend on one another. The painting case
 * changes an environment variable of the whole test process and puts it back at the end; the
 * stream case forks, so its redirections stay in the child.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/shell.hpp"
#include "shell/stdio.hpp"

namespace tv::shell {
namespace {

TEST(Permissions, TheWindowListGrantsExactlySixteenPluginCommands) {
  const std::vector<std::string> perms = {
      "core:event:allow-listen",          "core:event:allow-unlisten",
      "core:event:allow-emit",            "core:window:allow-show",
      "core:window:allow-hide",           "core:window:allow-close",
      "core:window:allow-minimize",       "core:window:allow-set-focus",
      "core:window:allow-set-always-on-top", "core:webview:allow-set-webview-focus",
      "core:webview:allow-webview-position", "core:webview:allow-webview-size",
      "shell:allow-open",                 "updater:allow-check",
      "updater:allow-download",           "updater:allow-install",
  };
  // Names change form on the way: `core:window:allow-set-always-on-top` becomes
  // `plugin:window|set_always_on_top`, without `core:` and with underscores for hyphens.
  const std::set<std::string> expected = {
      "plugin:event|emit",          "plugin:event|listen",        "plugin:event|unlisten",
      "plugin:shell|open",          "plugin:updater|check",       "plugin:updater|download",
      "plugin:updater|install",     "plugin:webview|set_webview_focus", "plugin:webview|webview_position",
      "plugin:webview|webview_size", "plugin:window|close",       "plugin:window|hide",
      "plugin:window|minimize",     "plugin:window|set_always_on_top", "plugin:window|set_focus",
      "plugin:window|show",
  };
  auto granted = resolve_permissions(perms);
  EXPECT_EQ(granted, expected);
  for (const char* refused : {"plugin:clipboard-manager|read_text", "plugin:dialog|open", "plugin:window|set_title",
                              "plugin:window|maximize"})
    EXPECT_FALSE(granted.contains(refused)) << refused;
  // Neither a deny entry nor a default set expands into commands, so a list of just these grants
  // nothing.
  EXPECT_TRUE(resolve_permissions({"core:window:deny-close", "core:window:default"}).empty());
}

TEST(Assets, ExactMimeTypes) {
  // The extension counts in either case (`a.CSS`) and is looked for in the last path segment: the
  // dot in `/dir.js/file` belongs to a folder, so the type falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},          {"/assets/index-Cv8zM6xz.js", "text/javascript"},
      {"/assets/a.CSS", "text/css"},         {"/assets/icon-128.png", "image/png"},
      {"/a.svg", "image/svg+xml"},           {"/f.woff2", "font/woff2"},
      {"/x.json", "application/json"},       {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (auto [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

TEST(Assets, BundleServesTheStartPageAndNothingOutside) {
  auto index = lookup_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->bytes.find("<title>Tervane</title>"), std::string::npos);
  auto root = lookup_asset("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes, index->bytes);
  EXPECT_FALSE(lookup_asset("/missing.js"));
  EXPECT_FALSE(lookup_asset("/../index.html"));
}

TEST(Assets, FolderServingStaysInsideTheFolder) {
  namespace stdfs = std::filesystem;
  auto dir = stdfs::temp_directory_path() / ("tv-shell-assets-" + std::to_string(::getpid()));
  stdfs::create_directories(dir / "pages");
  std::ofstream(dir / "pages" / "index.html") << "<p>x</p>";
  std::ofstream(dir / "secret.txt") << "no";
  auto page = lookup_asset_in((dir / "pages").string(), "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, "<p>x</p>");
  // secret.txt does exist one level above the served folder, so the empty result comes from
  // refusing the path, not from a missing file.
  EXPECT_FALSE(lookup_asset_in((dir / "pages").string(), "/../secret.txt"));
  EXPECT_FALSE(lookup_asset_in((dir / "pages").string(), "/"  "nothing"));
  stdfs::remove_all(dir);
}

TEST(Assets, PolicyKeepsThePageToItsOwnOrigin) {
  std::string_view csp = kContentSecurityPolicy;
  // The semicolon after `script-src 'self'` is part of the match: it shows that no further source
  // follows in that directive, whereas styles may also be inline.
  for (auto part : {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'", "img-src 'self' data:",
                    "frame-src 'none'", "object-src 'none'"})
    EXPECT_NE(csp.find(part), std::string_view::npos) << part;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string_view::npos);
}

TEST(Opener, OnlyWebAndMailAddresses) {
  for (const char* ok : {"http://x", "https://x/y?z", "HTTPS://X", "mailto:a@b"}) EXPECT_TRUE(is_openable_url(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "tel:123", "app://localhost/", "", "ftp://x",
                         " https://x"})
    EXPECT_FALSE(is_openable_url(no)) << no;
  EXPECT_FALSE(open_in_browser("file:///etc/passwd"));
}

TEST(ReplyChannel, AnswersOnceAndNeverLeavesTheCallWaiting) {
  std::vector<std::pair<bool, std::string>> got;
  {
    Reply r([&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
    r.resolve(Json{{"a", 1}});
    // The first answer settles the reply. If this one reached the callback too, `got` would hold
    // four entries instead of three.
    r.reject("late");
  }
  { Reply dropped([&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); }); }
  {
    Reply bad([&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
    // A lone 0xC3 byte opens a two-byte UTF-8 sequence that never ends, so the value has no valid
    // JSON text; the caller must then get a failure, not silence.
    bad.resolve(Json(std::string("\xc3")));
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<bool, std::string>{true, R"({"a":1})"}));
  EXPECT_FALSE(got[1].first);
  EXPECT_FALSE(got[2].first);
}

// Page painting: on the CPU only where no GPU render node can be opened, and never over the
// user's own choice.
TEST(PagePainting, CpuWithoutAGpuRenderNode) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tv-dri-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "by-path");
  std::ofstream(dir / "card0") << "";
  fs::create_symlink(dir / "gone", dir / "renderD129");  // a dangling link opens nothing
  EXPECT_FALSE(has_gpu_render_node(dir));
  EXPECT_FALSE(has_gpu_render_node(dir / "missing"));

  const char* saved = std::getenv(kCpuPaintingEnv);
  // Copied into a string, because the setenv and unsetenv calls below can invalidate the pointer
  // getenv returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case { bool node; const char* preset; const char* after; };
  // Without a node and without a preset the variable becomes "1". A preset stays as it is in both
  // directions, "0" without a node and "1" with one, and a node without a preset leaves the
  // variable unset.
  for (const Case& c : {Case{false, nullptr, "1"}, Case{false, "0", "0"}, Case{true, nullptr, nullptr}, Case{true, "1", "1"}}) {
    if (c.node) std::ofstream(dir / "renderD128") << "";
    else fs::remove(dir / "renderD128");
    EXPECT_EQ(has_gpu_render_node(dir), c.node);
    if (c.preset) ::setenv(kCpuPaintingEnv, c.preset, 1);
    else ::unsetenv(kCpuPaintingEnv);
    choose_page_painting(dir);
    const char* now = std::getenv(kCpuPaintingEnv);
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.after ? std::optional<std::string>(c.after) : std::nullopt)
        << "render node " << c.node << ", preset " << (c.preset ? c.preset : "(none)");
  }
  if (before) ::setenv(kCpuPaintingEnv, before->c_str(), 1);
  else ::unsetenv(kCpuPaintingEnv);
  fs::remove_all(dir);
}

TEST(StdioGuard, MovesTheStreamsAwayFromChildren) {
  // Run in a child so the test binary keeps its own streams.
  int pipe_out[2];
  ASSERT_EQ(::pipe(pipe_out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_out[1], 1);
    ::close(pipe_out[0]);
    ::close(pipe_out[1]);
    // Must follow the dup2 above: the guard keeps the current fd 1, here the pipe, for answers
    // before pointing fd 1 elsewhere.
    install_stdio_guard();
    // Written through fd 1 (as a helper process would): must vanish.
    (void)!::write(1, "noise\n", 6);
    int fd = answer_fd();
    bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    // The child's findings travel back as text, since a failed expectation in a forked process
    // would not reach the parent's test result.
    write_answer(cloexec && fd > 2 ? "answer\n" : "bad\n");
    ::_exit(0);
  }
  ::close(pipe_out[1]);
  // The loop stops at end of file, which comes once no write end is open; the parent therefore
  // closes its own copy before reading.
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(pipe_out[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  ::close(pipe_out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(out, "answer\n");
}

}  // namespace
}  // namespace tv::shell
