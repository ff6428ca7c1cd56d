// Fuzz target for what the update feed hands us: the manifest, minisign public keys and signatures
// (text or base64), and a signature check over whatever follows them. The input is split at its
// first two NUL bytes into manifest or key text, signature text, and package bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

using namespace nuvel::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t first = all.find('\0');
  std::string_view head = all.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : all.substr(first + 1);
  std::size_t second = rest.find('\0');
  std::string_view signature_text = rest.substr(0, second);
  std::string_view package = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  if (auto manifest = parse_manifest(head, "linux-x86_64"); manifest.ok()) {
    if (manifest->entry && manifest->entry->url.empty()) std::abort();
    (void)parse_signature(manifest->entry ? manifest->entry->signature : std::string());
  }
  if (auto decoded = decode_base64(head)) {
    auto encoded = encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size()));
    if (decode_base64(encoded) != decoded) std::abort();
  }
  auto key = parse_public_key(head);
  auto signature = parse_signature(signature_text);
  if (key.ok() && signature.ok())
    (void)verify(*key, *signature, std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("updater_fuzz")
#endif
