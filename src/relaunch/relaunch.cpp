/*
 * Spawns the detached shell that waits for this process to end, and reads from /proc what the new
 * start needs. The caller takes the path from installed_program and the arguments from
 * own_arguments and passes both to start_script. That builds the shell's argument vector, sets up
 * descriptors, signals and session, and returns without waiting for the child. No state is kept
 * between calls.
 */
#include "relaunch/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace nuvel::relaunch {

std::vector<std::string> script_arguments(const std::string& program, pid_t pid, int limit,
                                          const std::vector<std::string>& args) {
  // After -c and the script text the shell takes the next word as $0, so program, pid and limit
  // land in $1 to $3. The script's "shift 3" then leaves exactly args as "$@", so the order here
  // must match it.
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(RELAUNCH_SCRIPT), "nuvel-relaunch",
                                   program,   std::to_string(pid), std::to_string(limit)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

// Ties both spawn objects to the scope, so start_script destroys them on its error return as well.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<pid_t> start_script(const std::string& program, pid_t pid, int limit, const std::vector<std::string>& args) {
  std::vector<std::string> argv = script_arguments(program, pid, limit, args);
  std::vector<char*> cargv;
  // The pointers refer into argv's own strings, so argv must stay unchanged until posix_spawn has
  // returned.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  SpawnSetup s;
  // These calls return the error number instead of setting errno. The rc chain keeps the first
  // failure and skips all later steps, including the spawn.
  int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // The script must outlive the app: its own session, default signal handling, nothing blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  if (rc == 0) rc = posix_spawn(&child, "/bin/sh", &s.actions, &s.attr, cargv.data(), environ);
  if (rc != 0) return error(std::strerror(rc));
  return child;
}

std::optional<std::string> installed_program(std::string link_text) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (link_text.empty()) return std::nullopt;
  // The text is tried unchanged first, so a program whose real name ends in " (deleted)" is still
  // found.
  if (executable(link_text)) return link_text;
  constexpr std::string_view deleted = " (deleted)";
  if (link_text.ends_with(deleted)) {
    link_text.resize(link_text.size() - deleted.size());
    if (executable(link_text)) return link_text;
  }
  return std::nullopt;
}

std::optional<std::string> installed_program() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and cuts long paths silently, so a completely filled buffer counts
  // as a failure.
  if (n <= 0 || std::size_t(n) >= buf.size()) return std::nullopt;
  buf.resize(std::size_t(n));
  return installed_program(std::move(buf));
}

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    auto end = text.find('\0');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // Skipping the NUL with its argument means the final terminator adds no empty entry, while two
    // NULs in a row still yield an empty argument.
    text.remove_prefix(end + 1);
  }
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return split_command_line(text);
}

}  // namespace nuvel::relaunch
