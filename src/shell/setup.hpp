#pragma once
// Start-up wiring between the shell and the modules: managed states and the setup hook.
#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "shell/shell.hpp"

namespace nuvel::shell {

// The managed states that exist from the start: PendingOpenFiles, PathGuard, KeyboardDirectionState.
void register_states(Shell& shell);

// On a thread of its own while the window and the web view are made: opens the store (or records
// why it is locked). Nothing on the main thread changes the environment meanwhile.
void open_store(Shell& shell);
// On the main thread once the store is open: the window's colours follow the chosen theme, which
// the data folder holds.
void follow_theme(Shell& shell);

// Once, on the main thread, before the window shows.
void setup_hook(Shell& shell);

// Where the web view keeps the page's local storage and its cache; empty when there is no safe place.
// The storage lies outside the data folder: the folder must not exist before the store makes it,
// or data moved in from the retired identifier would find it "in use" and set it aside.
struct WebviewDirs {
  std::string data_top, data;    // the folders from `data_top` down to `data` are private
  std::string cache_top, cache;
};
WebviewDirs webview_dirs(const config::AppConfig& cfg, const std::string& stage);

}  // namespace nuvel::shell
