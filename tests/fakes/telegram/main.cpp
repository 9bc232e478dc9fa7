// The Telegram Bot API fake as a program, for the end-to-end tests and the benchmark: prints
// "PORT <n>" and serves until its standard input closes or ten minutes pass.
//   fake-telegram [--token T]
#include "fakes/common/program.hpp"
#include "fakes/telegram/fake_telegram.hpp"

int main(int argc, char** argv) {
  const tv::fakes::ProgramArgs args(argc, argv);
  tv::fakes::FakeTelegram fake{args.text("--token", tv::fakes::kFakeBotToken)};
  tv::fakes::announce_and_serve(fake.port(), std::chrono::minutes(10));
  fake.stop();
  return 0;
}
