/*
 * Runs the whole update: check again, download into the cache folder, verify the signature, then
 * unpack and install. The transfer works through callbacks that share local state with
 * download_file, which sorts out the cause of a failure after the send has returned. Nothing is
 * installed until the signature has been verified against the built-in key, so that order must
 * stay. Once the started event is out, the run ends with either the finished event or the
 * manual-download event.
 */
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pendra/features/updater/io.hpp"
#include "pendra/features/updater/updater.hpp"
#include "utils/fs/fs.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::pendra::updater {

namespace {

using io::ends_with;
using io::errno_text;
using io::write_all;

// The hook may be empty, in which case events are dropped and the update goes on.
void emit(const UpdaterDeps& deps, std::string_view event, const Json& payload) {
  if (deps.emit) deps.emit(event, payload);
}

// Streams `url` into `path`, sending progress at most once per interval and always the last.
// No fsync: the file is verified at once from what was written, and a file torn by a crash only
// fails its signature at the next try; the installed copies are synced one by one.
Status download_file(const UpdaterDeps& deps, const http::Client& client, const std::string& url, const stdfs::path& path) {
  // These locals are captured by reference in the callbacks below, which is fine because `send` is
  // done with them before this function returns.
  io::Fd file;
  std::optional<std::string> create_error;
  std::optional<std::uint64_t> content_length;
  bool head_seen = false, streaming = false;
  std::optional<std::string> error_status;
  std::uint64_t downloaded = 0, unsent = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sent;
  std::optional<std::string> write_error;
  auto send_progress = [&] {
    UpdateProgress p{unsent, content_length, downloaded, 0.0};
    // The percentage stays 0 when the length is unknown or zero, which also avoids dividing by
    // zero. With 300 of 1200 bytes it is 25.
    if (content_length && *content_length > 0)
      p.percentage = static_cast<double>(downloaded) / static_cast<double>(*content_length) * 100.0;
    emit(deps, kEventProgress, to_json(p));
    // `unsent` counts the bytes since the last event, so the chunk sizes of all events add up to
    // the total.
    unsent = 0;
    last_sent = deps.now();
  };

  http::Request request;
  request.url = url;
  request.on_head = [&](const http::Response& head) {
    head_seen = true;
    // An error answer is neither written to the file nor read on.
    if (!head.is_success()) {
      // Kept aside, since returning false only stops the transfer and cannot carry the reason.
      error_status = head.status_text();
      return false;
    }
    // The file is made once the answer is known to be the release (a 404 leaves an earlier one).
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0) {
      create_error = errno_text();
      return false;
    }
    // From here chunks may be written; on_chunk refuses them while this is false.
    streaming = true;
    if (auto length = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // Accepted only if the whole header is a number: "1200" counts, "1200x" leaves the length
      // unknown and so turns off the completeness test below.
      if (ec == std::errc() && end == length->data() + length->size()) content_length = n;
    }
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    if (!streaming) return false;
    if (!write_all(file.fd, chunk)) {
      write_error = errno_text();
      return false;
    }
    downloaded += chunk.size();
    unsent += chunk.size();
    // The first chunk reports at once because `last_sent` is still empty; later ones wait for the
    // interval.
    if (!last_sent || deps.now() - *last_sent >= kProgressInterval) send_progress();
    return true;
  };
  auto answer = client.send(request);
  // The reasons noted by the callbacks are tested before `answer`, otherwise a stop they asked for
  // would be reported as a broken connection.
  if (error_status) return std::unexpected(fmt::format(fmt::runtime(kDownloadStatus), *error_status));
  if (create_error) return std::unexpected(fmt::format(fmt::runtime(kCreateFileFailed), *create_error));
  if (write_error) return std::unexpected(fmt::format(fmt::runtime(kWriteFileFailed), *write_error));
  if (!answer) {
    // No head means that the request itself failed; after a head, the failure came while reading
    // the body.
    if (!head_seen) return std::unexpected(fmt::format(fmt::runtime(kDownloadRequestFailed), answer.error().message));
    return std::unexpected(fmt::format(fmt::runtime(kReadDataFailed), answer.error().message));
  }
  if (!answer->is_success()) return std::unexpected(fmt::format(fmt::runtime(kDownloadStatus), answer->status_text()));
  // Catches a connection that closed early without an error: 400 bytes received of an announced
  // 1000 is a failure, not a short file.
  if (content_length && downloaded != *content_length)
    return std::unexpected(fmt::format(fmt::runtime(kReadDataFailed),
                                       fmt::format("连接提前关闭 ({} / {} 字节)", downloaded, *content_length)));
  // A success without on_head having run would leave no file to verify, so it counts as a failure.
  if (file.fd < 0) return std::unexpected(fmt::format(fmt::runtime(kCreateFileFailed), "no answer head"));
  // Sends what the interval held back. The second test gives an empty body its one event too.
  if (unsent > 0 || !last_sent) send_progress();
  return {};
}

