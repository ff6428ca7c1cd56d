#include "shell/run.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "assets/asset_table.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "files/pending_open_files.hpp"
#include "identity/identity.hpp"
#include "platform/gtk_lifecycle.hpp"
#include "shell/setup.hpp"
#include "shell/shell.hpp"
#include "store/open_store.hpp"

namespace nuvel::shell {

namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

struct ContextBuild {
  const config::AppConfig* config = nullptr;
  bool panicked = false;
};

void* build_context(void* arg) {
  auto* out = static_cast<ContextBuild*>(arg);
  try {
    out->config = &config::app();
    (void)assets::embedded().iter();
  } catch (...) {
    out->panicked = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and waited for.
const config::AppConfig& context_or_exit() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    log::line("unable to create thread with 8MiB stack");
    std::exit(101);
  }
  pthread_setname_np(thread, "nuvel-context");
  pthread_join(thread, nullptr);
  if (build.panicked || !build.config) {
    log::line("[nuvel] the generated application context panicked during creation");
    std::exit(101);
  }
  return *build.config;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  start_trace::mark("main");
  gtk_lifecycle::paint_on_cpu_without_gpu();
  const config::AppConfig& cfg = context_or_exit();
  start_trace::mark("context built");

  auto decision = identity::decide(cfg.identifier);
  if (decision.refused()) {
    // No builder, plugin or window exists yet.
    std::fputs(decision.refusal.c_str(), stderr);
    std::fputc('\n', stderr);
    std::exit(identity::REFUSED_EXIT_STATUS);
  }

  // Window classes and the desktop entry share the application's name.
  g_set_prgname(cfg.identifier.c_str());

  ShellOptions options;
  options.identifier = cfg.identifier;
  options.stage = decision.stage;
  // WebDriver may drive only non-production builds, and only when it started the program.
  options.automation = options.stage != "release" && has_flag(argc, argv, "--automation");
  // The web view's own processes would make its folders with the usual permissions: make them first.
  auto dirs = webview_dirs(cfg, options.stage);
  if (!dirs.data.empty() && store::create_private_dirs(dirs.data_top, dirs.data) &&
      store::create_private_dirs(dirs.cache_top, dirs.cache)) {
    options.webview_data_dir = dirs.data;
    options.webview_cache_dir = dirs.cache;
  } else {
    log::line("[nuvel] no private folder for the web view's storage; the page keeps none this time");
  }

  static Shell* SHELL = nullptr;
  auto shell = std::make_unique<Shell>(std::move(options));
  SHELL = shell.get();

  // Registration order: identity script, single instance (release only), navigation guard, file
  // dialogs, opener, updater, process — all part of the shell itself here — then the "natt"
  // scheme, then the managed states, then window events, the setup hook and the dispatcher.
  register_states(*shell);
  start_trace::mark("states registered");
  // The store opens while the web view starts; the page's commands wait for it.
  shell->before_commands([] { open_store(*SHELL); }, [] { follow_theme(*SHELL); });
  shell->on_setup = [] { setup_hook(*SHELL); };
  int status = shell->run(argc, argv);
  std::exit(status);
}

}  // namespace nuvel::shell
