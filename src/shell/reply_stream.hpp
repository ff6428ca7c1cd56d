#pragma once
// The body of a scheme reply, as a stream WebKit carries to the page cheaply.
//
// WebKit reads a scheme reply 8 KB at a time and sends each read to the web process as one message.
// A message over 4 KB (its header included) travels through a shared memory region made, mapped and
// unmapped for it alone, and unmapping costs a TLB flush on every processor the program's threads
// ran on: on a busy machine a 300 KB page took 15-20 ms to cross, almost all of it in those flushes.
// This stream hands out at most `CHUNK` bytes a read, so every message stays inside the socket's
// own buffer. It also answers a read at once while the body lasts, instead of one read per turn of
// the main loop; the first read and one in every `SYNC_RUN` go through the loop, so the request's
// handler has returned before the answer starts and nested answers never pile up on the stack.
#include <gio/gio.h>

namespace nuvel::shell {

inline constexpr gsize CHUNK = 3584;  // 4 KB less room for the message's header
inline constexpr int SYNC_RUN = 32;

// A stream over `bytes` (referenced, not copied). The caller owns the returned reference.
GInputStream* reply_stream_new(GBytes* bytes);

}  // namespace nuvel::shell
