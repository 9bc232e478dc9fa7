// Hashing, identifiers and the protection of secrets at rest.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tv::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// The digest of `first` followed by `second`, without joining them in memory.
std::string sha256_hex_concat(std::string_view first, std::string_view second);
std::string hex_lower(const std::uint8_t* data, std::size_t size);

// Version 4 UUID, lower-case hyphenated.
std::string uuid_v4();
std::uint32_t random_u32();

// Secrets at rest: libsodium secretbox with a per-user 32-byte key kept in
// $XDG_DATA_HOME/tervane/secret.key (file 0600, folder 0700, created atomically on first use).
// Protected text is "tvsec1:" + base64(nonce || box).
inline constexpr std::string_view kSecretPrefix = "tvsec1:";
bool is_protected(std::string_view stored);
// Empty text stays empty.
std::expected<std::string, std::string> protect_secret(std::string_view plain);
// A value without the prefix is returned as it is (an older plain value).
std::expected<std::string, std::string> unprotect_secret(std::string_view stored);

std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace tv::crypto
