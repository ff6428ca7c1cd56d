#pragma once
// GTK stand-ins of the lifecycle behaviours. The shell calls these on the main thread and registers
// the returned interfaces as managed states; see each function for when.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"
#include "keyboard/keyboard.hpp"
#include "menu/menu.hpp"
#include "platform/pasteboard.hpp"
#include "platform/reachability.hpp"
#include "platform/single_instance.hpp"
#include "quit/quit.hpp"

namespace nuvel::gtk_lifecycle {

// Save-on-quit: hides and shows `window`; a termination reply of yes exits through `app`.
// Register as `quit::Shell`. Every effect is posted to the main loop, so it runs after the current
// signal handler or command has returned.
std::shared_ptr<quit::Shell> quit_shell(GtkWindow* window, AppHandle& app);

// SIGTERM, SIGINT and the session's end become termination requests of the handshake; a request
// answered Now exits with status 0. Call once the loop runs.
void watch_termination(GtkApplication* application, AppHandle& app);

// The keyboard's writing direction from GDK's keymap. `start_keyboard_watch` refreshes once and
// follows the keymap's direction-changed signal (setup hook); `refresh_keyboard` is for a window
// gaining focus.
keyboard::KeyboardDirection direction_of_keymap(GdkKeymap* keymap);
void refresh_keyboard(AppHandle& app);
void start_keyboard_watch(AppHandle& app);

// Arms paste and match style on Ctrl+Shift+V (Alt optional) pressed in `window`; the key goes on
// unchanged. Logs whether the key is watched.
void watch_paste_key(GtkWindow* window);

// False on a Wayland display without a seat, where GDK's clipboard would crash; this program's own
// definitions of GDK's clipboard entry points (gtk_wayland.cpp) refuse every write then.
bool clipboard_usable(GdkDisplay* display);

// Renames a WAYLAND_DISPLAY given as a full path so that the web process sandbox finds the socket;
// false when it cannot, and the sandbox must stay off. Call before the first web view starts.
bool name_wayland_display_for_sandbox();

// Whether `dri_dir` (/dev/dri) holds a GPU's render node (renderD*).
bool has_render_node(const std::filesystem::path& dri_dir);

// Without a GPU (no render node: a virtual machine, a remote session) the only GL is Mesa's software
// rasterizer, and the web view's GPU painting threads paint through it on the CPU anyway, where they
// crash now and then; the web view is told to paint on the CPU itself. An environment that already
// chose is left as it is. Call before any thread starts and before the first web view.
void paint_on_cpu_without_gpu();

// The clipboard's plain text. Register as `pasteboard::Clipboard`.
std::shared_ptr<pasteboard::Clipboard> clipboard();

// GNetworkMonitor mapped onto the reachability flags. Register as `reachability::Monitor`.
std::shared_ptr<reachability::Monitor> network_monitor();

// Gives up the application's unique bus name. Register as `single_instance::Guard`, in the release
// build only.
std::shared_ptr<single_instance::Guard> single_instance_guard(GApplication* application);

// About dialog metadata: the short version is the release stage with its first letter in upper case
// ("beta" -> "Beta"), none for an empty stage.
struct AboutMetadata {
  std::string name;
  std::string version;
  std::optional<std::string> short_version;
};
AboutMetadata about_metadata(const std::string& name, const std::string& version, const std::string& stage);
void show_about(GtkWindow* parent, const AboutMetadata& about, GdkPixbuf* logo);

// Builds the menu bar: one application action per item (named by menu::action_name), accelerators
// bound, the model set as the application's menu bar. Each activation calls menu::on_menu_event
// with `app` and `host`, which must live as long as the application.
GMenuModel* build_menu_model(const std::vector<menu::Menu>& bar);
void install_menu_bar(GtkApplication* application, const std::vector<menu::Menu>& bar, AppHandle& app,
                      menu::Host& host);

}  // namespace nuvel::gtk_lifecycle
