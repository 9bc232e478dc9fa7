/*
 * Turns a custom sound text into a finished playback. The text is first sorted into a table sound,
 * an address or a path; the sound is then prepared, downloaded or looked up, and handed to the
 * player together with the controller. The stop flag is cleared once at the start and read during
 * both download and playback, so one stop ends either phase.
 */
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "pendra/features/audio/audio.hpp"
#include "utils/http/http.hpp"

namespace tv::pendra::audio {

namespace {

// The downloaded bytes; nothing when the stop flag ended the wait.
using Download = std::expected<std::optional<std::string>, std::string>;

// The transfer runs on a thread of its own so that a stop ends the wait at once, even while the
// server sends nothing; that thread then gives up at libcurl's next progress call. It touches
// only what it shares with the waiter, never the controller.
Download download(const std::string& url, AudioController* controller) {
  // Owned jointly by the waiter and the transfer thread, so whichever finishes last frees it; the
  // waiter may leave long before the transfer ends.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::atomic<bool> abandoned{false};
    Download result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, url] {
    http::ClientOptions options;
    options.timeout = kDownloadTimeout;
    http::Request request;
    request.url = url;
    std::string body;
    bool too_large = false, got_bytes = false;
    request.on_chunk = [&](std::string_view chunk) {
      got_bytes = true;
      // Checked before appending, so body never grows past the limit of 20,971,520 bytes: with
      // 20,971,000 held, a chunk of 520 still fits and one of 521 ends the transfer.
      if (body.size() + chunk.size() > kMaxDownloadBytes) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return !shared->abandoned.load();
    };
    // Covers the stretches in which no chunk arrives and on_chunk cannot notice that the waiter
    // has left.
    request.keep_going = [&] { return !shared->abandoned.load(); };
    Download result;
    auto answer = http::Client(options).send(request);
    // The size limit is tested first because refusing a chunk also cuts the transfer short, which
    // could otherwise be reported as a network error. got_bytes then separates a broken read from
    // a request that never delivered data.
    if (too_large) result = std::unexpected(fmt::format(fmt::runtime(kReadDataFailed), kTooLarge));
    else if (!answer && got_bytes) result = std::unexpected(fmt::format(fmt::runtime(kReadDataFailed), answer.error().message));
    else if (!answer) result = std::unexpected(fmt::format(fmt::runtime(kDownloadFailed), answer.error().message));
    else if (!answer->is_success()) result = std::unexpected(fmt::format(fmt::runtime(kDownloadStatus), answer->status_text()));
    else result = std::optional<std::string>(std::move(body));
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done = true;
    shared->done_cv.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  // Wakes at least every 10 ms to read the stop flag. A finished result wins over a stop; the
  // playback loop then sees the flag.
  while (!shared->done_cv.wait_for(lock, kStopPoll, [&] { return shared->done; })) {
    if (controller && controller->stop_requested()) {
      shared->abandoned = true;
      // An empty optional means stopped, which keeps it apart from a download whose body is empty.
      return std::optional<std::string>();
    }
  }
  return std::move(shared->result);
}

}  // namespace

std::expected<SoundSource, std::string> choose_sound_source(const AudioAssetManager& assets, const std::string& custom) {
  using Kind = SoundSource::Kind;
  if (custom.empty()) {
    auto first = assets.first();
    if (!first) return std::unexpected(std::string(kNoAssets));
    return SoundSource{Kind::Builtin, first->id};
  }
  if (custom.starts_with("http://") || custom.starts_with("https://")) return SoundSource{Kind::Address, custom};
  if (assets.contains(custom)) return SoundSource{Kind::Builtin, custom};
  // Cuts at the first dot and ignores what follows: with "ji" in the table, "ji.mp3" and
  // "ji.old.wav" both pick it. "sounds/ji.mp3" gives "sounds/ji", which is no such id, and stays a
  // path.
  if (auto dot = custom.find('.'); dot != std::string::npos && assets.contains(custom.substr(0, dot)))
    return SoundSource{Kind::Builtin, custom.substr(0, dot)};
  return SoundSource{Kind::LocalFile, custom};
}

Status play_sound(const PlayContext& ctx, const std::string& custom) {
  try {
    // Cleared before any preparing or downloading, so a stop that arrives during those steps still
    // counts.
    if (ctx.controller) ctx.controller->clear();
    auto source = choose_sound_source(ctx.assets, custom);
    if (!source) return std::unexpected(source.error());
    switch (source->kind) {
      case SoundSource::Kind::Builtin: {
        auto path = ctx.assets.prepare_sound_file(ctx.app_dir, source->value);
        if (!path) return std::unexpected(path.error());
        return play_sound_file(*path, ctx.controller);
      }
      case SoundSource::Kind::LocalFile: {
        std::error_code ec;
        if (!stdfs::exists(source->value, ec)) return std::unexpected(fmt::format(fmt::runtime(kFileMissing), source->value));
        return play_sound_file(source->value, ctx.controller);
      }
      case SoundSource::Kind::Address: {
        auto bytes = download(source->value, ctx.controller);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) return {};  // stopped while downloading
        return play_sound_data(std::move(**bytes), ctx.controller);
      }
    }
    return {};
  } catch (const std::exception& e) {
    // A background task has no caller to catch an exception, and one escaping a plain thread would
    // end the process, so it becomes an error text here.
    return std::unexpected(fmt::format(fmt::runtime(kTaskFailed), e.what()));
  }
}

}  // namespace tv::pendra::audio
