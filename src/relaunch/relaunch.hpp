#pragma once
// Relaunch after an update: a small /bin/sh script, started by the app just before it exits, waits
// outside the app until this process has ended and then starts the installed program again with
// the same arguments. It never starts a second copy next to a process that is still running: after
// its wait limit it logs one line and gives up.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nuvel::relaunch {

// $1 the program to start, $2 the pid to wait for, $3 the wait limit in polls 0.1 s apart, then the
// arguments for the new copy. A zombie counts as ended: it holds no lock and no file any more.
inline constexpr std::string_view RELAUNCH_SCRIPT =
    R"(program="$1"; pid="$2"; limit="$3"; shift 3
n=0
while kill -0 "$pid" 2>/dev/null; do
  if read -r stat 2>/dev/null <"/proc/$pid/stat"; then
    case "$stat" in *") Z "*) break ;; esac
  fi
  n=$((n + 1))
  if [ "$n" -gt "$limit" ]; then
    echo "[nuvel] relaunch: process $pid still runs after the wait; no second copy was started" >&2
    exit 1
  fi
  sleep 0.1
done
exec "$program" "$@")";

inline constexpr int WAIT_LIMIT = 100;  // about 10 seconds

// The argument vector of /bin/sh for the script ("nuvel-relaunch" is its $0).
std::vector<std::string> script_arguments(const std::string& program, pid_t pid, int limit,
                                          const std::vector<std::string>& args);

// Starts the script in its own session, not waited for. Standard input and output are the null
// device; standard error stays the app's, so the give-up line lands in the app's log. No other
// descriptor is inherited (the instance lock must not outlive this process). Answers the child's pid.
Result<pid_t> start_script(const std::string& program, pid_t pid, int limit, const std::vector<std::string>& args);

// The installed program from the text of /proc/self/exe. An update that replaced the file leaves the
// link reading "<path> (deleted)"; the new file is at <path>. Nothing when no executable file is there.
std::optional<std::string> installed_program(std::string link_text);
std::optional<std::string> installed_program();

// The arguments this process was started with, without the program itself (from /proc/self/cmdline,
// which toolkits that consume their own options do not touch).
std::vector<std::string> split_command_line(std::string_view nul_separated);
std::vector<std::string> own_arguments();

// The shell's own restart (exit, then start the same program again), used when the script cannot
// start. The shell registers it as a managed state.
class Restarter {
 public:
  virtual ~Restarter() = default;
  virtual void restart() = 0;
};

}  // namespace nuvel::relaunch