// Returns the signature text without surrounding white space, such as a final line feed. A release
// without a signature URL is an error, so an unsigned update stops here.
std::expected<std::string, std::string> fetch_signature(const http::Client& client, const std::optional<std::string>& url) {
  if (!url) return std::unexpected(std::string("发布中没有签名文件"));
  http::Request request;
  request.url = *url;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(fmt::format("下载签名文件失败: {}", answer.error().message));
  if (!answer->is_success()) return std::unexpected(fmt::format("下载签名文件失败: HTTP {}", answer->status_text()));
  // A bound on what is accepted as a signature; exactly 4096 bytes still pass.
  if (answer->body.size() > 4096) return std::unexpected(std::string("签名文件过大"));
  return std::string(text::trim_unicode_space(answer->body));
}

// By the file's ending, exact and case-sensitive.
Status install_update(const UpdaterDeps& deps, const stdfs::path& file) {
  TV_INFO(kTarget, "🔧 开始安装更新: {}", text::path_text(file));
  const std::string name = text::path_text(file.filename());
  const bool tar = ends_with(name, ".tar.gz");
  if (tar || ends_with(name, ".zip")) {
    if (tar)
      TV_INFO(kTarget, "📦 处理 tar.gz 压缩包文件");
    else
      TV_INFO(kTarget, "📦 处理 ZIP 压缩包文件");
    auto app_dir = deps.app_dir();
    if (!app_dir) return std::unexpected(app_dir.error());
    // Unpacks into "extract" beside the archive, which is why perform_auto_update refuses a
    // download of that name.
    auto report = install_from_archive(file, file.parent_path() / "extract", *app_dir);
    if (!report) return std::unexpected(report.error());
    return {};
  }
  // A system package installs as root for every user: never run from here.
  if (ends_with(name, ".deb")) return std::unexpected(fmt::format(fmt::runtime(kPackageManual), "DEB"));
  if (ends_with(name, ".rpm")) return std::unexpected(fmt::format(fmt::runtime(kPackageManual), "RPM"));
  return std::unexpected(std::string(kUnknownFormat));
}

