#pragma once
// Start-up timestamps for profiling, written only when NUVEL_START_TRACE is set (non-empty).
// Each mark is one log line: "[nuvel] start +123.4 ms: <what>", counted from the moment the kernel
// started the process (so the loader's time is included), with 10 ms accuracy at that origin.
#include <string_view>

namespace nuvel::start_trace {

// Whether marks are written; read once.
bool enabled();
// Any thread.
void mark(std::string_view what);

}  // namespace nuvel::start_trace
