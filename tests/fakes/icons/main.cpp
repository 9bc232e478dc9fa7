// The icon-service fake as a program, for the end-to-end tests: prints "PORT <n>" and
// serves until its standard input closes (the test, or its runner, went away) or two minutes pass.
//   fake-icons [--stall-ms N]
#include "fakes/common/program.hpp"
#include "fakes/icons/fake_icons.hpp"

int main(int argc, char** argv) {
  const tv::fakes::ProgramArgs args(argc, argv);
  tv::fakes::FakeIcons fake{std::chrono::milliseconds(args.number("--stall-ms", 3000))};
  tv::fakes::announce_and_serve(fake.port(), std::chrono::minutes(2));
  fake.stop();
  return 0;
}
