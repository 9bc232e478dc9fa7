/*
 * Runs the probe program once and checks from its output that the restart kept the pid, the
 * arguments and the caller's pipes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "utils/process/process.hpp"

namespace {

TEST(Restart, SameProcessSameArgumentsStillWritingIntoTheCallersPipes) {
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  pid_t started = 0;
  tv::process::RunOptions o;
  o.on_started = [&started](pid_t pid) { started = pid; };
  auto r = tv::process::run({std::string(bin) + "/tests/shell/restart_probe", {"--mcp-request", "/tmp/a b.json", "x"}}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success()) << r->status_text() << " " << r->err;
  const std::string pid = std::to_string(started);
  // The pid is the one the runner started, so no new process took over; the probe's "lost" must
  // not appear.
  EXPECT_EQ(r->out, "first pid=" + pid + "\nsecond pid=" + pid + " args=--mcp-request|/tmp/a b.json|x fd=closed\n");
  EXPECT_EQ(r->err, "second stderr\n");
}

}  // namespace