Status perform_auto_update(const UpdaterDeps& deps, const CheckResult& check) {
  TV_INFO(kTarget, "🚀 开始自动更新实现");
  const std::string& url = check.info.download_url;
  // Either sign means that there is no file to install. Past this point `check.asset` is set, and
  // the signature fetch below relies on that.
  if (url.find("/releases/tag/") != std::string::npos || !check.asset) {
    TV_INFO(kTarget, "🔗 下载URL是release页面，需要手动下载: {}", http::loggable_url(url));
    TV_INFO(kTarget, "💡 这通常意味着没有找到当前平台的预编译版本");
    return std::unexpected(std::string(kManual));
  }
  TV_INFO(kTarget, "📥 开始下载文件: {}", http::loggable_url(url));
  auto dir = deps.cache_dir();
  if (!dir) return std::unexpected(fmt::format(fmt::runtime(kCacheDirFailed), dir.error()));
  // One update at a time: two would share the download and the application folder.
  auto lock = fs::FileLock::acquire(*dir / ".lock");
  if (!lock) return std::unexpected(fmt::format(fmt::runtime(kCacheDirFailed), lock.error()));

  // The part after the last slash, or the whole text without one: ".../v2/app.zip" gives
  // "app.zip". A URL ending in a slash gives an empty name, refused next.
  std::string name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  // Dots would point at a folder, and the other two names belong to the lock file and the
  // unpacking folder in the same cache folder.
  if (name.empty() || name == "." || name == ".." || name == ".lock" || name == "extract")
    return std::unexpected(fmt::format(fmt::runtime(kCreateFileFailed), "文件名无效"));
  const stdfs::path path = *dir / name;

  const auto proxy = deps.choose_proxy ? deps.choose_proxy() : std::nullopt;
  auto client = deps.make_client(proxy, 60);
  if (!client) return std::unexpected(fmt::format(fmt::runtime(kDownloadClientFailed), client.error()));
  // Must be complete before the signature test, which reads the file from `path`.
  if (auto st = download_file(deps, *client, url, path); !st) return st;
  TV_INFO(kTarget, "✅ 文件下载完成: {}", text::path_text(path));
  emit(deps, kEventInstallStarted, nullptr);

  // Nothing of the file is unpacked or run before its signature holds.
  if (deps.public_key.empty())
    return std::unexpected(fmt::format(fmt::runtime(kSignatureFailed), "程序未内置更新公钥"));
  // Uses the same client, and thus the same proxy, as the download.
  auto signature = fetch_signature(*client, check.asset->signature_url);
  if (!signature) return std::unexpected(fmt::format(fmt::runtime(kSignatureFailed), signature.error()));
  if (auto st = verify_signature(path, *signature, deps.public_key); !st)
    return std::unexpected(fmt::format(fmt::runtime(kSignatureFailed), st.error()));
  TV_INFO(kTarget, "🔏 更新文件签名校验通过");
  return install_update(deps, path);
}

}  // namespace

Status download_and_install_update(const UpdaterDeps& deps) {
  TV_INFO(kTarget, "🚀 开始下载和安装更新");
  TV_INFO(kTarget, "🔍 重新检查更新信息");
  // Checks afresh instead of taking an earlier result, so the version and URL used are those of
  // this moment. Failing here, or finding nothing newer, returns without any event.
  auto check = run_update_check(deps);
  if (!check) return std::unexpected(check.error());
  TV_INFO(kTarget, "📊 更新信息: {}", json::to_compact(to_json(check->info)));
  if (!check->info.available) {
    TV_WARN(kTarget, "⚠️ {}", kNoUpdate);
    return std::unexpected(std::string(kNoUpdate));
  }
  TV_INFO(kTarget, "✅ 确认有可用更新，准备下载");
  TV_INFO(kTarget, "📢 发送下载开始事件");
  emit(deps, kEventStarted, nullptr);
  auto done = perform_auto_update(deps, *check);
  if (done) {
    TV_INFO(kTarget, "✅ 更新下载和安装成功");
    emit(deps, kEventInstallFinished, nullptr);
    return {};
  }
  const std::string& url = check->info.download_url;
  TV_ERROR(kTarget, "❌ 更新失败: {}", done.error());
  TV_INFO(kTarget, "🔗 发送手动下载事件，URL: {}", http::loggable_url(url));
  // Sent for every failure after the start, so the page can offer the URL whatever went wrong.
  emit(deps, kEventManual, url);
  // Errors travel as text, so the wording decides: a message containing this phrase becomes the
  // plain manual notice, any other is wrapped as a failed automatic update. Rewording such a
  // message changes this branch.
  if (done.error().find("手动下载") != std::string::npos) return std::unexpected(std::string(kManual));
  return std::unexpected(fmt::format(fmt::runtime(kAutoFailed), done.error()));
}

}  // namespace tv::pendra::updater
