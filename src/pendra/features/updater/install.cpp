/*
 * Installs an update archive in two stages: unpack its regular files flat into a private work
 * folder, then swap them into the application folder. Unpacking finishes completely before the
 * application folder is touched, so a damaged or oversized archive leaves the program as it was.
 * The swap stages the new files first, keeps the old ones as ".bak" and undoes the finished
 * replacements when a later one fails. The list of unpacked names and modes links the two stages,
 * and the report collects skipped and replaced names.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "pendra/features/updater/io.hpp"
#include "pendra/features/updater/updater.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::pendra::updater {

namespace {

using io::ends_with;
using io::errno_text;
using io::Fd;

bool write_all(int fd, const char* data, std::size_t size) { return io::write_all(fd, std::string_view(data, size)); }

// A member that may be installed: a regular file whose name stays inside the archive (no
// absolute path, no "..", no link). The flattened name, or nothing to skip it.
std::optional<std::string> installable_name(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  // A hard link can carry the type of a regular file, so it needs its own test.
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) return std::nullopt;
  std::string_view path(raw);
  // Covers both slash styles and a drive prefix such as "C:", whatever system the archive came
  // from.
  if (path.front() == '/' || path.front() == '\\' || (path.size() > 1 && path[1] == ':')) return std::nullopt;
  std::string last;
  std::size_t at = 0;
  // Walks every part, not just the last, so that ".." is found anywhere. "bin/app" yields "app",
  // while "a/../app" is refused. The `<=` lets the loop handle the empty part after a final slash.
  while (at <= path.size()) {
    std::size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "..") return std::nullopt;
    // Empty parts are passed over, so "a//b" and "b/" both end in "b".
    if (!part.empty()) last = part;
    at = end + 1;
  }
  if (last.empty() || last == "." || !text::is_valid_utf8(last)) return std::nullopt;
  return last;
}

// A file in the work folder and the permission bits it had in the archive; the copy on disk stays
// at 0600 until it is installed.
struct Unpacked {
  std::string name;
  mode_t mode;
};

std::expected<std::vector<Unpacked>, std::string> unpack(const stdfs::path& archive_path, bool tar, const stdfs::path& work,
                                                         std::uint64_t max_unpacked, InstallReport& report) {
  archive* a = archive_read_new();
  // Frees the reader on every return path, including the early errors.
  struct Closer {
    archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  if (tar) {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  } else {
    archive_read_support_format_zip(a);
  }
  if (archive_read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(fmt::format(fmt::runtime(kOpenArchiveFailed), archive_error_string(a) ? archive_error_string(a) : "?"));

  std::vector<Unpacked> files;
  // Maps a name to its place in `files`, so each name appears there once even when the archive
  // repeats it.
  std::map<std::string, std::size_t> index;
  // Counts real unpacked bytes over all members, not the sizes the archive claims, and includes
  // copies that are overwritten later.
  std::uint64_t total = 0;
  std::string block(1 << 16, '\0');
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated and the entry is used; only results worse than a warning end the
    // unpacking.
    if (r < ARCHIVE_WARN)
      return std::unexpected(fmt::format(fmt::runtime(kReadEntryFailed), archive_error_string(a) ? archive_error_string(a) : "?"));
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;  // the structure is flattened
    auto name = installable_name(entry);
    if (!name) {
      const char* raw = archive_entry_pathname(entry);
      // Skipping is not an error: the member is noted in the report and the rest of the archive is
      // still installed.
      report.skipped.emplace_back(raw ? raw : "");
      TV_WARN(kTarget, "⚠️ 跳过不安全的条目: {}", text::debug_str(raw ? raw : ""));
      continue;
    }
    const stdfs::path out = work / *name;
    // Truncates, because "a/app" and "b/app" share the flattened name "app" and the second must
    // fully replace the first.
    Fd fd{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (fd.fd < 0) return std::unexpected(fmt::format(fmt::runtime(kWriteEntryFailed), text::path_text(out), errno_text()));
    for (;;) {
      la_ssize_t n = archive_read_data(a, block.data(), block.size());
      if (n == 0) break;
      if (n < 0)
        return std::unexpected(fmt::format(fmt::runtime(kReadEntryFailed), archive_error_string(a) ? archive_error_string(a) : "?"));
      total += static_cast<std::uint64_t>(n);
      // Tested before the write, so the block that crosses the limit does not reach the disk.
      if (total > max_unpacked) return std::unexpected(std::string(kTooLarge));
      if (!write_all(fd.fd, block.data(), static_cast<std::size_t>(n)))
        return std::unexpected(fmt::format(fmt::runtime(kWriteEntryFailed), text::path_text(out), errno_text()));
    }
    // Keeps only the read, write and execute bits; setuid, setgid and sticky are dropped.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    TV_INFO(kTarget, "✅ 解压文件: {}", *name);
    if (auto it = index.find(*name); it != index.end()) {
      files[it->second].mode = mode;  // the later copy wins
    } else {
      index.emplace(*name, files.size());
      files.push_back({*name, mode});
    }
  }
  return files;
}

// Copies into a file that must not exist yet and leaves it synced with its final mode. On an error
// a partial file may remain, which the caller removes.
Status copy_file(const stdfs::path& from, const stdfs::path& to, mode_t mode) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) return std::unexpected(errno_text());
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.fd < 0) return std::unexpected(errno_text());
  std::string block(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(in.fd, block.data(), block.size());
    // A signal interrupted the read before any data came; it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text());
    if (n == 0) break;
    if (!write_all(out.fd, block.data(), static_cast<std::size_t>(n))) return std::unexpected(errno_text());
  }
  // The mode is set through the descriptor, so the umask does not reduce it. The sync comes before
  // the caller's rename, so the target name does not point at content that is still unwritten.
  if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0) return std::unexpected(errno_text());
  return {};
}

// One finished replacement, with what is needed to undo it: `had_old` tells whether to restore the
// backup or just remove the new file.
struct Placed {
  stdfs::path target;
  stdfs::path backup;
  bool had_old;
};

// Undoes the replacements newest first. A failed restore is logged and the loop goes on, so the
// other files still get their old content back.
void roll_back(const std::vector<Placed>& placed) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->had_old) {
      if (::rename(it->backup.c_str(), it->target.c_str()) != 0)
        TV_ERROR(kTarget, "❌ 还原文件失败 {}: {}", text::path_text(it->target), errno_text());
    } else {
      ::unlink(it->target.c_str());
    }
  }
}

// Every new file is first written beside its target; only then are the old ones moved to ".bak"
// and the new ones renamed over them. A failure on the way puts back everything already replaced.
Status replace_files(const std::vector<Unpacked>& files, const stdfs::path& work, const stdfs::path& app_dir,
                     InstallReport& report) {
  std::vector<stdfs::path> staged;
  auto drop_staged = [&] {
    for (const auto& p : staged) ::unlink(p.c_str());
  };
  for (const auto& f : files) {
    const stdfs::path target = app_dir / f.name;
    // The owner can always read and write. With 0644 in the archive and 0755 on the installed
    // file, the line below adds 0111 and the result is 0755.
    mode_t mode = f.mode | 0600;
    struct stat old{};
    // An archive without modes (a zip made elsewhere) must not take the program's x bits away.
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode |= old.st_mode & 0111;
    // In the application folder itself, so the later rename stays within one file system. The
    // unlink clears a leftover of that name, on which the exclusive create in copy_file would
    // fail.
    const stdfs::path temp = app_dir / fmt::format(".{}.new-{}", f.name, ::getpid());
    ::unlink(temp.c_str());
    if (auto st = copy_file(work / f.name, temp, mode); !st) {
      ::unlink(temp.c_str());
      // No target has been touched yet, so removing the staged files is the whole clean-up.
      drop_staged();
      return std::unexpected(fmt::format(fmt::runtime(kReplaceFailed), f.name, st.error()));
    }
    // One entry for each file in the same order, so `staged[i]` belongs to `files[i]` below.
    staged.push_back(temp);
  }
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const stdfs::path target = app_dir / files[i].name;
    const stdfs::path backup = app_dir / (files[i].name + ".bak");
    struct stat old{};
    // lstat looks at the link itself, so a symbolic link counts as an old file and is moved to the
    // backup as a link.
    const bool had_old = ::lstat(target.c_str(), &old) == 0;
    std::string error;
    if (had_old && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
      error = "目标不是普通文件";
    } else if (had_old && ::rename(target.c_str(), backup.c_str()) != 0) {
      error = errno_text();
    } else if (::rename(staged[i].c_str(), target.c_str()) != 0) {
      error = errno_text();
      // This file is not in `placed` yet, so its own backup is put back here; roll_back handles
      // the ones before it.
      if (had_old) ::rename(backup.c_str(), target.c_str());
    }
    if (!error.empty()) {
      roll_back(placed);
      // Staged files already renamed are gone from these paths, so unlinking them again has no
      // effect.
      drop_staged();
      TV_ERROR(kTarget, "❌ 替换 {} 失败，已还原此前替换的 {} 个文件", files[i].name, placed.size());
      return std::unexpected(fmt::format(fmt::runtime(kReplaceFailed), files[i].name, error));
    }
    placed.push_back({target, backup, had_old});
    TV_INFO(kTarget, "📝 已更新: {}", files[i].name);
  }
  // Filled only after the last file succeeded, so a rolled-back run reports none as replaced.
  for (const auto& f : files) report.replaced.push_back(f.name);
  return {};
}

}  // namespace

std::expected<InstallReport, std::string> install_from_archive(const stdfs::path& archive, const stdfs::path& work_dir,
                                                               const stdfs::path& app_dir, std::uint64_t max_unpacked) {
  TV_INFO(kTarget, "📦 开始从压缩包安装更新: {}", text::path_text(archive));
  TV_INFO(kTarget, "📂 应用程序目录: {}", text::path_text(app_dir));
  const std::string name = text::path_text(archive.filename());
  const bool tar = ends_with(name, ".tar.gz");
  if (!tar && !ends_with(name, ".zip")) return std::unexpected(std::string(kUnsupportedArchive));

  std::error_code ec;
  // Starts from an empty folder, so files of an earlier run are not mixed in. A missing folder is
  // no error here.
  stdfs::remove_all(work_dir, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCleanFailed), ec.message()));
  // Creates one level only, so the parent must exist; 0700 keeps the unpacked files private to the
  // user.
  if (::mkdir(work_dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format(fmt::runtime(kExtractDirFailed), errno_text()));
  TV_INFO(kTarget, "📂 临时解压目录: {}", text::path_text(work_dir));

  InstallReport report;
  auto files = unpack(archive, tar, work_dir, max_unpacked, report);
  if (!files) return std::unexpected(files.error());
  // Reached when the archive held only folders or skipped members; the application folder is
  // untouched.
  if (files->empty()) return std::unexpected(std::string(tar ? kTarEmpty : kZipEmpty));
  TV_INFO(kTarget, "📋 解压完成，共 {} 个文件需要更新", files->size());
  for (const auto& f : *files) TV_INFO(kTarget, "  📄 {}", f.name);

  if (auto st = replace_files(*files, work_dir, app_dir, report); !st) return std::unexpected(st.error());
  // The error code is ignored on purpose at this point: the update is in place, and the next run
  // clears the folder first.
  stdfs::remove_all(work_dir, ec);
  TV_INFO(kTarget, "✅ 更新安装完成！");
  return report;
}

}  // namespace tv::pendra::updater
