// The code-index fake as a program, for the end-to-end tests: prints "PORT <n>" and serves
// until its standard input closes or five minutes pass.
//   fake-ostrel [--unavailable-first N] [--unauthorized] [--names-missing-batch N]
//               [--names-empty-batch N] [--not-json] [--redirect] [--stall-first N] [--stall-ms N]
//               [--delay-ms N] [--empty-retrieval]
#include "fakes/common/program.hpp"
#include "fakes/ostrel/fake_ostrel.hpp"

int main(int argc, char** argv) {
  const tv::fakes::ProgramArgs args(argc, argv);
  tv::fakes::FakeOstrelScript s;
  s.unavailable_first = static_cast<int>(args.number("--unavailable-first", s.unavailable_first));
  s.names_missing_batch = static_cast<int>(args.number("--names-missing-batch", s.names_missing_batch));
  s.names_empty_batch = static_cast<int>(args.number("--names-empty-batch", s.names_empty_batch));
  s.stall_first = static_cast<int>(args.number("--stall-first", s.stall_first));
  s.delay = std::chrono::milliseconds(args.number("--delay-ms", s.delay.count()));
  s.stall = std::chrono::milliseconds(args.number("--stall-ms", s.stall.count()));
  s.unauthorized = args.flag("--unauthorized");
  s.not_json = args.flag("--not-json");
  s.redirect = args.flag("--redirect");
  s.empty_retrieval = args.flag("--empty-retrieval");
  tv::fakes::FakeOstrel fake{s};
  tv::fakes::announce_and_serve(fake.port(), std::chrono::minutes(5));
  fake.stop();
  return 0;
}
