#pragma once
// Native open and save dialogs with GtkFileChooserNative (the desktop portal where present). The
// dialog must live on the main thread while dialog_pick waits on a worker: pick() posts the dialog to
// the main loop and blocks its worker until the dialog's response arrives; the main loop stays free.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/dialogs.hpp"

namespace nuvel::gtk_dialogs {

using Done = std::function<void(std::optional<files::Picked>)>;
// Shows a dialog on the main thread and calls `done` once, on the main thread, when it closes.
using ShowDialog = std::function<void(const files::DialogRequest&, GtkWindow* parent, Done done)>;

// The glob matching an extension in any letter case: "md" gives "*.[mM][dD]".
std::string any_case_glob(const std::string& extension);

// GtkFileChooserNative: modal, one filter, the proposed name of a save dialog, overwrite confirmation.
void show_file_chooser(const files::DialogRequest& request, GtkWindow* parent, Done done);

// The host the shell registers as files::DialogHost:
//   states.manage<files::DialogHost>(gtk_dialogs::dialog_host(parent_for));
// `parent_for` gives the GtkWindow of the calling window, or null (main thread). `context` is the
// main loop's context (null: the default one).
std::shared_ptr<files::DialogHost> dialog_host(std::function<GtkWindow*(WindowHandle*)> parent_for,
                                               ShowDialog show = show_file_chooser, GMainContext* context = nullptr);

}  // namespace nuvel::gtk_dialogs
