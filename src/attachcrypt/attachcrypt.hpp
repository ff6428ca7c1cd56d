#pragma once
// Sealing and opening attachment files. See attachcrypt.cpp for the byte format.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "store/states.hpp"

namespace nuvel::attachcrypt {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t MAGIC_SIZE = 4;
inline constexpr std::size_t NONCE_SIZE = 24;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t HEADER_SIZE = MAGIC_SIZE + NONCE_SIZE;  // 28
inline constexpr std::size_t OVERHEAD = HEADER_SIZE + TAG_SIZE;      // 44

inline constexpr const char* BAD_MAGIC_TEXT = "not a Nuvel-encrypted attachment (bad magic)";
inline constexpr const char* OPEN_FAILED_TEXT = "could not decrypt attachment (wrong key or tampered file)";

// The whole sealed file for `plaintext`, under a fresh random nonce.
Result<Bytes> encrypt(const store::KeyBytes& key, std::span<const std::uint8_t> plaintext);
// The plaintext of a sealed file; BAD_MAGIC_TEXT or OPEN_FAILED_TEXT on failure.
Result<Bytes> decrypt(const store::KeyBytes& key, std::span<const std::uint8_t> sealed);

// Sealing with a nonce the caller chose; only for known-answer tests.
Bytes encrypt_with_nonce(const store::KeyBytes& key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
                         std::span<const std::uint8_t> plaintext);

}  // namespace nuvel::attachcrypt
