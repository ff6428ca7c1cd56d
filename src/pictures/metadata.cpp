/*
 * Builds a picture's metadata and writes it as JSON. Hash and byte count are set for every input;
 * size and BlurHash are added only when a thumbnail decodes.
 */
#include "pictures/metadata.hpp"

#include "attachments/sealed_file.hpp"
#include "pictures/blurhash.hpp"
#include "pictures/decode.hpp"

namespace nuvel::pictures {

nlohmann::ordered_json ImageMetadata::to_json() const {
  nlohmann::ordered_json j;
  j["hash"] = hash;
  j["w"] = w ? nlohmann::ordered_json(*w) : nlohmann::ordered_json(nullptr);
  j["h"] = h ? nlohmann::ordered_json(*h) : nlohmann::ordered_json(nullptr);
  j["blurhash"] = blurhash ? nlohmann::ordered_json(*blurhash) : nlohmann::ordered_json(nullptr);
  j["bytes"] = bytes;
  return j;
}

ImageMetadata image_meta_for_bytes(std::span<const std::uint8_t> bytes) {
  ImageMetadata m;
  m.hash = attachments::sha256_hex(bytes);
  m.bytes = bytes.size();
  if (auto thumb = decode_thumbnail(bytes)) {
    // The size is the whole picture's, while the BlurHash comes from the thumbnail's pixels: 4000
    // x 3000 is reported, 64 x 48 is encoded.
    m.w = thumb->width;
    m.h = thumb->height;
    m.blurhash = blurhash_encode(thumb->rgba, thumb->thumb_width, thumb->thumb_height, 4, 3);
  }
  return m;
}

}  // namespace nuvel::pictures
