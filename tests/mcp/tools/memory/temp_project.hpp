// A private temporary folder per test, outside any git repository, with HOME and the XDG folders
// pointed inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "utils/fs/fs.hpp"

namespace tv::mcp::tools::memory::testing {

namespace stdfs = std::filesystem;

class TempProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // /tmp rather than $TMPDIR: a folder inside the source tree would sit in its git repository.
    std::string templ = "/tmp/tv-memory-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    base_ = stdfs::path(templ);
    for (stdfs::path p = base_; p != p.parent_path(); p = p.parent_path())
      ASSERT_FALSE(stdfs::exists(p / ".git")) << "temp folder inside a git repository: " << p;
    stdfs::create_directories(base_ / "home" / ".config");
    stdfs::create_directories(base_ / "home" / ".local" / "share");
    stdfs::create_directories(base_ / "tmp");
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "home" / ".local" / "share").c_str(), 1);
    ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(base_, ec);
  }

  // A folder under the temp base, created with its parents.
  stdfs::path make_dir(const std::string& rel) {
    stdfs::path p = base_ / rel;
    stdfs::create_directories(p);
    return p;
  }
  static void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    ASSERT_TRUE(fs::write_atomic(p, text, 0600));
  }
  static std::string read(const stdfs::path& p) {
    auto t = fs::read_file(p);
    return t ? *t : std::string("<unreadable: ") + t.error() + ">";
  }

  stdfs::path base_;
};

}  // namespace tv::mcp::tools::memory::testing
