// Wayland corners of GTK 3 and WebKit: a display without a seat, and a display named by full path.
//
// GDK's Wayland clipboard assumes a seat: with none (a headless compositor, a seat unplugged) taking
// the clipboard dereferences a null seat and ends the process without a word. Every clipboard write
// of GTK, ours and WebKit's copy alike, goes through the three GDK entry points below, so this
// program defines them itself: with no seat they refuse (GTK then reports the clipboard as not
// taken, as when another client holds it), otherwise they call GDK's own. Reads need no guard:
// with no seat there is no offer and GDK answers "nothing".
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

bool clipboard_usable(GdkDisplay* display) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return true;
  if (gdk_display_get_default_seat(display)) return true;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) log::line("[nuvel] the display has no seat: copy and paste are off until one appears");
  return false;
}

namespace {

template <typename F>
F next_definition(const char* name) {
  // RTLD_NEXT: the definition this program's own one hides, GDK's.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string wayland_link;

void remove_wayland_link() {
  if (!wayland_link.empty()) unlink(wayland_link.c_str());
}

}  // namespace

// WebKit's sandbox gives the web process the display socket found at the runtime folder joined with
// WAYLAND_DISPLAY; a full path there names no socket inside the sandbox and the web process cannot
// start. A socket in the runtime folder is renamed to its short name; one elsewhere is reached
// through a link in the runtime folder, removed at exit. Answers whether the sandbox will find it.
bool name_wayland_display_for_sandbox() {
  const char* display = g_getenv("WAYLAND_DISPLAY");
  if (!display || display[0] != '/') return true;
  const std::string path = display;
  const std::string runtime = g_get_user_runtime_dir();
  const auto slash = path.rfind('/');
  if (path.substr(0, slash) == runtime) {
    g_setenv("WAYLAND_DISPLAY", path.substr(slash + 1).c_str(), TRUE);
    return true;
  }
  const std::string link = runtime + "/nuvel-wayland-" + std::to_string(getpid());
  unlink(link.c_str());
  if (symlink(path.c_str(), link.c_str()) != 0) {
    log::line("[nuvel] the Wayland display " + path + " cannot be linked into the runtime folder");
    return false;
  }
  wayland_link = link;
  std::atexit(remove_wayland_link);
  g_setenv("WAYLAND_DISPLAY", link.substr(runtime.size() + 1).c_str(), TRUE);
  return true;
}

}  // namespace nuvel::gtk_lifecycle

extern "C" {

gboolean gdk_selection_owner_set_for_display(GdkDisplay* display, GdkWindow* owner, GdkAtom selection, guint32 time,
                                             gboolean send_event) {
  using Real = gboolean (*)(GdkDisplay*, GdkWindow*, GdkAtom, guint32, gboolean);
  static const Real real = nuvel::gtk_lifecycle::next_definition<Real>("gdk_selection_owner_set_for_display");
  if (!nuvel::gtk_lifecycle::clipboard_usable(display)) return FALSE;
  return real(display, owner, selection, time, send_event);
}

void gdk_wayland_selection_add_targets_libgtk_only(GdkWindow* window, GdkAtom selection, guint ntargets,
                                                   GdkAtom* targets) {
  using Real = void (*)(GdkWindow*, GdkAtom, guint, GdkAtom*);
  static const Real real = nuvel::gtk_lifecycle::next_definition<Real>("gdk_wayland_selection_add_targets_libgtk_only");
  if (!nuvel::gtk_lifecycle::clipboard_usable(window ? gdk_window_get_display(window) : nullptr)) return;
  real(window, selection, ntargets, targets);
}

void gdk_wayland_selection_clear_targets_libgtk_only(GdkDisplay* display, GdkAtom selection) {
  using Real = void (*)(GdkDisplay*, GdkAtom);
  static const Real real = nuvel::gtk_lifecycle::next_definition<Real>("gdk_wayland_selection_clear_targets_libgtk_only");
  if (!nuvel::gtk_lifecycle::clipboard_usable(display)) return;
  real(display, selection);
}

}  // extern "C"
