// For tests that bind the fixed local proxy ports: a test program that includes this enters a
// network namespace of its own before main (while it has one thread only), so the ports are free
// and nothing can leave the machine. Each case starts with NEED_NETNS().
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace tv::network::testing {

// Why the namespace could not be entered ("" once inside it).
inline const std::string& private_netns_problem() {
  static const std::string problem = enter_private_netns();
  return problem;
}
[[maybe_unused]] inline const bool kInPrivateNetns = (private_netns_problem(), true);

}  // namespace tv::network::testing

#define NEED_NETNS()                                                  \
  if (!::tv::network::testing::private_netns_problem().empty())      \
  GTEST_SKIP() << "no private network namespace: " << ::tv::network::testing::private_netns_problem()
