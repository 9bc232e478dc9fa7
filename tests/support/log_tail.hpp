// The log lines a test process writes: one log file per process, installed once at debug level
// (the logger is process-wide), outside the tests' own folders, and a reader of what came after
// a mark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/logger/logger.hpp"

namespace tv::testing {

namespace stdfs = std::filesystem;

// One log file per process, installed once at debug level.
inline const stdfs::path& log_file() {
  static const stdfs::path* path = [] {
    const char* bin = std::getenv("TV_BINARY_DIR");
    auto p = stdfs::path(bin ? bin : "/tmp") / ("tv-test-log-" + std::to_string(::getpid()) + ".log");
    stdfs::remove(p);
    std::atexit([] { std::remove(log_file().c_str()); });
    log::LoggerSettings s;
    s.level = log::Level::Debug;
    s.log_file = p.string();
    s.single_request_mode = true;
    log::init_logger_once(s);
    return new stdfs::path(p);
  }();
  return *path;
}

// "[LEVEL] [target] message" of the lines written after `mark()`.
class LogTail {
 public:
  LogTail() { mark(); }
  void mark() {
    std::error_code ec;
    start_ = stdfs::exists(log_file(), ec) ? stdfs::file_size(log_file(), ec) : 0;
  }
  std::vector<std::string> lines() const {
    std::ifstream in(log_file());
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      auto at = l.find(" [");
      out.push_back(at == std::string::npos ? l : l.substr(at + 1));
    }
    return out;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  std::size_t count_containing(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  std::uintmax_t start_ = 0;
};

}  // namespace tv::testing
