#pragma once
// Picture metadata from a picture's plain bytes: content hash, pixel size, BlurHash.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace nuvel::pictures {

struct ImageMetadata {
  std::string hash;
  std::optional<std::uint32_t> w;
  std::optional<std::uint32_t> h;
  std::optional<std::string> blurhash;
  std::uint64_t bytes = 0;

  // {hash, w, h, blurhash, bytes} in that order, absent values as null.
  nlohmann::ordered_json to_json() const;
};

// Never fails: bytes that do not decode answer the hash with null size and BlurHash.
ImageMetadata image_meta_for_bytes(std::span<const std::uint8_t> bytes);

}  // namespace nuvel::pictures
