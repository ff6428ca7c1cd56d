/*
 * Checks the reply stream through GIO's public read calls, both asynchronous and blocking. Drain
 * asks for each next read inside the previous callback, collects the bytes and records how reads
 * were answered. The tests then compare those records with the source bytes, CHUNK and SYNC_RUN.
 */
#include "shell/reply_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace nuvel::shell {
namespace {

// The i / 251 term makes chunks differ: CHUNK is a multiple of 256, so i * 7 alone would repeat in
// every chunk and hide a swap. With it, byte 0 is 0 and byte 3584 is 14.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
  return bytes;
}

GBytes* bytes_of(const std::vector<std::uint8_t>& bytes) { return g_bytes_new(bytes.data(), bytes.size()); }

// Drains a stream as WebKit does: an 8 KB buffer, the next read asked from the last one's callback.
struct Drain {
  explicit Drain(GInputStream* s) : stream(s) {}
  GInputStream* stream;
  GCancellable* cancel = nullptr;
  gsize cancel_after = 0;
  std::array<std::uint8_t, 8192> buffer{};
  std::vector<std::uint8_t> got;
  gsize largest = 0;
  int depth = 0;
  int deepest = 0;
  bool inside_read = false;
  bool answered_inside_first_read = false;
  int reads = 0;
  bool done = false;
  GError* error = nullptr;

  void ask() {
    inside_read = true;
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancel, on_read, this);
    inside_read = false;
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* d = static_cast<Drain*>(data);
    // The flag is still set only if the callback ran before the read call returned.
    if (d->inside_read && d->reads == 0) d->answered_inside_first_read = true;
    ++d->reads;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &d->error);
    if (n <= 0) {
      d->done = true;
      return;
    }
    d->largest = std::max(d->largest, gsize(n));
    // Copied before the next ask, which reuses the same buffer.
    d->got.insert(d->got.end(), d->buffer.begin(), d->buffer.begin() + n);
    if (d->cancel && d->got.size() >= d->cancel_after) g_cancellable_cancel(d->cancel);
    // The depth drops only after ask returns, so it counts the callbacks now on the stack.
    d->deepest = std::max(d->deepest, ++d->depth);
    d->ask();
    --d->depth;
  }
  void run() {
    ask();
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
};

TEST(ReplyStream, DeliversEveryByteInOrderInSmallReadsWithoutDeepNesting) {
  // An empty body, a single byte, both sides of the chunk boundary, and bodies long enough to need
  // several runs of nested answers.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(CHUNK), std::size_t(CHUNK + 1),
                           std::size_t(311071), std::size_t(3u << 20)}) {
    SCOPED_TRACE(size);
    auto want = pattern(size);
    GBytes* bytes = bytes_of(want);
    Drain d(reply_stream_new(bytes));
    g_bytes_unref(bytes);  // the stream keeps its own reference
    d.run();
    EXPECT_EQ(d.error, nullptr);
    EXPECT_TRUE(d.got == want);
    EXPECT_LE(d.largest, CHUNK);
    // The request's handler returns before its answer starts.
    EXPECT_FALSE(d.answered_inside_first_read);
    // One callback from the loop plus SYNC_RUN nested ones: 33 at most.
    EXPECT_LE(d.deepest, SYNC_RUN + 1);
    g_object_unref(d.stream);
  }
}

TEST(ReplyStream, ACancelledReadEndsWithTheCancelError) {
  auto want = pattern(100000);
  GBytes* bytes = bytes_of(want);
  Drain d(reply_stream_new(bytes));
  g_bytes_unref(bytes);
  d.cancel = g_cancellable_new();
  // Cancelled once part of the body has arrived, as when the page goes away mid-answer.
  d.cancel_after = 3 * CHUNK;
  d.run();
  EXPECT_LT(d.got.size(), want.size());
  ASSERT_NE(d.error, nullptr);
  EXPECT_TRUE(g_error_matches(d.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(d.error);
  g_object_unref(d.cancel);
  g_object_unref(d.stream);
}

TEST(ReplyStream, ReadsWholeWhenAskedWithoutTheLoop) {
  auto want = pattern(50000);
  GBytes* bytes = bytes_of(want);
  GInputStream* stream = reply_stream_new(bytes);
  g_bytes_unref(bytes);
  // Ten spare bytes make the call read on until the stream reports its end, so surplus bytes would
  // show in n.
  std::vector<std::uint8_t> got(want.size() + 10);
  gsize n = 0;
  ASSERT_TRUE(g_input_stream_read_all(stream, got.data(), got.size(), &n, nullptr, nullptr));
  got.resize(n);
  EXPECT_TRUE(got == want);
  g_object_unref(stream);
}

}  // namespace
}  // namespace nuvel::shell
