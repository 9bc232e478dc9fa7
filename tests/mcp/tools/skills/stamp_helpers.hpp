// Changing a file so that only its identity or change time tells: same size, same modification
// time (forced back), within the same second.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tv::testing_stamps {

inline struct timespec mtime_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

inline void force_mtime(const std::filesystem::path& p, struct timespec mtime) {
  const struct timespec times[2] = {mtime, mtime};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// File times move with the kernel's clock tick; let one pass so the change time can differ.
inline void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

// Rewrites the file in place with `text` (same length as before) and puts its old modification
// time back: only the change time moves.
inline void rewrite_in_place(const std::filesystem::path& p, const std::string& text) {
  const auto before = mtime_of(p);
  next_tick();
  std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << text;
  force_mtime(p, before);
}

// Writes `text` to a new file with the old one's modification time and renames it over the old:
// a new inode, everything else alike.
inline void replace_by_rename(const std::filesystem::path& p, const std::string& text) {
  const auto before = mtime_of(p);
  const auto fresh = p.string() + ".new";
  std::ofstream(fresh, std::ios::binary) << text;
  force_mtime(fresh, before);
  std::rename(fresh.c_str(), p.c_str());
}

}  // namespace tv::testing_stamps
