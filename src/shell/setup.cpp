#include "shell/setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <memory>
#include <thread>

#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/cache_drops.hpp"
#include "files/dialogs.hpp"
#include "files/file_ops.hpp"
#include "files/pending_open_files.hpp"
#include "pages/docs.hpp"
#include "path_guard/path_guard.hpp"
#include "platform/gtk_dialogs.hpp"
#include "keyboard/keyboard.hpp"
#include "menu/menu.hpp"
#include "platform/gtk_app_probe.hpp"
#include "platform/gtk_lifecycle.hpp"
#include "platform/gtk_secret_key_store.hpp"
#include "platform/gtk_theme.hpp"
#include "shell/app_icon.hpp"
#include "platform_info/platform_info.hpp"
#include "quit/quit.hpp"
#include "relaunch/relaunch.hpp"
#include "store/key_store.hpp"
#include "store/open_store.hpp"
#include "store/states.hpp"
#include "zip/import_temp.hpp"

namespace nuvel::shell {

namespace {

// The menu items that act on the window or the web view.
class MenuHost : public menu::Host {
 public:
  explicit MenuHost(Shell& shell) : shell_(shell) {}
  void perform(menu::Action action) override {
    GtkWindow* window = shell_.main_window();
    WebKitWebView* view = shell_.web_view();
    const config::AppConfig& cfg = config::app();
    switch (action) {
      case menu::Action::About:
      {
        GdkPixbuf* logo = app_icon(128);
        gtk_lifecycle::show_about(window, gtk_lifecycle::about_metadata(cfg.product_name, cfg.version,
                                                                        platform_info::release_stage()),
                                  logo);
        if (logo) g_object_unref(logo);
        break;
      }
      case menu::Action::Hide:
      case menu::Action::Minimize: gtk_window_iconify(window); break;
      case menu::Action::Maximize:
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        break;
      case menu::Action::FullScreen: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) gtk_window_unfullscreen(window);
        else gtk_window_fullscreen(window);
        break;
      }
      case menu::Action::CloseWindow: gtk_window_close(window); break;
      case menu::Action::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
      case menu::Action::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
      case menu::Action::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
      case menu::Action::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
      case menu::Action::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
      // These reach the page as events through the menu module.
      case menu::Action::Quit:
      case menu::Action::PasteAndMatchStyle:
      case menu::Action::SelectAll: break;
    }
  }

 private:
  Shell& shell_;
};

