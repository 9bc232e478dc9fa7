// A temporary project (and home) per test, with helpers to lay out skill folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tv::mcp::skills::testing {

namespace stdfs = std::filesystem;

class SkillTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-skills-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = stdfs::canonical(tmpl);
    root = base / "project";
    home = base / "home";
    stdfs::create_directories(root);
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("TMPDIR", base.c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(base); }

  static void write(const stdfs::path& p, const std::string& text, bool executable = false) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
  }
  // A skill folder under `folder` (relative to the project) with the given SKILL.md text.
  stdfs::path skill(const std::string& folder, const std::string& name, const std::string& skill_md = "# skill\n") {
    stdfs::path dir = root / folder / name;
    write(dir / "SKILL.md", skill_md);
    return dir;
  }

  stdfs::path base, root, home;
};

}  // namespace tv::mcp::skills::testing
