// Fuzz target for the key sidecar beside the store: its JSON text, and the unwrap of each keychain
// slot it holds with a fixed master key. A sidecar that parses must serialise and parse back alike.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/dbkey.hpp"
#include "store/sidecar.hpp"

using namespace nuvel::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sidecar = parse_sidecar(std::string(reinterpret_cast<const char*>(data), size));
  if (!sidecar.ok()) return 0;
  KeyBytes master{};
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = std::uint8_t(i * 7 + 1);
  for (const auto& slot : sidecar->slots) (void)unwrap_slot(master, slot);
  if (auto text = serialize_sidecar(*sidecar); text.ok()) {
    auto again = parse_sidecar(*text);
    if (!again.ok() || again->slots.size() != sidecar->slots.size() || again->version != sidecar->version) std::abort();
  }
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("sidecar_fuzz")
#endif