// Restart without the update script: start the same program with the same arguments, then exit.
class SelfRestarter : public relaunch::Restarter {
 public:
  explicit SelfRestarter(Shell& shell) : shell_(shell) {}
  void restart() override {
    relaunch::Launch launch;
    std::vector<gchar*> argv;
    std::string exe = "/proc/self/exe";
    std::vector<char> self(4096);
    ssize_t n = ::readlink(exe.c_str(), self.data(), self.size() - 1);
    std::string program = n > 0 ? std::string(self.data(), std::size_t(n)) : exe;
    argv.push_back(program.data());
    for (std::size_t i = 1; i < launch.arguments.size(); ++i) argv.push_back(launch.arguments[i].data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
      log::line(std::string("[nuvel] restart failed: ") + (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
    }
    shell_.exit(0);
  }

 private:
  Shell& shell_;
};

// Non-production builds can swap the Secret Service for an in-memory key store, so that tests reach
// every lock state through the real opening path. NUVEL_TEST_KEY_FAULT names a file: while it holds a
// lock kind ("disk-full", ...), reading the key fails with that kind.
std::optional<store::KeyStoreFactory> test_key_stores(const config::AppConfig& cfg) {
  if (cfg.identifier == cfg.production_identifier) return std::nullopt;
  auto mode = store::process_env("NUVEL_TEST_KEY_STORE");
  if (!mode || *mode != "memory") return std::nullopt;
  log::line("[nuvel] using the in-memory key store");
  auto keychain = std::make_shared<store::MemoryKeychain>();
  if (auto file = store::process_env("NUVEL_TEST_KEY_FAULT")) {
    keychain->set_fault([path = *file](store::MemoryKeychain::Op op, const store::KeychainEntry&,
                                       store::DeleteMode) -> std::optional<store::KeyError> {
      if (op != store::MemoryKeychain::Op::Get) return std::nullopt;
      std::ifstream in(path);
      std::string kind;
      in >> kind;
      using K = store::KeyErrorKind;
      static const std::pair<const char*, K> KINDS[] = {
          {"locked", K::Locked},           {"disk-full", K::DiskFull},         {"already-running", K::AlreadyRunning},
          {"access-denied", K::AccessDenied}, {"unavailable", K::Unavailable}, {"permission-needed", K::PermissionNeeded},
      };
      for (const auto& [name, k] : KINDS)
        if (kind == name) return store::key_error(k, "injected by the test key store");
      return std::nullopt;
    });
  }
  return keychain->factory();
}

std::shared_ptr<store::StoreEnv> store_env(const config::AppConfig& cfg) {
  auto key_stores = test_key_stores(cfg);
  auto env = std::make_shared<store::StoreEnv>(store::desktop_store_env(
      cfg.identifier, store::identity::Identifiers{cfg.production_identifier, cfg.retired_identifiers[0],
                                                   cfg.retired_identifiers[1]},
      key_stores ? std::move(*key_stores) : platform::secret_service_key_stores(), platform::dbus_app_probe()));
  // A reset or an account switch must not leave the other store's pictures decrypted in memory.
  env->clear_picture_cache = attachcrypt::clear_attach_cache;
  return env;
}

}  // namespace

void register_states(Shell& shell) {
  auto& states = shell.states();
  states.manage(std::make_shared<files::PendingOpenFiles>());
  // Empty; it finds the data folder through the store's environment on first use.
  states.manage(std::make_shared<path_guard::PathGuard>());
  states.manage(std::make_shared<files::PictureCacheDrops>(attachments::picture_cache_drops()));
  states.manage(std::make_shared<keyboard::KeyboardDirectionState>());
  // While opening the store waits on a keyring prompt, the page says so instead of a bare loader.
  platform::announce_keyring_waits([&shell](bool waiting) { shell.emit("keyring-waiting", {{"waiting", waiting}}); });
  states.manage(store_env(config::app()));
  states.manage(std::make_shared<relaunch::Launch>());
  states.manage<relaunch::Restarter>(std::make_shared<SelfRestarter>(shell));
  states.manage(gtk_lifecycle::clipboard());
  states.manage(gtk_lifecycle::network_monitor());
  states.manage<files::DialogHost>(gtk_dialogs::dialog_host([&shell](WindowHandle*) { return shell.main_window(); }));

  shell.on_close_requested = [&shell] { return quit::on_close_requested(shell); };
  shell.on_reactivated = [&shell] { quit::on_reactivated(shell); };
  shell.on_focus_changed = [&shell](bool focused) {
    if (focused) gtk_lifecycle::refresh_keyboard(shell);
  };
}

void open_store(Shell& shell) {
  auto& states = shell.states();
  start_trace::mark("store opening");
  if (auto env = states.get<store::StoreEnv>()) {
    store::setup_store(states, *env);
    // Only a process that holds the data folder may clear what an import cut short left in it.
    bool held = false;
    if (auto db = states.get<store::YDocDb>()) {
      auto lock = db->db.lock();
      held = lock && (*lock)->is_open();
    }
    if (held) {
      if (auto dir = store::effective_data_dir(*env)) zip::clear_stale_imports(*dir).detach();
    }
  }
  start_trace::mark("store open");
  // The page asks for its workspace's list well after this (its own start comes first): the store
  // makes the lists meanwhile, on a thread of its own so that neither the window nor the page's
  // first commands wait for them. A listing asked sooner waits for the store, then takes its list;
  // the bound keeps a huge store from holding the store that long.
  auto db = states.get<store::YDocDb>();
  if (!db) return;
  auto ahead = std::make_shared<pages::ListsAhead>();
  states.manage(ahead);
  std::thread([db, ahead] {
    auto lock = db->db.lock();
    if (!lock || !(*lock)->is_open()) return;
    auto made = ahead->make(**lock, std::chrono::milliseconds(1500));
    if (!made) log::line("[nuvel] making the page lists ahead failed: " + made.error_text());
    start_trace::mark("page lists made ahead");
  }).detach();
}

void follow_theme(Shell& shell) {
  auto env = shell.states().get<store::StoreEnv>();
  gtk_theme::follow(shell.web_view(), [env]() -> std::optional<std::filesystem::path> {
    if (!env) return std::nullopt;
    auto dir = store::effective_data_dir(*env);
    return dir ? std::optional(*dir) : std::nullopt;
  });
}

void setup_hook(Shell& shell) {
  auto& states = shell.states();

  // The window exists now: the save-on-quit effects and the single-instance guard need it.
  states.manage(gtk_lifecycle::quit_shell(shell.main_window(), shell));
  if (config::app().identifier == config::app().production_identifier) {
    states.manage(gtk_lifecycle::single_instance_guard(G_APPLICATION(shell.application())));
  }

  static MenuHost* HOST = new MenuHost(shell);  // lives as long as the application
  gtk_lifecycle::install_menu_bar(shell.application(), menu::menu_bar(config::app().product_name), shell, *HOST);
  gtk_lifecycle::watch_paste_key(shell.main_window());
  gtk_lifecycle::start_keyboard_watch(shell);

  // Termination sources are watched once the loop runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Shell*>(data);
        gtk_lifecycle::watch_termination(s->application(), *s);
        return G_SOURCE_REMOVE;
      },
      &shell, nullptr);
}

WebviewDirs webview_dirs(const config::AppConfig& cfg, const std::string& stage) {
  // Only absolute folders count, as the base-directory rules say.
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : "";
  };
  std::string home = env("HOME");
  if (home.empty()) return {};
  std::string state = env("XDG_STATE_HOME");
  if (state.empty()) state = home + "/.local/state";
  std::string cache = env("XDG_CACHE_HOME");
  if (cache.empty()) cache = home + "/.cache";
  std::string suffix = "/" + cfg.identifier;
  if (stage != "release") {
    std::string instance = store::process_env("NUVEL_INSTANCE").value_or("default");
    // A name outside the instance rule never becomes part of a path: the page then keeps no storage.
    if (!store::identity::valid_instance_name(instance)) return {};
    suffix += "/instances/" + instance;
  }
  WebviewDirs dirs;
  dirs.data_top = state + "/" + cfg.identifier;
  dirs.data = state + suffix + "/webview";
  dirs.cache_top = cache + "/" + cfg.identifier;
  dirs.cache = cache + suffix + "/webview";
  return dirs;
}

}  // namespace nuvel::shell
