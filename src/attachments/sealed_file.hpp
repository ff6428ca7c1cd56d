#pragma once
// Sealed files on disk: the crash-safe sealed write, the sealed read, and the content hash.
// None of these checks whether a path is permitted: callers ask the path guard first and hand in
// the folder handle and name it answered (the `_at` forms), or a path they trust (tests, tools).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/states.hpp"

namespace nuvel::attachments {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// "<description> (os error <n>)".
std::string os_error_text(int err);

// Seals `plaintext` into `name` inside the open folder `folder_fd`: "<name>.tmp" written and synced,
// renamed over `name`, then the folder synced. Two writes of one `resolved` path in this process run
// one after the other. On success the plaintext is cached under `resolved` and its hash answered;
// on failure the old file and the cache are left as they were.
Result<std::string> encrypt_to_disk_at(int folder_fd, const std::string& name, const std::string& resolved,
                                       std::span<const std::uint8_t> plaintext, const store::KeyBytes& key);
// The same for a trusted absolute path: missing parent folders are created (0777 less the umask).
Result<std::string> encrypt_to_disk(const std::filesystem::path& path, std::span<const std::uint8_t> plaintext,
                                    const store::KeyBytes& key);

// The whole of `name` inside `folder_fd`, opened without following a link.
Result<Bytes> read_file_at(int folder_fd, const std::string& name);
// Reads and opens a sealed file. Neither reads nor fills the cache.
Result<Bytes> decrypt_from_disk_at(int folder_fd, const std::string& name, const store::KeyBytes& key);
Result<Bytes> decrypt_from_disk(const std::filesystem::path& path, const store::KeyBytes& key);

// Creates `folder` and its missing ancestors (0777 less the umask); the system's text on failure.
Status create_folders(const std::filesystem::path& folder);

}  // namespace nuvel::attachments
