// The Telegram bridge: how soon a press in the chat becomes the answer line, and the cost of the
// MarkdownV2 conversion of a large message.
//
// Presses: 50 window-less requests against the loopback Bot API fake with the real pauses (500 ms
// before the action message, 10-s long polls, 1 s after each batch). In each the user first sends
// a note, then presses "↗️发送" 0 to 3 s later, so some presses land in the pause after the note's
// batch. Measured from the press reaching the fake to the answer line being written. Anchor: a
// bare long poll to the same fake, from an update's arrival to the poll's answer.
//
// Conversion: 100 KB of Markdown with 1,000 bold runs and 200 code spans. Anchor: one pass that
// only escapes the same text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/config.hpp"
#include "fakes/telegram/fake_telegram.hpp"
#include "pendra/features/telegram/core.hpp"
#include "pendra/features/telegram/format.hpp"
#include "pendra/features/telegram/headless.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::vector<double> bare_polls(tv::fakes::FakeTelegram& fake, int runs) {
  tv::telegram::BotClient bot(tv::fakes::kFakeBotToken, fake.api_base());
  std::int64_t offset = 0;
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point pushed;
    std::thread user([&] {
      fake.wait_until([&] { return fake.open_polls() > 0; }, std::chrono::seconds(5));
      pushed = Clock::now();
      fake.push_text("ping");
    });
    auto got = bot.call("getUpdates", {{"offset", offset}, {"timeout", 10}});
    const auto answered = Clock::now();
    user.join();
    if (!got || got->empty()) {
      std::fprintf(stderr, "bare poll failed\n");
      std::exit(1);
    }
    offset = got->back()["update_id"].get<std::int64_t>() + 1;
    out.push_back(ms(answered - pushed).count());
  }
  return out;
}

std::vector<double> presses(tv::fakes::FakeTelegram& fake, int runs) {
  tv::config::AppConfig settings = tv::config::default_app_config();
  auto& tg = settings.telegram_config;
  tg.enabled = tg.hide_frontend_popup = true;
  tg.bot_token = tv::fakes::kFakeBotToken;
  tg.chat_id = std::to_string(tv::fakes::kFakeChatId);
  tg.api_base_url = fake.api_base();
  std::mt19937 random(24);
  std::uniform_int_distribution<int> delay(0, 3000);
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point written;
    auto deps = tv::telegram::default_headless_deps([&](std::string_view) {
      written = Clock::now();
      return true;
    });
    tv::mcp::PopupRequest request;
    request.id = "bench-" + std::to_string(i);
    request.message = "Deploy **now**?";
    request.is_markdown = true;
    const std::size_t before = fake.sent().size();
    auto run = std::async(std::launch::async, [&] { return tv::telegram::handle_telegram_request(request, settings, deps); });
    fake.wait_until([&] { return fake.sent().size() >= before + 2 && fake.open_polls() > 0; }, std::chrono::seconds(10));
    fake.push_text("note " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    const auto pressed = Clock::now();
    fake.push_text("↗️发送");
    auto done = run.get();
    if (!done) {
      std::fprintf(stderr, "request failed: %s\n", done.error().c_str());
      std::exit(1);
    }
    out.push_back(ms(written - pressed).count());
  }
  return out;
}

std::string big_markdown() {
  std::string md;
  int bold = 0, code = 0;
  while (md.size() < 100 * 1024) {
    md += "## Section " + std::to_string(bold) + "\n";
    for (int k = 0; k < 5 && bold < 1000; ++k)
      md += "Text with a **bold run " + std::to_string(bold++) + "** and (parentheses), dots. and - dashes! ";
    if (code < 200) md += "Call `run_step(" + std::to_string(code++) + ")` here.\n";
    md += "Plain filler line with 1+1=2 and x > y and a path C:\\work\\" + std::to_string(bold) + ".\n";
  }
  return md;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tv-bench-telegram-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);

  tv::fakes::FakeTelegram fake;
  const auto anchor = bare_polls(fake, 50);
  const auto press = presses(fake, 50);
  std::printf("press -> answer line (50 presses): p50 %.1f ms, p99 %.1f ms | anchor bare long poll: p50 %.1f ms, p99 %.1f ms\n",
              pct(press, 0.5), pct(press, 0.99), pct(anchor, 0.5), pct(anchor, 0.99));
  std::printf("  target p50 <= anchor + 50 ms: %s; p99 <= 1200 ms: %s\n",
              pct(press, 0.5) <= pct(anchor, 0.5) + 50 ? "met" : "MISSED", pct(press, 0.99) <= 1200 ? "met" : "MISSED");

  const std::string md = big_markdown();
  std::size_t sink = 0;
  std::vector<double> convert, escape;
  for (int i = 0; i < 21; ++i) {
    auto t0 = Clock::now();
    sink += tv::telegram::markdown_to_markdown_v2(md).size();
    auto t1 = Clock::now();
    std::string plain;
    plain.reserve(md.size() * 2);
    for (char c : md) {
      if (std::string_view("_*[]()~`>#+-=|{}.!\\").find(c) != std::string_view::npos) plain += '\\';
      plain += c;
    }
    sink += plain.size();
    auto t2 = Clock::now();
    convert.push_back(ms(t1 - t0).count());
    escape.push_back(ms(t2 - t1).count());
  }
  std::printf("markdown_to_markdown_v2 on %zu KB (1000 bold runs, 200 code spans): median %.2f ms | anchor escape-only pass: %.2f ms (x%.1f); target <= 20 ms: %s\n",
              md.size() / 1024, pct(convert, 0.5), pct(escape, 0.5), pct(convert, 0.5) / pct(escape, 0.5),
              pct(convert, 0.5) <= 20 ? "met" : "MISSED");
  fake.stop();
  std::filesystem::remove_all(root);
  return sink == 0;
}
