// A private home for each test: config, data (secret key) and temp folders under one temp root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/config.hpp"

namespace tv::config::testing {

namespace stdfs = std::filesystem;

class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path dir() const { return root_ / "cfg" / "tervane"; }
  stdfs::path file() const { return dir() / "config.json"; }
  stdfs::path root_;
};

// Timestamps of the built-in prompts differ by call; compare everything else.
inline AppConfig without_stamps(AppConfig c) {
  for (auto& p : c.custom_prompt_config.prompts) p.created_at = p.updated_at = "T";
  return c;
}

}  // namespace tv::config::testing
