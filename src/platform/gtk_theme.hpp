#pragma once
// The window in the user's colour mode from its first frame: GTK's dark preference (menu bar,
// dialogs) and the web view's background before the page paints. "system" follows the desktop's
// colour-scheme setting through the settings portal, and keeps following it.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace nuvel::gtk_theme {

// Once, on the main thread, before the window shows. `data_dir` finds the folder that holds the
// settings file (it may not exist yet). After this the page's theme changes are followed too.
void follow(WebKitWebView* view, std::function<std::optional<std::filesystem::path>()> data_dir);

}  // namespace nuvel::gtk_theme
