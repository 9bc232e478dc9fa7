/*
 * Hashes data, makes random identifiers, and encrypts secrets with a key kept in a file.
 * protect_secret loads or creates the key, encrypts under a fresh nonce and encodes the result as
 * prefixed base64; unprotect_secret walks the same path backwards but only ever loads an existing
 * key. The key file is the state shared between calls and processes, and losing it makes earlier
 * protected values unreadable. Functions that use libsodium start with ensure_sodium, and key
 * copies are wiped after the cipher has used them.
 */
#include "utils/crypto/crypto.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <sodium.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include "utils/fs/fs.hpp"

namespace tv::crypto {

namespace {

constexpr std::string_view kBadKeyFile = "密钥文件损坏";
constexpr std::string_view kNoKey = "密钥文件不存在";
constexpr std::string_view kBadSecret = "无法解密已保存的密文";
constexpr std::string_view kBadBase64 = "invalid base64";
// Taken from libsodium, so the array, the file length check and the cipher agree on one size.
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

// Can be called from several threads and any number of times: call_once makes later callers wait
// until the first initialisation is complete. The key helpers do not call it themselves, so their
// callers must do so first.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable randomness: nothing here can be safe
  });
}

using Key = std::array<unsigned char, kKeySize>;

std::expected<std::filesystem::path, std::string> key_path() {
  auto data = fs::data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "tervane" / "secret.key";
}

// The file holds the raw key bytes with no header or newline, so a length other than 32 is
// reported as a damaged file and not padded or cut.
std::expected<Key, std::string> read_key(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (text->size() != kKeySize) return std::unexpected(std::string(kBadKeyFile));
  Key key{};
  std::memcpy(key.data(), text->data(), kKeySize);
  // The file text is a second copy of the key, so it is wiped as soon as the array holds the
  // bytes.
  sodium_memzero(text->data(), text->size());
  return key;
}

// Creates the key once: the new key goes to a private temporary file that is then hard-linked
// into place. link() fails when another process won the race, and every process then uses the
// key that is actually on disk, so all first users end with the same key.
std::expected<Key, std::string> load_or_create_key() {
  auto path = key_path();
  if (!path) return std::unexpected(path.error());
  // The usual path once a key exists. A file that is present but unreadable or damaged gives an
  // error here and is not replaced, since a new key could not open values protected with the old
  // one.
  if (::access(path->c_str(), F_OK) == 0) return read_key(*path);

  const auto dir = path->parent_path();
  std::error_code ec;
  // Creates only the levels above the key folder, with default permissions. Its error is not
  // examined because the mkdir below then fails and reports the reason.
  std::filesystem::create_directories(dir.parent_path(), ec);
  // The key folder is made separately so that it gets mode 0700 from the start. EEXIST is fine: an
  // earlier run or another process has made it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));

  Key fresh{};
  randombytes_buf(fresh.data(), fresh.size());
  // The temporary file sits in the same folder because a hard link cannot cross file systems.
  // Process id and random number keep concurrent creators apart.
  const auto tmp = dir / fmt::format(".secret.key.{}-{:08x}", ::getpid(), randombytes_random());
  // O_EXCL refuses a name that already exists, so this process writes only to a file it has just
  // made.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The whole key must be written and flushed before it is linked, otherwise a crash could leave a
  // short key under the final name. fchmod sets the mode regardless of the umask.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
            ::fsync(fd) == 0;
  // Saved at once, because close and unlink may overwrite errno.
  int err = errno;
  ::close(fd);
  sodium_memzero(fresh.data(), fresh.size());
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  // Unlike rename, link does not replace an existing target, so a key that is already in use
  // cannot be overwritten by a late creator.
  int linked = ::link(tmp.c_str(), path->c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return std::unexpected(std::string(std::strerror(err)));
  // Flushing the folder makes the new name itself durable. This is best effort: the key is in
  // place already, so a failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return read_key(*path);
}

// Decryption never creates a key: a missing key means the value cannot be recovered.
std::expected<Key, std::string> load_existing_key() {
  auto path = key_path();
  if (!path) return std::unexpected(path.error());
  if (::access(path->c_str(), F_OK) != 0) return std::unexpected(std::string(kNoKey));
  return read_key(*path);
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// Each byte gives two digits, high half first: 0xAF gives index 10, then 15, so "af". Empty input
// gives an empty string.
std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  const auto d = sha256(data);
  return hex_lower(d.data(), d.size());
}

std::string sha256_hex_concat(std::string_view first, std::string_view second) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, first.data(), first.size()) == 1 &&
                  EVP_DigestUpdate(ctx, second.data(), second.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  // Accepts null, so the failed allocation case needs no branch of its own.
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    // Only an allocation failure gets here; joining is the slower road to the same digest.
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return sha256_hex(joined);
  }
  return hex_lower(out.data(), out.size());
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of UUID text plus the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::uint32_t random_u32() {
  ensure_sodium();
  return randombytes_random();
}

bool is_protected(std::string_view stored) { return stored.starts_with(kSecretPrefix); }

// The result differs on each call for the same text because the nonce is random, so protected
// values cannot be compared to find equal secrets.
std::expected<std::string, std::string> protect_secret(std::string_view plain) {
  // Returns before the key is touched, so saving an empty secret does not create a key file.
  if (plain.empty()) return std::string();
  ensure_sodium();
  auto key = load_or_create_key();
  if (!key) return std::unexpected(key.error());
  // Layout is 24 bytes of nonce, then 16 of authentication tag, then the ciphertext. A 5-byte
  // secret gives 45 bytes, which is 60 base64 characters, or 67 with the prefix.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  // The key is reused for all secrets, so each encryption needs its own nonce. It is not secret
  // and is stored in front for decryption.
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), buf.data(), key->data());
  sodium_memzero(key->data(), key->size());
  return std::string(kSecretPrefix) + base64_encode({reinterpret_cast<const char*>(buf.data()), buf.size()});
}

std::expected<std::string, std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  ensure_sodium();
  auto raw = base64_decode(stored.substr(kSecretPrefix.size()));
  // Also guards the subtraction below, which would wrap around for shorter input. Exactly 40 bytes
  // is accepted and means an empty text.
  if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::unexpected(std::string(kBadSecret));
  auto key = load_existing_key();
  if (!key) return std::unexpected(key.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::string plain(raw->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // Checks the authentication tag as part of opening, so a changed value or a different key gives
  // a nonzero result instead of altered text.
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                      raw->size() - crypto_secretbox_NONCEBYTES, bytes, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return std::unexpected(std::string(kBadSecret));
  return plain;
}

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  const auto variant = sodium_base64_VARIANT_ORIGINAL;
  // The computed length includes the terminating zero that libsodium writes, so the string is cut
  // back to its real length afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // An upper bound: each four characters give at most three bytes, with three spare. For 60
  // characters that is 48; len then holds the true count.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, so spaces and line breaks count as errors. Because an end pointer
  // is given, decoding may stop early at a foreign character without failing; comparing end with
  // the end of the text catches that.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string(kBadBase64));
  out.resize(len);
  return out;
}

}  // namespace tv::crypto
