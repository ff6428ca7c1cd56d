// Fuzz target for the update log's request bodies, the bytes the page sends: an append's rows and a
// fold body, with the search text's UTF-8 check. What decodes must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "update_log/wire.hpp"

using namespace nuvel::update_log;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView body(data, size);
  if (auto rows = decode_rows(body); rows.ok()) {
    Bytes again = encode_rows(*rows);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  if (auto fold = decode_fold_body(body); fold.ok()) {
    Bytes again = encode_fold_body(fold->snapshot, fold->search);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  (void)check_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("wire_fuzz")
#endif
