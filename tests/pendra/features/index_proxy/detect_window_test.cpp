// The real settings application in a real pendra window, in a network namespace of this
// process's own: in the code-search page's proxy dialog "开始检测" finds the proxy fake on
// 127.0.0.1:7890 and fills the form with it; with a second proxy up the selection dialog opens
// and its choice lands in the form. Nothing is saved until the page saves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "fakes/proxy/fake_proxy.hpp"
#include "pendra/features/network/private_netns.hpp"
#include "shell/driver.hpp"

namespace tv::testing {
namespace {

using namespace std::chrono_literals;

json form(WindowDriver& win) {
  return win.sync(
      "const m = document.querySelector('[data-testid=sou-proxy-modal]');"
      "return { host: m.querySelector('[data-testid=proxy-host] input').value,"
      "  port: m.querySelector('[data-testid=proxy-port] input').value,"
      "  type: m.querySelector('[data-testid=proxy-type]').textContent.trim() }");
}

TEST(SouProxyWindow, DetectionFillsTheFormFromTheLocalProxyAndChoosesAmongSeveral) {
  NEED_NETNS();
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const stdfs::path shots = screenshot_dir();
  const std::string closed = network::testing::closed_url("");

  for (const char* theme : {"light", "dark"}) {
    fakes::FakeProxy http(fakes::proxy_on(7890));
    ASSERT_TRUE(http.listening());

    static const stdfs::path base = stdfs::temp_directory_path();
    const stdfs::path dir = base / ("tv-sou-proxy-window-" + std::to_string(::getpid()) + "-" + theme);
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "home/.config/tervane");
    // The form starts on a proxy the detection does not find; the update proxy is direct, so
    // only the page's detection probes the local ports.
    const std::string stored =
        std::string(R"({"ui_config":{"theme":")") + theme +
        R"("},"proxy_config":{"auto_detect":false,"enabled":false},"mcp_config":{"tools":{"sou":true},)"
        R"("ostrel_base_url":")" + closed + R"(","ostrel_token":"window-token","ostrel_proxy_enabled":true,)"
        R"("ostrel_proxy_host":"10.0.0.2","ostrel_proxy_port":3128,"ostrel_proxy_type":"https"}})";
    std::ofstream(dir / "home/.config/tervane/config.json") << stored;

    WindowOptions w;
    w.pendra = std::string(bin) + "/pendra";
    w.env = network::testing::closed_window_env(closed);
    {
      WindowDriver win(dir, w);
      ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=settings-app]')", 20s))
          << read_text(dir / "stderr");
      win.sync("[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('MCP 工具')).click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=tool-card-sou] [data-testid=tool-config]')"));
      win.sync("document.querySelector('[data-testid=tool-card-sou] [data-testid=tool-config]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=open-proxy]')", 15s)) << read_text(dir / "stderr");
      win.sync("document.querySelector('[data-testid=open-proxy]').click(); return true");
      ASSERT_TRUE(win.wait_for("return document.querySelector('[data-testid=sou-proxy-modal] [data-testid=proxy-host] input')"
                               "?.value === '10.0.0.2'"))
          << read_text(dir / "stderr");

      win.sync("document.querySelector('[data-testid=proxy-detect-start]').click(); return true");
      ASSERT_TRUE(win.has_toast("已检测到代理 127.0.0.1:7890，建议测速验证")) << read_text(dir / "stderr");
      EXPECT_EQ(form(win), (json{{"host", "127.0.0.1"}, {"port", "7890"}, {"type", "HTTP"}}));
      EXPECT_EQ(win.sync("return [...document.querySelectorAll('[data-testid=proxy-chip]')].map((c) =>"
                         " c.querySelector('[data-testid=proxy-chip-address]').textContent + ' ' + c.getAttribute('aria-pressed'))"),
                (json{"127.0.0.1:7890 true"}));
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("sou-proxy-detected-") + theme + ".png"))) << "no screenshot";

      // A second proxy, given as an extra port: both are offered, the first marked.
      fakes::FakeProxy socks(fakes::proxy_on(8888, fakes::ProxyKind::Socks5));
      ASSERT_TRUE(socks.listening());
      win.sync("const i = document.querySelector('[data-testid=proxy-extra-ports] input'); i.value = '8888，abc';"
               "i.dispatchEvent(new Event('input', { bubbles: true })); return true");
      win.sync("document.querySelector('[data-testid=proxy-detect-start]').click(); return true");
      ASSERT_TRUE(win.has_toast("检测到 2 个代理，请选择一个")) << read_text(dir / "stderr");
      ASSERT_TRUE(win.wait_for("return document.querySelectorAll('[data-testid=proxy-pick-row]').length === 2"));
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("sou-proxy-choose-") + theme + ".png"))) << "no screenshot";
      win.sync("[...document.querySelectorAll('[data-testid=proxy-pick-row]')].find((r) =>"
               " r.textContent.includes(':8888')).click(); return true");
      win.sync("document.querySelector('[data-testid=proxy-pick-confirm]').click(); return true");
      ASSERT_TRUE(win.has_toast("已选择代理 127.0.0.1:8888"));
      EXPECT_EQ(form(win), (json{{"host", "127.0.0.1"}, {"port", "8888"}, {"type", "SOCKS5"}}));
    }
    // Probed, not used: each proxy answered the connectivity check only; the settings stay.
    EXPECT_EQ(http.requests(), (std::vector<std::string>{"GET " + closed + "/generate_204",
                                                         "GET " + closed + "/generate_204"}));
    const json saved = json::parse(read_text(dir / "home/.config/tervane/config.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["mcp_config"]["ostrel_proxy_host"], "10.0.0.2");
    EXPECT_EQ(saved["mcp_config"]["ostrel_proxy_port"], 3128);
    EXPECT_EQ(saved["mcp_config"]["ostrel_proxy_type"], "https");
    stdfs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tv::testing
