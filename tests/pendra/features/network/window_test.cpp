// The real settings page in a real pendra window, in a network namespace of this process's own:
// "代理设置" → "自动检测" finds the proxy fake on 127.0.0.1:7890 and fills the form with it.
#include <gtest/gtest.h>

#include "fakes/proxy/fake_proxy.hpp"
#include "shell/driver.hpp"
#include "private_netns.hpp"

namespace tv::testing {
namespace {

TEST(ProxyWindow, AutomaticDetectionFillsTheFormFromTheLocalProxy) {
  NEED_NETNS();
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  fakes::FakeProxyOptions o;
  o.port = 7890;
  fakes::FakeProxy proxy(o);
  ASSERT_TRUE(proxy.listening());

  static const stdfs::path base = stdfs::temp_directory_path();
  const stdfs::path dir = base / ("tv-proxy-window-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "home/.config/tervane");
  // A manual proxy stored, so the form starts away from what the detection finds.
  std::ofstream(dir / "home/.config/tervane/config.json")
      << R"({"proxy_config":{"auto_detect":false,"enabled":true,"proxy_type":"socks5","host":"10.0.0.2","port":1080,"only_for_cn":true}})";

  WindowOptions w;
  w.pendra = std::string(bin) + "/pendra";
  const std::string closed = network::testing::closed_url("");
  w.env = network::testing::closed_window_env(closed);
  {
    WindowDriver win(dir, w);
    ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=settings-app]')", std::chrono::seconds(20)))
        << read_text(dir / "stderr");
    win.sync("[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('设置')).click(); return true");
    ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=section-proxy]')"));
    win.sync("document.querySelector('[data-testid=section-proxy] .n-collapse-item__header-main').click(); return true");
    ASSERT_TRUE(win.wait_for("return document.querySelector('[data-testid=proxy-host] input')?.value === '10.0.0.2'"))
        << read_text(dir / "stderr");
    win.sync("document.querySelector('[data-testid=proxy-detect]').click(); return true");
    ASSERT_TRUE(win.wait_for("return [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes("
                             "'检测到可用代理: http://127.0.0.1:7890'))",
                             std::chrono::seconds(10)))
        << read_text(dir / "stderr");
    EXPECT_EQ(win.sync("return document.querySelector('[data-testid=proxy-host] input').value"), "127.0.0.1");
    EXPECT_EQ(win.sync("return document.querySelector('[data-testid=proxy-port] input').value"), "7890");
    EXPECT_EQ(win.sync("return document.querySelector('[data-testid=proxy-type-http] input').checked"), true);
  }
  // The first table entry answered; the form was filled, not saved.
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{"GET " + closed + "/generate_204"}));
  auto saved = json::parse(read_text(dir / "home/.config/tervane/config.json"));
  EXPECT_EQ(saved["proxy_config"]["host"], "10.0.0.2");
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::testing
