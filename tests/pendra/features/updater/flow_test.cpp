// The whole command: check again, download with progress, signature, installation, events.
#include <gtest/gtest.h>

#include <future>

#include "pendra/commands/registry.hpp"
#include "pendra/features.hpp"
#include "pendra/features/updater/updater.hpp"
#include "shell/fake.hpp"
#include "updater_fixture.hpp"

namespace tv::pendra::updater {
namespace {

using namespace testing;
using fakes::FakeRelease;

// The platform part and the .tar.gz ending make this asset the one chosen and unpacked. Its
// signature has the same name plus .sig.
constexpr const char* kAsset = "tervane-1.2.0-linux-x86_64.tar.gz";

// Holds a fake release server, a signing key whose public half goes into deps, and an app folder
// to install into. Members are initialised in order, so deps has to follow the four it is built
// from.
struct UpdateFlow : ::testing::Test {
  TempDir dir;
  FakeRelease fake{""};
  SigningKey key;
  Events events;
  UpdaterDeps deps = fake_deps(fake, dir.path, events.sink(), key.public_base64());
  std::string archive;
  stdfs::path app = dir.path / "app";

  // Tervane is deliberately not there at the start: finding it later proves an installation, and
  // its absence proves there was none.
  void SetUp() override {
    write_file(app / "pendra", "old pendra", 0755);
    // Both files sit under a tervane folder that the installation has to strip.
    archive = make_archive({{"tervane/pendra", std::string(300 * 1024, 'p'), 0755}, {"tervane/Tervane", "new tervane", 0755}});
  }
  // A release whose asset is served as `how`, signed with `signer` (nothing: no .sig asset).
  void publish(FakeRelease::Serve how, const SigningKey* signer, std::string bytes) {
    std::vector<std::string> names = {kAsset};
    if (signer != nullptr) {
      // Signed before the bytes are moved into the fake below; afterwards the string can no longer
      // be relied on.
      fake.add_file(std::string(kAsset) + ".sig", signer->sign(bytes));
      names.push_back(std::string(kAsset) + ".sig");
    }
    fake.add_file(kAsset, std::move(bytes), how);
    fake.set_feed(200, fake.release_json("v1.2.0", names));
  }
  // Copies the payloads out under the lock, so the caller can read them without holding the mutex
  // that guards the event list.
  std::vector<json::Json> progress() {
    std::lock_guard lock(events.mutex);
    std::vector<json::Json> out;
    for (const auto& [n, p] : events.list)
      if (n == kEventProgress) out.push_back(p);
    return out;
  }
  // started, progress..., install_started, then the ending events.
  void expect_events(const std::vector<std::string_view>& ending_views) {
    std::vector<std::string> ending(ending_views.begin(), ending_views.end());
    auto names = events.names();
    // The smallest valid run is one started event, one progress event and the ending.
    ASSERT_GE(names.size(), 2u + ending.size());
    EXPECT_EQ(names.front(), kEventStarted);
    std::size_t i = 1;
    while (i < names.size() && names[i] == kEventProgress) ++i;
    EXPECT_GT(i, 1u) << "at least one progress event";
    // The rest has to equal the ending exactly, so a progress event after install_started fails
    // the test.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(i), names.end()), ending);
  }
  std::size_t manual_events() {
    auto names = events.names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(kEventManual)));
  }
};

TEST_F(UpdateFlow, SignedArchiveIsDownloadedVerifiedAndInstalled) {
  // Runs the same flow for a direct answer and for one behind a redirect.
  for (auto how : {FakeRelease::Serve::Length, FakeRelease::Serve::Redirect}) {
    // Both rounds share one event list, and expect_events wants the started event at its front.
    events.list.clear();
    publish(how, &key, archive);
    auto r = download_and_install_update(deps);
    ASSERT_TRUE(r) << r.error();
    expect_events({kEventInstallStarted, kEventInstallFinished});
    EXPECT_EQ(read_file(app / "Tervane"), "new tervane");
    EXPECT_EQ(read_file(app / "pendra"), std::string(300 * 1024, 'p'));
    EXPECT_EQ(read_file(dir.path / "cache" / kAsset), archive) << "the download stays";
    const auto p = progress();
    const auto& last = p.back();
    EXPECT_EQ(last["downloaded"], archive.size());
    EXPECT_EQ(last["content_length"], archive.size());
    EXPECT_DOUBLE_EQ(last["percentage"].get<double>(), 100.0);
    std::uint64_t sum = 0;
    for (const auto& e : p) sum += e["chunk_length"].get<std::uint64_t>();
    EXPECT_EQ(sum, archive.size()) << "chunk_length counts the bytes since the previous event";
    // Puts the old program back, so the second round has to replace it itself.
    write_file(app / "pendra", "old pendra", 0755);
  }
}

