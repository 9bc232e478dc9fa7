// What the network tests share: an environment that never leaves 127.0.0.1 (no proxy from the
// environment, the connectivity check and the geolocation service on loopback), the log lines
// of this process, and, for tests that bind the fixed local proxy ports, a private network
// namespace of this process's own.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/proxy/fake_proxy.hpp"
#include "support/log_tail.hpp"
#include "utils/logger/logger.hpp"

namespace tv::network::testing {

namespace stdfs = std::filesystem;

// Every test points the outside hosts at loopback and drops proxies of the environment.
inline void loopback_only(const std::string& connectivity, const std::string& geo_base) {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                        "NO_PROXY"})
    ::unsetenv(v);
  ::setenv("TERVANE_CONNECTIVITY_URL", connectivity.c_str(), 1);
  ::setenv("TERVANE_GEO_BASE_URL", geo_base.c_str(), 1);
}

inline std::string closed_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + path;
}

// A real window's environment for these tests: its connectivity check and location service at
// `closed`, a loopback address nothing listens on.
inline std::vector<std::pair<std::string, std::string>> closed_window_env(const std::string& closed) {
  return {{"TERVANE_CONNECTIVITY_URL", closed + "/generate_204"}, {"TERVANE_GEO_BASE_URL", closed}};
}

// The log lines of this process.
using tv::testing::log_file;
using tv::testing::LogTail;

// Enters a network namespace of this process's own with loopback up, so the fixed proxy ports
// are free and nothing can leave the machine. Runs before main (one thread only); the reason
// when it could not.
inline std::string enter_private_netns() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the right here, a user namespace grants it (as `unshare -rn` does).
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "could not map the user into the new namespace";
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  if (!ok) return std::string("bringing lo up: ") + std::strerror(errno);
  return {};
}

}  // namespace tv::network::testing
