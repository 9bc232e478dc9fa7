// What the update tests share: a signing key of their own, archives built with libarchive (any
// member name, type and mode), and deps that reach the release fake on 127.0.0.1.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "fakes/release/fake_release.hpp"
#include "pendra/features/updater/updater.hpp"
#include "utils/crypto/crypto.hpp"

namespace tv::pendra::updater::testing {

namespace stdfs = std::filesystem;

// The pair is generated anew for each object, so a signature verifies only if public_base64() of
// the same object was given to the updater as its key.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  SigningKey() {
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  std::string public_base64() const { return crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk)); }
  // The release's ".sig": base64 of the multi-part (Ed25519ph) signature of the bytes.
  std::string sign(std::string_view bytes) const {
    // The multi-part calls sign a hash of the bytes (Ed25519ph). A signature from the one-shot
    // crypto_sign_detached() over the same bytes is a different one and would not verify in its
    // place.
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, sk);
    return crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

// Which fields count depends on the kind: bytes is written for File alone, link_target for the two
// link kinds, and mode for every kind.
struct Member {
  std::string name;
  std::string bytes;
  unsigned mode = 0644;
  enum Kind { File, Dir, Symlink, Hardlink, Device } kind = File;
  std::string link_target;
};

// A .tar.gz (or .zip) in memory with exactly these members.
inline std::string make_archive(const std::vector<Member>& members, bool zip = false) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // The finished archive has to fit into this buffer of 64 MiB. libarchive keeps the count of
  // bytes written in `used`.
  std::vector<char> buf(64u * 1024u * 1024u);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size goes into the member's header, so it must be known before
        // archive_write_header(); libarchive takes no more data for the member than was announced
        // here.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
        break;
      case Member::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.link_target.c_str());
        break;
      case Member::Hardlink:
        // Tar has no file type for a hard link: it is a regular entry that names its target and,
        // here, carries no data.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.link_target.c_str());
        break;
      case Member::Device:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::File && !m.bytes.empty()) archive_write_data(a, m.bytes.data(), m.bytes.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the gzip filter, so `used` is final only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

inline std::string read_file(const stdfs::path& p) {
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_file(const stdfs::path& p, std::string_view bytes, unsigned mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the mode changes. The separate chmod gives exactly `mode`, which creation alone would not, as
  // the umask takes bits away.
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), mode);
}
inline unsigned mode_of(const stdfs::path& p) {
  // lstat looks at a symlink itself, not its target. The zeroed struct makes a missing path report
  // mode 0, and the mask keeps the setuid, setgid and sticky bits visible.
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A folder of its own per test, removed afterwards.
struct TempDir {
  stdfs::path path;
  TempDir() {
    // The name comes from the running test, so a TempDir can only be made inside one. A second one
    // in the same test would get the same path and wipe the first.
    path = stdfs::temp_directory_path() /
           ("tv-upd-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(path);
    stdfs::create_directories(path);
  }
  ~TempDir() { stdfs::remove_all(path); }
};

// Events as the page would receive them.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Json>> list;
  // The returned function holds a pointer to this object, so the Events must outlive whatever
  // emits into it. The lock lets events arrive on another thread while a test reads names().
  Emit sink() {
    return [this](std::string_view name, const json::Json& payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(std::string(name), payload);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : list) out.push_back(n);
    return out;
  }
};

// Direct to the fake; folders inside `root`.
inline UpdaterDeps fake_deps(const fakes::FakeRelease& fake, const stdfs::path& root, Emit emit, std::string key) {
  UpdaterDeps d;
  // A feed must offer something above 0.4.8, such as 0.4.9, to count as an update.
  d.current_version = "0.4.8";
  d.feed_base = fake.base_url();
  const std::string geo = fake.base_url();
  d.locate = [] { return Location{"CN", std::string("Hangzhou"), "203.0.113.7"}; };
  d.choose_proxy = [] { return std::optional<network::ProxyInfo>(); };
  d.make_client = [](const std::optional<network::ProxyInfo>&, std::uint64_t secs) -> std::expected<http::Client, std::string> {
    http::ClientOptions o;
    o.timeout = std::chrono::seconds(secs);
    // Proxy settings in the environment of the test machine must not come between the client and
    // the fake on 127.0.0.1.
    o.proxy_mode = http::ProxyMode::Direct;
    return http::Client(o);
  };
  d.emit = std::move(emit);
  stdfs::create_directories(root / "cache");
  stdfs::create_directories(root / "app");
  // The folder functions copy `root`, so they stay valid after the caller's path is gone.
  d.cache_dir = [root]() -> std::expected<stdfs::path, std::string> { return root / "cache"; };
  d.app_dir = [root]() -> std::expected<stdfs::path, std::string> { return root / "app"; };
  d.public_key = std::move(key);
  return d;
}

}  // namespace tv::pendra::updater::testing