TEST_F(UpdateFlow, ProgressWithoutALengthIsZeroPercentAndEventsAreThrottled) {
  // A clock that stands still: the first chunk is reported at once, every later one waits for
  // 50 ms that never pass, and the end sends what is left.
  deps.now = [] { return std::chrono::steady_clock::time_point(); };
  std::string noise(2 * 1024 * 1024, '\0');
  randombytes_buf(noise.data(), noise.size());  // does not compress: many chunks
  const std::string big = make_archive({{"pendra", noise, 0755}});
  // Served in chunks, the answer has no total length, so content_length is null and the percentage
  // stays at 0 even at the end.
  publish(FakeRelease::Serve::Chunked, &key, big);
  auto r = download_and_install_update(deps);
  ASSERT_TRUE(r) << r.error();
  const auto p = progress();
  // Two events for the whole download: one for the first chunk and one at the end for all that
  // gathered since. Their chunk lengths add up to the full size.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["chunk_length"].get<std::uint64_t>() + p[1]["chunk_length"].get<std::uint64_t>(), big.size());
  for (const auto& e : p) {
    EXPECT_TRUE(e["content_length"].is_null());
    EXPECT_EQ(e["percentage"].get<double>(), 0.0);
  }
  EXPECT_EQ(p.back()["downloaded"], big.size());
}

// Each case breaks the signature check in a different way and has to leave the app folder as it
// was.
TEST_F(UpdateFlow, NothingIsInstalledWithoutAGoodSignature) {
  SigningKey other;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  // The lambdas run one by one in the loop, since each changes the shared fake or deps just before
  // its own download.
  const std::vector<Case> cases = {
      {"tampered", [&] {
         // One bit is flipped in the middle, while the signature is made over the untouched
         // archive. publish() cannot do this, because it signs the very bytes it serves.
         std::string bad = archive;
         bad[bad.size() / 2] ^= 1;
         fake.add_file(kAsset, bad);
         fake.add_file(std::string(kAsset) + ".sig", key.sign(archive));
         fake.set_feed(200, fake.release_json("v1.2.0", {kAsset, std::string(kAsset) + ".sig"}));
       }, "签名与文件不符"},
      {"another key", [&] { publish(FakeRelease::Serve::Length, &other, archive); }, "签名与文件不符"},
      {"no .sig", [&] { publish(FakeRelease::Serve::Length, nullptr, archive); }, "发布中没有签名文件"},
      {"no key built in", [&] {
         publish(FakeRelease::Serve::Length, &key, archive);
         // Nothing puts the key back, so this case has to stay last.
         deps.public_key.clear();
       }, "程序未内置更新公钥"},
  };
  for (const auto& c : cases) {
    events.list.clear();
    c.arrange();
    auto r = download_and_install_update(deps);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), std::string("自动更新失败，请手动下载最新版本: 更新文件签名校验失败: ") + c.reason) << c.what;
    // The signature is checked after install_started is sent, so a refusal ends with the manual
    // event in place of install_finished.
    expect_events({kEventInstallStarted, kEventManual});
    // The manual event carries the asset's own address, so the user can fetch the file by hand.
    EXPECT_EQ(events.list.back().second, fake.base_url() + "/download/" + kAsset) << c.what;
    EXPECT_EQ(read_file(app / "pendra"), "old pendra") << c.what;
    EXPECT_FALSE(stdfs::exists(app / "Tervane")) << c.what;
    // No extract folder means the archive was refused before it was unpacked.
    EXPECT_FALSE(stdfs::exists(dir.path / "cache" / "extract")) << c.what << ": nothing unpacked";
  }
}

TEST_F(UpdateFlow, FailuresAfterTheStartSendOneManualEventAndTheirText) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string name_sig = std::string(kAsset) + ".sig";
  // The first three rows fail while downloading or unpacking and carry the automatic-update
  // prefix. The empty file is correctly signed, so it gets as far as opening the archive. The
  // other rows offer nothing this flow can install and give the short text alone.
  const std::vector<Case> cases = {
      {"404", [&] { publish(FakeRelease::Serve::Missing, &key, archive); },
       "自动更新失败，请手动下载最新版本: 下载失败: HTTP 404 Not Found"},
      {"early close", [&] { publish(FakeRelease::Serve::EarlyClose, &key, archive); },
       "自动更新失败，请手动下载最新版本: 下载数据失败: "},
      {"empty file", [&] { publish(FakeRelease::Serve::Length, &key, ""); },
       "自动更新失败，请手动下载最新版本: 无法打开压缩包: "},
      {"release page", [&] { fake.set_feed(200, fake.release_json("v1.2.0", {"tervane-windows-x86_64.zip"})); },
       "请手动下载最新版本"},
      {"deb", [&] {
         // Correctly signed, so the file type is what stops it and not the signature.
         fake.add_file("t-linux-x86_64.deb", "deb");
         fake.add_file("t-linux-x86_64.deb.sig", key.sign("deb"));
         fake.set_feed(200, fake.release_json("v1.2.0", {"t-linux-x86_64.deb", "t-linux-x86_64.deb.sig"}));
       }, "请手动下载最新版本"},
      {"unknown ending", [&] {
         fake.add_file("t-linux-x86_64.AppImage", "img");
         fake.add_file("t-linux-x86_64.AppImage.sig", key.sign("img"));
         fake.set_feed(200, fake.release_json("v1.2.0", {"t-linux-x86_64.AppImage", "t-linux-x86_64.AppImage.sig"}));
       }, "请手动下载最新版本"},
      {"upper-case ending", [&] {
         // The content is a good, signed archive. The ending alone differs, which shows that it is
         // matched by letter case.
         fake.add_file("t-linux-x86_64.TAR.GZ", archive);
         fake.add_file("t-linux-x86_64.TAR.GZ.sig", key.sign(archive));
         fake.set_feed(200, fake.release_json("v1.2.0", {"t-linux-x86_64.TAR.GZ", "t-linux-x86_64.TAR.GZ.sig"}));
       }, "请手动下载最新版本"},
  };
  for (const auto& c : cases) {
    events.list.clear();
    c.arrange();
    auto r = download_and_install_update(deps);
    ASSERT_FALSE(r) << c.what;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.what;
    // Exactly one, whichever step fails, so the page is not told twice.
    EXPECT_EQ(manual_events(), 1u) << c.what;
    EXPECT_EQ(events.names().front(), kEventStarted) << c.what;
    EXPECT_EQ(read_file(app / "pendra"), "old pendra") << c.what;
  }
}

