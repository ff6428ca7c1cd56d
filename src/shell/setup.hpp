#pragma once
// Start-up wiring between the shell and the modules: managed states and the setup hook.
#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "shell/shell.hpp"

namespace nuvel::shell {

// The managed states that exist from the start: PendingOpenFiles, PathGuard, KeyboardDirectionState.
void register_states(Shell& shell);

// Once, on the main thread, before the window shows: opens the store (or records why it is locked).
void setup_hook(Shell& shell);

// Where the web view keeps the page's local storage and its cache.
std::pair<std::string, std::string> webview_dirs(const config::AppConfig& cfg, const std::string& stage);

}  // namespace nuvel::shell
