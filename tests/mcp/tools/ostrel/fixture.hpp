// A sandbox per test: HOME and XDG_CONFIG_HOME in a fresh temp folder, a project folder, and
// helpers to write the settings and project files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/fs/fs.hpp"

namespace tv::mcp::tools::ostrel {

namespace stdfs = std::filesystem;

// Gives each test its own home, settings folder and project, so that nothing it writes reaches the
// user's real files or another test.
class OstrelSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep test programs running at the same time apart.
    base = stdfs::temp_directory_path() /
           (std::string("ostrel-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    // Clears leftovers of an earlier run that had the same process id.
    stdfs::remove_all(base);
    stdfs::create_directories(base / "home");
    stdfs::create_directories(base / "config");
    project = base / "proj";
    stdfs::create_directories(project);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  }
  // Background runs get up to 20 seconds to end first, since they could still be writing into the
  // folder being removed.
  void TearDown() override {
    (void)wait_background_runs(std::chrono::seconds(20));
    // With an error code the removal does not throw, so a leftover file cannot fail the test.
    std::error_code ec;
    stdfs::remove_all(base, ec);
  }

  void write(const std::string& rel, const std::string& content) {
    const stdfs::path p = project / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Every line ends in "\n", so lines(900) is exactly 900 lines, or two pieces at 800 per piece.
  static std::string lines(int n, const std::string& tag = "line") {
    std::string out;
    for (int i = 1; i <= n; ++i) out += tag + " " + std::to_string(i) + "\n";
    return out;
  }
  // The given object is placed under "mcp_config", as the only member of the file.
  void write_settings(const nlohmann::json& mcp) {
    stdfs::create_directories(base / "config" / "tervane");
    std::ofstream(base / "config" / "tervane" / "config.json") << nlohmann::json{{"mcp_config", mcp}}.dump();
  }
  OstrelConfig config_for(const std::string& base_url) {
    OstrelConfig c;
    c.base_url = base_url;
    c.token = "tok";
    c.text_extensions = std::vector<std::string>{".rs", ".md", ".txt"};
    c.smart_wait_range = std::pair<std::uint64_t, std::uint64_t>{1, 5};
    return c;
  }
  stdfs::path data_file(const char* name) const { return base / "home" / ".ostrel" / "data" / name; }
  // A missing file reads as empty, so callers cannot tell the two apart.
  std::string read(const stdfs::path& p) const {
    auto t = fs::read_file(p);
    return t ? *t : std::string();
  }

  stdfs::path base;
  stdfs::path project;
};

}  // namespace tv::mcp::tools::ostrel