TEST_F(UpdateFlow, AnErrorAnswerIsNeverWrittenOverAnEarlierDownload) {
  // Same path as the new download would use. To keep this file, the status has to be checked
  // before the file is opened for writing.
  write_file(dir.path / "cache" / kAsset, "earlier download");
  publish(FakeRelease::Serve::Missing, &key, archive);
  ASSERT_FALSE(download_and_install_update(deps));
  EXPECT_EQ(read_file(dir.path / "cache" / kAsset), "earlier download");
}

TEST_F(UpdateFlow, NoNewerReleaseOrAFailedCheckSendsNoEvent) {
  // The same version as the running one, so the command stops before its started event.
  fake.set_feed(200, fake.release_json("v0.4.8", {kAsset}));
  EXPECT_EQ(download_and_install_update(deps).error(), "没有可用的更新");
  fake.set_feed(403, "{}");
  // The check's own text is passed on without the automatic-update prefix, since no update had
  // begun.
  EXPECT_EQ(download_and_install_update(deps).error(), "网络请求受限，请手动下载最新版本");
  EXPECT_TRUE(events.names().empty());
}

// The rows of the page's table answer through the real dispatcher.
TEST_F(UpdateFlow, CommandsAnswerThroughTheDispatcher) {
  ::setenv(kFeedBaseEnv, fake.base_url().c_str(), 1);
  ::setenv("TERVANE_GEO_BASE_URL", fake.base_url().c_str(), 1);
  // The release is newer but has no Linux asset: the check succeeds, while the download command
  // can only point to the release page.
  fake.set_feed(200, fake.release_json("v9.0.0", {"t-windows-x86_64.zip"}));
  // Outside mainland China the default settings go direct: no local proxy port is probed.
  fake.set_geo(200, R"({"ip":"198.51.100.2","country":"US"})");
  shell::FakeApp fapp;
  fapp.add_window();
  // The fixture has a member called app as well, but a name before :: is looked up without regard
  // to variables, so this still means the namespace.
  auto state = std::make_shared<app::AppState>();
  fapp.state().manage(state);
  auto reg = app::make_command_table();
  app::serve_features(reg);
  // Sends a command without arguments and waits for its reply. The promise is held by reference,
  // so the reply has to come before the lambda returns.
  auto call = [&](const char* name) {
    std::promise<std::pair<bool, std::string>> done;
    auto f = done.get_future();
    shell::CommandCall c;
    c.name = name;
    c.window_label = "main";
    c.reply = shell::Reply([&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    EXPECT_TRUE(app::dispatch_command(reg, fapp, c));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  };
  auto [ok, text] = call("check_for_updates");
  ASSERT_TRUE(ok) << text;
  auto info = *json::parse(text);
  EXPECT_EQ(info["latest_version"], "9.0.0");
  EXPECT_EQ(info["network_status"]["country"], "US");
  EXPECT_EQ(info["network_status"]["using_proxy"], false);
  // The reply is JSON text, so the version comes with its quotation marks.
  EXPECT_EQ(call("get_current_version"), std::make_pair(true, std::string("\"0.4.8\"")));
  auto [ok2, text2] = call("download_and_install_update");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(text2, "请手动下载最新版本");
  auto emitted = fapp.emitted();
  // Started and manual, with no progress between them, because no download was begun. The earlier
  // check_for_updates call added no event.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].first, kEventStarted);
  EXPECT_EQ(emitted[1].first, kEventManual);
  EXPECT_EQ(emitted[1].second, fake.base_url() + "/qelvaro/tervane/releases/tag/v9.0.0");
  ::unsetenv(kFeedBaseEnv);
  ::unsetenv("TERVANE_GEO_BASE_URL");
}

}  // namespace
}  // namespace tv::pendra::updater
