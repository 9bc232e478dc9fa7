// The real settings page in a real pendra window against the release fake: "检查更新" shows both
// versions and the network panel; "立即更新" shows the download bar, and then, as this build has no
// update key, the manual road opens the release address through the recording URL opener.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fakes/release/fake_release.hpp"
#include "shell/driver.hpp"

namespace tv::testing {
namespace {

// The whole run is done once per theme, each time with a new home folder, so the dark run can't
// find settings or a download left by the light one.
TEST(UpdateWindow, CheckShowsVersionsAndNetworkThenTheManualRoadOpensTheRelease) {
  if (const auto missing = missing_window_tools(); !missing.empty()) GTEST_SKIP() << missing;
  const char* bin = std::getenv("TV_BINARY_DIR");
  const char* src = std::getenv("TV_SOURCE_DIR");
  ASSERT_TRUE(bin && src);
  const stdfs::path shots = screenshot_dir();

  fakes::FakeRelease fake{""};
  const std::string asset = "tervane-9.9.9-linux-x86_64.tar.gz";
  // Served slowly so that the progress bar is still on the page when the test looks for it and
  // takes its picture. The size of 2 MiB is checked again on the downloaded file.
  fake.add_file(asset, std::string(2u * 1024u * 1024u, 'z'), fakes::FakeRelease::Serve::Slow);
  // Well-formed base64 of the right length: 88 characters with two of padding decode to 64 bytes,
  // the size of an Ed25519 signature.
  fake.add_file(asset + ".sig", std::string(86, 'A') + "==");
  // The signature is listed ahead of the archive, so a choice that merely took the first name
  // matching the platform would download the wrong file.
  fake.set_feed(200, fake.release_json("v9.9.9", {asset + ".sig", asset}, "## 新版本\n\n- 更快的下载"));
  fake.set_geo(200, R"({"ip":"203.0.113.7","city":"Hangzhou","country":"CN"})");

  for (const char* theme : {"light", "dark"}) {
    static const stdfs::path base = stdfs::temp_directory_path();
    const stdfs::path dir = base / ("tv-update-window-" + std::to_string(::getpid()) + "-" + theme);
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "home/.config/tervane");
    // Direct: the place is looked up, but no local proxy port of this machine is probed.
    std::ofstream(dir / "home/.config/tervane/config.json") << R"({"ui_config":{"theme":")" << theme
                                                          << R"("},"proxy_config":{"auto_detect":false,"enabled":false}})";
    const stdfs::path opened = dir / "opened";

    WindowOptions o;
    o.pendra = std::string(bin) + "/pendra";
    o.assets = "";
    // Both the release feed and the place lookup go to the fake, and the opener is a script that
    // records the address in TV_OPENED, so no browser starts.
    o.env = {{"TERVANE_RELEASE_FEED_BASE", fake.base_url()},
             {"TERVANE_GEO_BASE_URL", fake.base_url()},
             {"PENDRA_URL_OPENER", std::string(src) + "/tests/shell/record-url"},
             {"TV_OPENED", opened.string()}};
    {
      // The driver lives only inside this block; the files the program leaves behind are examined
      // after it is gone.
      WindowDriver win(dir, o);
      ASSERT_TRUE(win.ok()) << win.error() << "\n" << read_text(dir / "driver.log");
      // The check at start finds the release; the close mark hides the dialog without dismissing it.
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=update-modal]')", std::chrono::seconds(20)))
          << read_text(dir / "stderr");
      win.sync("document.querySelector('[data-testid=update-modal-x]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !document.querySelector('[data-testid=update-modal]')"));
      // The tab is found by its visible label, so the test depends on the Chinese texts of the
      // page.
      win.sync("[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('设置')).click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=section-version]')"));
      win.sync("document.querySelector('[data-testid=section-version] .n-collapse-item__header-main').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=version-new]')"))
          << win.sync("return document.querySelector('[data-testid=version-section]')?.textContent");
      // The dialog was closed above, so its return below is the work of this manual check and not
      // a leftover of the check at start.
      win.sync("document.querySelector('[data-testid=version-check]').click(); return true");
      ASSERT_TRUE(win.has_toast("发现新版本 v9.9.9！")) << read_text(dir / "stderr");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=update-modal]')"));
      // This is the version of the program under test, not something the fake supplies, so the
      // expected text has to follow a version change.
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=update-current]').textContent.trim()"), "v0.4.8");
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=update-latest]').textContent.trim()"), "v9.9.9");
      win.sync("document.querySelector('[data-testid=network-toggle]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=network-place]')"));
      // The fake answers with the bare code "CN"; the page adds the country's name. The route
      // below reads as direct because the settings written above switch the proxy off.
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=network-place]').textContent.trim()"), "中国 (CN)");
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=network-route]').textContent.trim()"), "直连");
      EXPECT_EQ(win.sync("return document.querySelector('[data-testid=network-ip]').textContent.trim()"), "203.0.113.7");
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("update-dialog-") + theme + ".png"))) << "no screenshot";

      win.sync("document.querySelector('[data-testid=update-now]').click(); return true");
      ASSERT_TRUE(win.wait_for("return !!document.querySelector('[data-testid=update-bar]')", std::chrono::seconds(10)))
          << read_text(dir / "stderr");
      ASSERT_TRUE(win.save_screenshot(shots / (std::string("update-progress-") + theme + ".png"))) << "no screenshot";
      // The wait is long because the slow download has to finish before the signature step can
      // refuse the update.
      ASSERT_TRUE(win.has_toast("自动更新不可用，将为您打开下载页面", std::chrono::seconds(20))) << read_text(dir / "stderr");
      ASSERT_TRUE(win.wait_for("return !document.querySelector('[data-testid=update-modal]')", std::chrono::seconds(5)));
    }
    // The whole content is compared, so this also shows that one address was opened, once, and
    // that it was the archive's and not the signature's.
    EXPECT_EQ(read_text(opened), fake.base_url() + "/download/" + asset + "\n");
    // Downloaded into the private cache folder, then refused: nothing was unpacked or replaced.
    const stdfs::path cache = dir / "home/.cache/tervane/update";
    EXPECT_EQ(stdfs::file_size(cache / asset), 2u * 1024u * 1024u);
    // An exact match with mode 0700: a single permission bit for group or others fails it.
    EXPECT_EQ(stdfs::status(cache).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    EXPECT_FALSE(stdfs::exists(cache / "extract"));
    // The log tells the reason for the refusal apart from others: no key is built in. A build that
    // does have an update key would fail here.
    EXPECT_NE(read_text(dir / "home/.config/tervane/log/ostrel.log").find("更新文件签名校验失败: 程序未内置更新公钥"), std::string::npos);
    // A failed ASSERT leaves the test before this line, so the folder with driver.log and stderr
    // remains for inspection.
    stdfs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tv::testing
