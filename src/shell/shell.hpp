#pragma once
// The GTK/WebKitGTK host: one GtkApplication, one main window holding one web view, the app
// scheme (page assets and the command channel), the "natt" picture scheme, and events to the page.
// Everything here runs on the main thread unless a function says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/worker_pool.hpp"

namespace nuvel::shell {

struct ShellOptions {
  std::string identifier;
  std::string stage;  // "release" or "test"
  bool automation = false;  // WebKitWebDriver started us (non-production builds only)
  std::string webview_data_dir;   // the page's local storage; survives restarts
  std::string webview_cache_dir;
};

class Shell : public AppHandle {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;

  commands::States& states() override { return states_; }
  // Any thread.
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int status) override;

  // Runs the event loop; returns the exit status.
  int run(int argc, char** argv);

  // Hooks for the lifecycle modules; each runs on the main thread.
  std::function<void()> on_setup;                  // once, before the window shows
  std::function<bool()> on_close_requested;        // true: let the window close
  std::function<void()> on_reactivated;            // app activated again while running
  std::function<void(bool focused)> on_focus_changed;

  GtkWindow* main_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  GtkApplication* application() const { return app_; }
  void show_main_window();
  void hide_main_window();

  // Before run: `work` runs on a thread of its own while the web view starts; the page's commands
  // and picture requests wait until it is done and `then` has run on the main thread.
  void before_commands(std::function<void()> work, std::function<void()> then);

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_open(GApplication*, GFile**, gint, const gchar*, gpointer self);
  static void on_app_scheme(WebKitURISchemeRequest*, gpointer self);
  static void on_natt_scheme(WebKitURISchemeRequest*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  void build_window();
  void start_early_work();
  void hold_or_run(std::function<void()> request);
  void release_held();
  void handle_ipc(WebKitURISchemeRequest* request, const std::string& command, bool plugin);
  void serve_natt(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request, const std::string& path);
  bool from_app_page(WebKitURISchemeRequest* request) const;

  ShellOptions options_;
  commands::States states_;
  std::string invoke_key_;  // per launch; reaches only the top frame's init script, never logged
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool setup_done_ = false;
  bool activated_ = false;
  int exit_status_ = 0;
  std::unique_ptr<WorkerPool> natt_pool_;  // bounded: a request no worker can take answers 500
  std::future<bool> sandbox_probe_;
  GCancellable* accessibility_cancel_ = nullptr;
  std::thread accessibility_warm_;
  bool wayland_for_sandbox_ = false;
  std::function<void()> early_work_fn_;
  std::thread early_work_;
  std::function<void()> after_early_work_;
  std::atomic<bool> early_done_ = false;
  bool held_ = false;  // main thread only, as is the queue
  std::vector<std::function<void()>> held_requests_;
};

}  // namespace nuvel::shell
