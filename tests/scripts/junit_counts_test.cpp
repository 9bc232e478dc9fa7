// scripts/junit-counts, the counter behind the closing line of `make test`: skips are reported as
// skips, never as passes, and under CI they fail; each failed test is named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string source_dir() {
  const char* dir = std::getenv("TV_SOURCE_DIR");
  return dir ? dir : ".";
}

// The counter's whole output for one report.
std::string counts(const std::string& report, const std::string& flag = "") {
  const std::string src = source_dir();
  const std::string command = "python3 '" + src + "/scripts/junit-counts' '" + src + "/tests/scripts/fixtures/" + report +
                              "' " + flag + " 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

TEST(JunitCounts, EachRunnerSkipIsCountedAsASkipWithItsReason) {
  const struct {
    const char* report;
    const char* flag;
    const char* out;
  } cases[] = {
      {"ctest.xml", "", "1 1 1\nskipped: RealWindow.Opens: Xvfb is not installed (scripts/install-deps)\nfailed: Config.Saves\n"},
      {"node.xml", "", "1 1 1\nskipped: test > narv in the real window: WebKitWebDriver is not installed\nfailed: test > answers\n"},
      {"vitest.xml", "", "2 0 1\nskipped: tests/unit/a.test.ts > later: no reason given\n"},
      // Under CI the same skips are failures.
      {"ctest.xml", "--skips-fail",
       "1 2 0\nfailed, skipped under CI: RealWindow.Opens: Xvfb is not installed (scripts/install-deps)\nfailed: Config.Saves\n"},
      {"node.xml", "--skips-fail",
       "1 2 0\nfailed, skipped under CI: test > narv in the real window: WebKitWebDriver is not installed\nfailed: test > answers\n"},
      {"vitest.xml", "--skips-fail", "2 1 0\nfailed, skipped under CI: tests/unit/a.test.ts > later: no reason given\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(counts(c.report, c.flag), c.out) << c.report << " " << c.flag;
}

TEST(JunitCounts, AReportThatCannotBeReadIsAFailure) {
  for (const char* report : {"cut.xml", "absent.xml"}) {
    const std::string out = counts(report);
    EXPECT_TRUE(out.starts_with("0 1 0\nunreadable report: ")) << out;
  }
}

}  // namespace
