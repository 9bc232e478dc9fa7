#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/crypto/crypto.hpp"
#include "utils/fs/fs.hpp"

namespace tv::crypto {
namespace {

namespace stdfs = std::filesystem;

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-crypto-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path key_file() const { return root_ / "data" / "tervane" / "secret.key"; }
  stdfs::path root_;
};

TEST(Crypto, DigestsAndEncodings) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (auto [a, b] : {std::pair<std::string_view, std::string_view>{"a", "bc"}, {"", "abc"}, {"abc", ""}})
    EXPECT_EQ(sha256_hex_concat(a, b), sha256_hex("abc"));
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(hex_lower(bytes, 3), "00abff");

  const struct { std::string_view plain, encoded; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\x00\x10", "/wAQ"}};
  for (const auto& c : cases) {
    std::string plain(c.plain.data(), c.plain == "\xff\x00\x10" ? 3 : c.plain.size());
    EXPECT_EQ(base64_encode(plain), c.encoded);
    EXPECT_EQ(*base64_decode(c.encoded), plain);
  }
  EXPECT_FALSE(base64_decode("Zm9v!"));
  EXPECT_FALSE(base64_decode("Zg="));
}

TEST(Crypto, UuidsAreLowerCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST_F(SecretTest, RoundTripWithPrivateKeyFile) {
  auto p = protect_secret("123456:ABC-token");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(is_protected(*p));
  EXPECT_EQ(p->find("ABC-token"), std::string::npos);
  EXPECT_EQ(*unprotect_secret(*p), "123456:ABC-token");
  // A fresh nonce each time.
  EXPECT_NE(*protect_secret("123456:ABC-token"), *p);

  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(*protect_secret(""), "");
  EXPECT_EQ(*unprotect_secret(""), "");
  EXPECT_EQ(*unprotect_secret("plain-old-token"), "plain-old-token");
}

TEST_F(SecretTest, ValuesThatWillNotOpenAreErrors) {
  auto p = protect_secret("secret");
  ASSERT_TRUE(p);
  std::string tampered = *p;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotect_secret(tampered));
  EXPECT_FALSE(unprotect_secret("tvsec1:"));
  EXPECT_FALSE(unprotect_secret("tvsec1:not base64"));

  // Another user's key (or a lost one) cannot open it, and reading never makes a new key.
  stdfs::remove(key_file());
  auto lost = unprotect_secret(*p);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().find("secret"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(key_file()));
  ASSERT_TRUE(protect_secret("x"));
  EXPECT_FALSE(unprotect_secret(*p));

  // A damaged key file is never replaced: values protected with it might still be recovered.
  ASSERT_TRUE(fs::write_atomic(key_file(), "short"));
  EXPECT_FALSE(protect_secret("x"));
  EXPECT_EQ(*fs::read_file(key_file()), "short");
}

TEST_F(SecretTest, ProcessesRacingToCreateTheKeyShareOne) {
  constexpr int kChildren = 8;
  int pipes[kChildren][2];
  pid_t pids[kChildren];
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      auto p = protect_secret("shared");
      std::string out = p ? *p : "";
      ssize_t ignored = ::write(pipes[i][1], out.data(), out.size());
      (void)ignored;
      ::_exit(p ? 0 : 1);
    }
    ::close(pipes[i][1]);
  }
  std::vector<std::string> outputs;
  for (int i = 0; i < kChildren; ++i) {
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(pipes[i][0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(pipes[i][0]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    outputs.push_back(out);
  }
  // Every child's value opens with the one key that ended up on disk.
  for (const auto& o : outputs) {
    auto plain = unprotect_secret(o);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "shared");
  }
  int files = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(key_file().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tv::crypto
