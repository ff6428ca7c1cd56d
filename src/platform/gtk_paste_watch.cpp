// Paste and match style by its key, and the clipboard's plain text, on GTK.
#include "core/log.hpp"
#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

namespace {

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  pasteboard::KeyPress key;
  key.shift = event->state & GDK_SHIFT_MASK;
  key.control = event->state & GDK_CONTROL_MASK;
  key.alt = event->state & GDK_MOD1_MASK;
  key.super = event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK);
  key.character = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
  key.hardware_keycode = event->hardware_keycode;
  if (pasteboard::arms(key)) pasteboard::arm();
  return FALSE;  // the key goes on to the accelerators and the page unchanged
}

class GtkClipboardText : public pasteboard::Clipboard {
 public:
  // Waits for the clipboard's owner in a nested main loop; the arming is already taken, and no lock
  // is held, so a call that arrives meanwhile finds a consistent state.
  std::optional<std::string> plain_text() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
  }
};

}  // namespace

void watch_paste_key(GtkWindow* window) {
  gulong id = window ? g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr) : 0;
  log::line(std::string("[nuvel] paste and match style: its key is ") + (id ? "watched" : "NOT watched"));
}

std::shared_ptr<pasteboard::Clipboard> clipboard() { return std::make_shared<GtkClipboardText>(); }

}  // namespace nuvel::gtk_lifecycle
