// Fuzz target for everything that parses outside bytes before a picture is trusted: the kind
// recognisers, the decoders' headers (through metadata and conversion), the "natt" address decoding and the
// download's address parsing. Its seeds are in pictures_fuzz_corpus/.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "pictures/convert.hpp"
#include "pictures/kinds.hpp"
#include "pictures/metadata.hpp"
#include "pictures/natt.hpp"
#include "remote_image/remote_image.hpp"

// The HEVC encoder that makes the HEIC fixtures keeps a few blocks for the life of the process, and
// the AV1 decoder drops a few small ones when a damaged picture stops it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libdav1d\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto kind = nuvel::pictures::picture_kind(bytes);
  auto stored = nuvel::pictures::sniff_image_kind(bytes);
  if (stored && kind != stored) std::abort();  // the stored kind always wins
  (void)nuvel::pictures::image_meta_for_bytes(bytes);
  (void)nuvel::pictures::convert_picture(bytes, {64, 80});
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto path = nuvel::pictures::natt_path_of("natt://localhost/" + text)) {
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) std::abort();
    (void)nuvel::pictures::natt_content_type(*path);
  }
  (void)nuvel::remote_image::parse_ip(text);
  (void)nuvel::remote_image::web_address_for(text, [](const nuvel::remote_image::IpAddress&) { return false; });
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("pictures_fuzz")
#endif
