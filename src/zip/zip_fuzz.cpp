// Fuzz target for archives a user picks to import: the zip reader's directory and every entry's
// content through libarchive (LZMA, bzip2, zstd, stored and deflate) or our deflate64 decoder, and
// deflate64 on its own over the raw bytes. Output is capped so a bomb ends the entry, not the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zip/deflate64.hpp"
#include "zip/zip_archive.hpp"

using namespace nuvel::zip;

namespace {

constexpr std::size_t OUTPUT_CAP = 1 << 20;

nuvel::Status capped(std::size_t& total, std::size_t size) {
  total += size;
  if (total > OUTPUT_CAP) return nuvel::error("cap");
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("zip_fuzz", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();

  if (auto entries = read_directory(fd, 64); entries.ok()) {
    for (const auto& entry : *entries) {
      (void)decode_name(entry.raw_name);
      std::size_t total = 0;
      std::uint32_t crc = 0;
      (void)read_entry(fd, entry, [&](const std::uint8_t* bytes, std::size_t n) {
        crc = crc32(crc, bytes, n);
        return capped(total, n);
      });
    }
  }

  std::size_t offset = 0, total = 0;
  (void)inflate64(
      [&](std::uint8_t* buffer, std::size_t capacity) -> nuvel::Result<std::size_t> {
        std::size_t n = std::min(capacity, size - offset);
        if (n) std::memcpy(buffer, data + offset, n);
        offset += n;
        return n;
      },
      [&](const std::uint8_t*, std::size_t n) { return capped(total, n); });
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("zip_fuzz")
#endif
