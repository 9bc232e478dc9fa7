// Updates, each figure beside an anchor measured in the same run.
//
//   download  download_and_install_update of a 200 MB release from the release fake (a separate
//             process on 127.0.0.1): wall time, peak RSS growth of this process, progress events to
//             the page per second; anchor: `curl -o /dev/null` of the same file.
//             Targets: <= 1.2x curl, RSS growth <= 20 MB, <= 25 events/s. Beside it, curl writing
//             the file to the same disk, since ours writes the file and curl's anchor does not.
//             (This build has no update key, so the command stops right after the download at the
//             signature check, as the manual road does: what is timed is the check and the download.)
//   install   verify the signature, unpack and replace a 50 MB tar.gz (five incompressible files
//             over an application folder of old ones); anchor: `tar -xzf` of it. Target <= 2x tar.
// Medians of three alternating runs.
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pendra/features/updater/updater.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"
#include "utils/process/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tv::pendra::updater;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fake as its own process: its memory and CPU are not ours.
struct FakeProcess {
  pid_t pid = -1;
  int to_fake = -1;
  int port = 0;
  FakeProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_fake = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
  }
  ~FakeProcess() {
    if (to_fake >= 0) ::close(to_fake);  // the fake ends when its input closes
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

UpdaterDeps deps_for(const std::string& base, const stdfs::path& root, std::atomic<int>& events) {
  UpdaterDeps d;
  d.current_version = "0.4.8";
  d.feed_base = base;
  d.locate = [] { return Location{}; };
  d.choose_proxy = [] { return std::optional<tv::network::ProxyInfo>(); };
  d.make_client = [](const std::optional<tv::network::ProxyInfo>&, std::uint64_t secs) -> std::expected<tv::http::Client, std::string> {
    tv::http::ClientOptions o;
    o.timeout = std::chrono::seconds(secs);
    o.proxy_mode = tv::http::ProxyMode::Direct;
    return tv::http::Client(o);
  };
  d.emit = [&events](std::string_view name, const tv::json::Json&) {
    if (name == kEventProgress) ++events;
  };
  d.cache_dir = [root]() -> std::expected<stdfs::path, std::string> { return root / "cache"; };
  d.app_dir = [root]() -> std::expected<stdfs::path, std::string> { return root / "app"; };
  return d;  // no key: stops at the signature check after the download
}

void bench_download(const std::string& bin, const stdfs::path& root) {
  constexpr std::size_t kBytes = 200u * 1024u * 1024u;
  FakeProcess fake(bin + "/fakes/fake-release", {"--tag", "v9.9.9", "--asset-bytes", std::to_string(kBytes)});
  if (fake.port == 0) {
    std::printf("download: the release fake did not start\n");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.port);
  const std::string url = base + "/download/tervane-v9.9.9-linux-x86_64.tar.gz";
  stdfs::create_directories(root / "cache");
  stdfs::create_directories(root / "app");
  std::vector<double> ours, curl, curl_file, growth_mb, rate;
  for (int run = 0; run < 3; ++run) {
    auto t = Clock::now();
    auto c = tv::process::run({"curl", {"-sS", "-o", "/dev/null", url}});
    curl.push_back(ms_since(t));
    if (!c || !c->success()) std::printf("curl failed: %s\n", c ? c->err.c_str() : c.error().c_str());
    t = Clock::now();
    auto cf = tv::process::run({"curl", {"-sS", "-o", (root / "curl-copy").string(), url}});
    curl_file.push_back(ms_since(t));
    if (!cf || !cf->success()) std::printf("curl to a file failed\n");

    std::atomic<int> events{0};
    auto deps = deps_for(base, root, events);
    reset_peak();
    const long before = status_kb("VmRSS:");
    t = Clock::now();
    auto r = download_and_install_update(deps);
    const double wall = ms_since(t);
    ours.push_back(wall);
    growth_mb.push_back((status_kb("VmHWM:") - before) / 1024.0);
    rate.push_back(events.load() / (wall / 1000.0));
    if (r || r.error().find("签名") == std::string::npos) std::printf("download: unexpected end: %s\n", r ? "ok" : r.error().c_str());
    if (stdfs::file_size(root / "cache" / "tervane-v9.9.9-linux-x86_64.tar.gz") != kBytes) std::printf("download: short file\n");
  }
  const double o = median(ours), a = median(curl);
  std::printf("download 200 MB: %.0f ms  | curl -o /dev/null (anchor) %.0f ms  | ratio %.2fx (target <= 1.2x)\n", o, a, o / a);
  std::printf("  (curl -o a file in the same folder, also a disk write like ours: %.0f ms, ratio %.2fx)\n", median(curl_file),
              o / median(curl_file));
  std::printf("download peak RSS growth: %.1f MB (target <= 20 MB)  | progress events %.1f/s (target <= 25/s)\n",
              median(growth_mb), median(rate));
}

void bench_install(const stdfs::path& root) {
  const stdfs::path src = root / "payload";
  stdfs::create_directories(src);
  std::string block(10u * 1024u * 1024u, '\0');
  for (int i = 0; i < 5; ++i) {
    randombytes_buf(block.data(), block.size());
    std::ofstream(src / ("file" + std::to_string(i)), std::ios::binary) << block;
  }
  const stdfs::path archive = root / "tervane-9.9.9-linux-x86_64.tar.gz";
  auto made = tv::process::run({"tar", {"-czf", archive.string(), "-C", src.string(), "."}});
  if (!made || !made->success()) {
    std::printf("install: tar -czf failed\n");
    return;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const auto bytes = *tv::fs::read_file(archive);
  crypto_sign_state st;
  crypto_sign_init(&st);
  crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_final_create(&st, sig, nullptr, sk);
  const std::string sig64 = tv::crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  const std::string pk64 = tv::crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));

  std::vector<double> ours, tar;
  for (int run = 0; run < 3; ++run) {
    const stdfs::path out = root / "tar-out";
    stdfs::remove_all(out);
    stdfs::create_directories(out);
    auto t = Clock::now();
    auto x = tv::process::run({"tar", {"-xzf", archive.string(), "-C", out.string()}});
    tar.push_back(ms_since(t));
    if (!x || !x->success()) std::printf("install: tar -xzf failed\n");

    const stdfs::path app = root / "app";
    stdfs::remove_all(app);
    stdfs::create_directories(app);
    for (int i = 0; i < 5; ++i) std::ofstream(app / ("file" + std::to_string(i))) << "old";
    t = Clock::now();
    auto v = verify_signature(archive, sig64, pk64);
    auto r = v ? install_from_archive(archive, root / "work", app) : std::unexpected(v.error());
    ours.push_back(ms_since(t));
    if (!r || r->replaced.size() != 5) std::printf("install: failed: %s\n", r ? "files missing" : r.error().c_str());
  }
  const double o = median(ours), a = median(tar);
  std::printf("install 50 MB tar.gz (verify + unpack + replace): %.0f ms  | tar -xzf (anchor) %.0f ms  | ratio %.2fx (target <= 2x)\n",
              o, a, o / a);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const char* bin_env = std::getenv("TV_BINARY_DIR");
  const std::string bin = bin_env ? bin_env : TV_BINARY_DIR_DEFAULT;
  const stdfs::path root = stdfs::temp_directory_path() / ("tv-bench-update-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  bench_download(bin, root);
  bench_install(root);
  stdfs::remove_all(root);
  return 0;
}
