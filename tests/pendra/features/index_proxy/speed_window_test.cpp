// The real code-search page in a real pendra window, in a network namespace of this process's own:
// the proxy dialog's speed test, with no project indexed yet, adds one (pendra indexes it against
// the code-index fake) and then compares the proxy fake with the direct road: "测试通过".
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fakes/ostrel/fake_ostrel.hpp"
#include "fakes/proxy/fake_proxy.hpp"
#include "pendra/features/network/private_netns.hpp"
#include "shell/driver.hpp"

namespace tv::testing {
namespace {

constexpr const char* kPassword = "window-proxy-secret";
// The dialog's, the tab's and the toasts' animations before a screenshot.
constexpr std::chrono::milliseconds kSettle{800};

// Clicks the first element matching `css` whose text is `text` (trimmed).
std::string click_text(const std::string& css, const std::string& text) {
  return "const e = [...document.querySelectorAll(" + json(css).dump() + ")].find((x) => x.textContent.trim() === " +
         json(text).dump() + "); if (!e) return false; e.click(); return true";
}

TEST(SpeedTestWindow, AddedProjectIsIndexedThenTheCompareRunPasses) {
  NEED_NETNS();
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const stdfs::path shots = screenshot_dir();

  for (const char* theme : {"light", "dark"}) {
    fakes::FakeOstrel ostrel;
    // Slow enough answers for the progress to be seen.
    fakes::FakeOstrelScript slow;
    slow.delay = std::chrono::milliseconds(150);
    ostrel.set_script(slow);
    fakes::FakeProxyOptions po;
    po.username = "window-user";
    po.password = kPassword;
    fakes::FakeProxy proxy(po);
    ASSERT_TRUE(proxy.listening());

    static const stdfs::path base = stdfs::temp_directory_path();
    const stdfs::path dir = base / ("tv-speed-window-" + std::to_string(::getpid()) + "-" + theme);
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "home/.config/tervane");
    const stdfs::path project = dir / "work" / "demo-app";
    stdfs::create_directories(project / "src");
    std::ofstream(project / "src/main.ts") << "export function main() { return 1; }\n";
    std::ofstream(project / "src/db.ts") << "export const url = 'postgres://localhost/app';\n";
    std::ofstream(project / "README.md") << "# demo\n";
    json settings = {
        {"ui_config", {{"theme", theme}}},
        {"mcp_config",
         {{"tools", {{"sou", true}}},
          {"ostrel_base_url", ostrel.base_url()},
          {"ostrel_token", "window-token"},
          {"ostrel_text_extensions", {".ts", ".md"}},
          {"ostrel_proxy_enabled", true},
          {"ostrel_proxy_host", "127.0.0.1"},
          {"ostrel_proxy_port", proxy.port()},
          {"ostrel_proxy_type", "http"},
          {"ostrel_proxy_username", "window-user"},
          {"ostrel_proxy_password", kPassword}}}};
    std::ofstream(dir / "home/.config/tervane/config.json") << settings.dump();

    WindowOptions w;
    w.pendra = std::string(bin) + "/pendra";
    const std::string closed = network::testing::closed_url("");
    w.env = network::testing::closed_window_env(closed);
    {
      WindowDriver win(dir, w);
      ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=settings-app]')", std::chrono::seconds(20)))
          << read_text(dir / "stderr");
      ASSERT_EQ(win.sync(click_text(".n-tabs-tab", "MCP 工具")), true);
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=tool-card-sou] [data-testid=tool-config]')"));
      win.sync("document.querySelector('[data-testid=tool-card-sou] [data-testid=tool-config]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=open-proxy]')", std::chrono::seconds(15)))
          << read_text(dir / "stderr");
      // The settings are loaded once the address shows.
      ASSERT_TRUE(win.wait_for("return document.querySelector('[data-testid=sou-base-url] input')?.value === " +
                               json(ostrel.base_url()).dump()));
      win.sync("document.querySelector('[data-testid=open-proxy]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=sou-proxy-modal]')"));
      ASSERT_EQ(win.sync(click_text("[data-testid=sou-proxy-modal] .n-tabs-tab", "网络测速与诊断")), true);
      // Shown, not only built: the tab has slid in.
      ASSERT_TRUE(win.wait_for("const r = document.querySelector('[data-testid=speed-ready]')?.getBoundingClientRect(); "
                               "const m = document.querySelector('[data-testid=sou-proxy-modal]')?.getBoundingClientRect(); "
                               "return !!r && !!m && r.height > 0 && r.left >= m.left && r.right <= m.right"));
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("speed-test-ready-") + theme + ".png"), kSettle)) << "no screenshot";

      // Nothing indexed: the picker asks to add a project.
      win.sync("document.querySelector('[data-testid=speed-start]').click(); return true");
      ASSERT_TRUE(win.wait_for("return [...document.querySelectorAll('.n-dialog')].some((d) => d.textContent.includes('需要索引项目'))"))
          << read_text(dir / "stderr");
      ASSERT_EQ(win.sync(click_text(".n-dialog .n-button", "是")), true);
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=add-project-path] input')"));
      win.sync("const i = document.querySelector('[data-testid=add-project-path] input'); i.value = " +
               json(project.string()).dump() + "; i.dispatchEvent(new Event('input', { bubbles: true })); return true");
      ASSERT_TRUE(win.wait_for("return !document.querySelector('[data-testid=add-project-create]').disabled"));
      win.sync("document.querySelector('[data-testid=add-project-create]').click(); return true");
      ASSERT_TRUE(win.has_toast("索引完成", std::chrono::seconds(30))) << read_text(dir / "stderr");
      ASSERT_TRUE(win.wait_for("return parseInt(document.querySelector('[data-testid=speed-percentage]')?.textContent) >= 15"))
          << win.sync("return document.querySelector('[data-testid=sou-proxy-modal]')?.innerText");
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("speed-test-progress-") + theme + ".png"), kSettle)) << "no screenshot";
      ASSERT_TRUE(win.wait_for("return document.querySelector('[data-testid=speed-verdict]')?.textContent === '测试通过'",
                               std::chrono::seconds(60)))
          << win.sync("return document.querySelector('[data-testid=sou-proxy-modal]')?.innerText");
      EXPECT_TRUE(win.has_toast("测速完成"));
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=speed-project-name]').textContent"), "demo-app");
      EXPECT_EQ(win.sync("return document.querySelectorAll('[data-testid=metric-badge]').length"), 4);
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("speed-test-result-") + theme + ".png"), kSettle)) << "no screenshot";
      // The report is copied without the password.
      // A click of the driver's own: the page may write the clipboard only in answer to the user.
      ASSERT_TRUE(win.click("[data-testid=speed-copy]"));
      EXPECT_TRUE(win.has_toast("已复制测速报告（JSON）"))
          << win.sync("return [...document.querySelectorAll('.n-message')].map((m) => m.textContent).join(' | ')");
      EXPECT_EQ(win.sync("return document.body.innerText.includes(" + json(kPassword).dump() + ")"), false);
      // Exported: the same report lands in the download folder under its stamped name.
      ASSERT_TRUE(win.click("[data-testid=speed-export]"));
      EXPECT_TRUE(win.has_toast("已导出测速报告: sou-speedtest-"));
      const stdfs::path downloads = dir / "home" / "Downloads";
      auto exported = [&]() -> std::optional<stdfs::path> {
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(downloads, ec))
          if (e.path().filename().string().starts_with("sou-speedtest-") && e.path().extension() == ".json") return e.path();
        return std::nullopt;
      };
      for (int i = 0; i < 100 && !exported(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(exported()) << read_text(dir / "home/.config/tervane/log/ostrel.log");
      // Written whole once the download is done.
      json report;
      for (int i = 0; i < 50; ++i) {
        report = json::parse(read_text(*exported()), nullptr, false);
        if (!report.is_discarded()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_FALSE(report.is_discarded());
      EXPECT_EQ(report["tool"], "sou");
      EXPECT_EQ(report["result"]["success"], true);
      EXPECT_EQ(report["proxy"]["password_set"], true);
      EXPECT_EQ(report.dump().find(kPassword), std::string::npos);
    }
    // pendra indexed the project, then the test went both ways: some requests through the proxy,
    // which got the credentials, and the same searches directly.
    EXPECT_GT(ostrel.count("/batch-upload"), 0u);
    EXPECT_EQ(ostrel.count("/agents/codebase-retrieval"), 2u);
    std::size_t through_proxy = 0;
    for (const auto& line : proxy.requests()) through_proxy += line.find(ostrel.base_url()) != std::string::npos;
    EXPECT_GT(through_proxy, 0u);
    EXPECT_FALSE(proxy.credentials().empty());
    EXPECT_EQ(read_text(dir / "home/.config/tervane/log/ostrel.log").find(kPassword), std::string::npos);
    stdfs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tv::testing
