#include "shell/setup.hpp"

#include <cstdlib>
#include <memory>

#include "core/log.hpp"
#include "files/pending_open_files.hpp"
#include "store/states.hpp"

namespace nuvel::shell {

void register_states(Shell& shell) {
  shell.states().manage(std::make_shared<files::PendingOpenFiles>());
}

void setup_hook(Shell& shell) {
  // The encrypted store is not part of this build yet: record why, so the page can say so.
  store::LockState state{store::LockKind::Unavailable, "the encrypted store is not built yet"};
  log::line(std::string("[nuvel] local database did not open (") + store::lock_kind_variant(state.kind) +
            "): " + state.reason);
  auto lock = std::make_shared<store::DbLock>();
  if (auto held = lock->state.lock()) **held = state;
  shell.states().manage(lock);
}

std::pair<std::string, std::string> webview_dirs(const config::AppConfig& cfg, const std::string& stage) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v && *v ? v : "";
  };
  std::string home = env("HOME");
  std::string data = env("XDG_DATA_HOME");
  if (data.empty()) data = home + "/.local/share";
  std::string cache = env("XDG_CACHE_HOME");
  if (cache.empty()) cache = home + "/.cache";
  std::string suffix = "/" + cfg.identifier;
  if (stage != "release") {
    std::string instance = env("NUVEL_INSTANCE");
    if (instance.empty()) instance = "default";
    // A name outside the instance rule never becomes part of a path: the page then keeps no storage.
    bool valid = instance.size() <= 32;
    for (char c : instance) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!valid) return {"", ""};
    suffix += "/instances/" + instance;
  }
  return {data + suffix + "/webview", cache + suffix + "/webview"};
}

}  // namespace nuvel::shell
