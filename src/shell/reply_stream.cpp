#include "shell/reply_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nuvel::shell {
namespace {

// A read answered at once: what the callback's finish call reads back.
struct NuvelReplyRead {
  GObject parent;
  GObject* source;
  gpointer user_data;
  gssize count;
};
struct NuvelReplyReadClass {
  GObjectClass parent_class;
};

void nuvel_reply_read_result_init(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(NuvelReplyRead, nuvel_reply_read, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, nuvel_reply_read_result_init))

void nuvel_reply_read_init(NuvelReplyRead*) {}

void nuvel_reply_read_finalize(GObject* object) {
  g_clear_object(&reinterpret_cast<NuvelReplyRead*>(object)->source);
  G_OBJECT_CLASS(nuvel_reply_read_parent_class)->finalize(object);
}

void nuvel_reply_read_class_init(NuvelReplyReadClass* klass) { G_OBJECT_CLASS(klass)->finalize = nuvel_reply_read_finalize; }

void nuvel_reply_read_result_init(GAsyncResultIface* iface) {
  iface->get_user_data = [](GAsyncResult* result) { return reinterpret_cast<NuvelReplyRead*>(result)->user_data; };
  iface->get_source_object = [](GAsyncResult* result) -> GObject* {
    GObject* source = reinterpret_cast<NuvelReplyRead*>(result)->source;
    return source ? G_OBJECT(g_object_ref(source)) : nullptr;
  };
  iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

// Read only on the thread that asks (WebKit's main thread), so nothing here is locked.
struct NuvelReplyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize at;
  // Reads answered at once, nested on the stack below the current one.
  int depth;
  // Whether a read has gone through the loop yet (the first one always does).
  bool started;
};
struct NuvelReplyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NuvelReplyStream, nuvel_reply_stream, G_TYPE_INPUT_STREAM)

void nuvel_reply_stream_init(NuvelReplyStream*) {}

NuvelReplyStream* self_of(GInputStream* stream) { return reinterpret_cast<NuvelReplyStream*>(stream); }

gssize take(NuvelReplyStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(self->bytes, &size));
  gsize n = std::min({count, size - self->at, CHUNK});
  if (n) std::memcpy(buffer, data + self->at, n);
  self->at += n;
  return gssize(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return take(self_of(stream), buffer, count);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  NuvelReplyStream* self = self_of(stream);
  if (self->started && self->depth < SYNC_RUN && !g_cancellable_is_cancelled(cancellable)) {
    auto* done = static_cast<NuvelReplyRead*>(g_object_new(nuvel_reply_read_get_type(), nullptr));
    done->source = G_OBJECT(g_object_ref(stream));
    done->user_data = user_data;
    done->count = take(self, buffer, count);
    // `done` keeps the stream alive past the callback, which may drop every other reference.
    ++self->depth;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(done), user_data);
    --self->depth;
    g_object_unref(done);
    return;
  }
  // Through the loop: the first read, a cancelled one, and one in every run of nested answers.
  self->started = true;
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  if (g_cancellable_set_error_if_cancelled(cancellable, &error)) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, take(self, buffer, count));
  }
  g_object_unref(task);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  if (G_IS_TASK(result)) return g_task_propagate_int(G_TASK(result), error);
  return reinterpret_cast<NuvelReplyRead*>(result)->count;
}

void nuvel_reply_stream_finalize(GObject* object) {
  g_clear_pointer(&self_of(G_INPUT_STREAM(object))->bytes, g_bytes_unref);
  G_OBJECT_CLASS(nuvel_reply_stream_parent_class)->finalize(object);
}

void nuvel_reply_stream_class_init(NuvelReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = nuvel_reply_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = read_fn;
  stream->read_async = read_async;
  stream->read_finish = read_finish;
}

}  // namespace

GInputStream* reply_stream_new(GBytes* bytes) {
  auto* stream = static_cast<NuvelReplyStream*>(g_object_new(nuvel_reply_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(stream);
}

}  // namespace nuvel::shell
