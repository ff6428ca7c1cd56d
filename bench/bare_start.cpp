// The platform's own start, for the start row to be read against: a window holding a bare web view
// (its content sandbox on where bubblewrap runs, as in the program) that loads a page of one line
// of script. Prints, in ms after the process started, when the page's navigation began, when its
// script ran and when its first frame came, then quits.
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

double clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The process's start on the wall clock the page's times use: its boot-clock start (field 22 of
// /proc/self/stat) moved by the two clocks' offset now.
double process_start_epoch_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  double started_boot = double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
  return clock_ms(CLOCK_REALTIME) - (clock_ms(CLOCK_BOOTTIME) - started_boot);
}

double STARTED = 0;

// BARE_START_TRACE=1: the native steps too, on stderr, in ms after the process started.
void mark(const char* what) {
  static const bool on = std::getenv("BARE_START_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "bare +%.0f ms: %s\n", clock_ms(CLOCK_REALTIME) - STARTED, what);
}

// The page puts its times in its title once its first frame has come.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  double navigation = 0, script = 0, frame = 0;
  if (!title || std::sscanf(title, "%lf %lf %lf", &navigation, &script, &frame) != 3) return;
  std::printf("navigation %.0f script %.0f frame %.0f\n", navigation - STARTED, script - STARTED, frame - STARTED);
  std::fflush(stdout);
  std::exit(0);
}

const char* PAGE =
    "<!doctype html><html><body><p>Ready</p><script>"
    "const script = performance.timeOrigin + performance.now();"
    "requestAnimationFrame(() => requestAnimationFrame(() => {"
    "  document.title = performance.timeOrigin + ' ' + script + ' ' + (performance.timeOrigin + performance.now());"
    "}));"
    "</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  STARTED = process_start_epoch_ms();
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk initialised");
  WebKitWebContext* context = webkit_web_context_get_default();
  if (gchar* bwrap = g_find_program_in_path("bwrap")) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    g_free(bwrap);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  mark("web view made");
  webkit_web_view_load_html(view, PAGE, "about:blank");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  mark("window shown");
  g_timeout_add_seconds(30, [](gpointer) -> gboolean { std::exit(1); }, nullptr);
  gtk_main();
  return 1;
}
