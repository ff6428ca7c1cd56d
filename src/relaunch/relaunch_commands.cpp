/*
 * Handles the command that restarts the app after an update. The script is spawned before
 * app.exit, because it needs this process's pid to wait for; without a program path or a started
 * script, a registered Restarter takes over.
 */
#include <unistd.h>

#include <memory>

#include "commands/table.hpp"
#include "core/log.hpp"
#include "relaunch/relaunch.hpp"

namespace nuvel::relaunch {

NUVEL_COMMAND(relaunch_after_update) {
  AppHandle& app = in.app();
  if (auto program = installed_program()) {
    auto started = start_script(*program, ::getpid(), WAIT_LIMIT, own_arguments());
    if (started) {
      app.exit(0);  // the script starts the new copy once this process is gone
      return commands::Answer::null();
    }
    log::line("[nuvel] relaunch script failed to start: " + started.error_text() +
              "; restarting through the shell instead");
  }
  // Reached both when no installed program was found and when the spawn failed.
  if (auto restarter = app.states().get<Restarter>()) restarter->restart();
  else log::line("[nuvel] relaunch: no way to restart; the app keeps running");
  return commands::Answer::null();
}

}  // namespace nuvel::relaunch
