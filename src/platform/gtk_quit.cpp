// Save-on-quit on GTK: the window's hide and show, the termination reply, and the termination sources
// (signals and the session's end).
#include <glib-unix.h>

#include <functional>
#include <utility>

#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

namespace {

void post(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class WindowQuitShell : public quit::Shell {
 public:
  WindowQuitShell(GtkWindow* window, AppHandle& app) : window_(window), app_(app) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  void hide_app() override {
    post([this] {
      if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    });
  }
  void show_app() override {
    post([this] {
      if (!window_) return;
      gtk_window_deiconify(window_);
      gtk_widget_show(GTK_WIDGET(window_));
      gtk_window_present(window_);
    });
  }
  void reply_to_termination(bool terminate) override {
    // A "no" keeps the app running: nothing to undo here, the request was only held.
    if (terminate) post([this] { app_.exit(0); });
  }

 private:
  GtkWindow* window_;  // cleared when the window is destroyed
  AppHandle& app_;
};

void request_termination(AppHandle& app) {
  if (quit::on_termination_requested(app) == quit::TerminateAnswer::Now) app.exit(0);
}

gboolean on_signal(gpointer data) {
  request_termination(*static_cast<AppHandle*>(data));
  return G_SOURCE_CONTINUE;  // a second signal during the save is one more request
}

void on_query_end(GtkApplication*, gpointer data) { request_termination(*static_cast<AppHandle*>(data)); }

}  // namespace

std::shared_ptr<quit::Shell> quit_shell(GtkWindow* window, AppHandle& app) {
  return std::make_shared<WindowQuitShell>(window, app);
}

void watch_termination(GtkApplication* application, AppHandle& app) {
  g_unix_signal_add(SIGTERM, on_signal, &app);
  g_unix_signal_add(SIGINT, on_signal, &app);
  // GTK reports the session's end only to applications that register with the session manager.
  g_object_set(application, "register-session", TRUE, nullptr);
  g_signal_connect(application, "query-end", G_CALLBACK(on_query_end), &app);
}

}  // namespace nuvel::gtk_lifecycle
