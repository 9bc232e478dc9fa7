/*
 * Checks a file against a detached Ed25519ph signature by feeding its blocks into libsodium's
 * multi-part state. Key and signature are decoded and measured before the file is opened, because
 * the final check reads fixed lengths from both.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include "pendra/features/updater/updater.hpp"
#include "utils/crypto/crypto.hpp"

namespace tv::pendra::updater {

Status verify_signature(const stdfs::path& file, std::string_view signature_base64, std::string_view public_key_base64) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium 初始化失败"));
  auto key = crypto::base64_decode(public_key_base64);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return std::unexpected(std::string("更新公钥无效"));
  auto signature = crypto::base64_decode(signature_base64);
  if (!signature || signature->size() != crypto_sign_BYTES) return std::unexpected(std::string("签名格式无效"));

  // O_NOFOLLOW makes the open fail when the last path component is a link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  crypto_sign_state state;
  crypto_sign_init(&state);
  // One buffer of 1 MiB is reused, so memory use does not grow with the file.
  std::string block(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    // Only the `n` bytes just read are hashed; a short read leaves older data behind them.
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(block.data()), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  if (crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char*>(signature->data()),
                               reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::unexpected(std::string("签名与文件不符"));
  return {};
}

}  // namespace tv::pendra::updater
