// The window's colour mode against a real GTK and web view. Without a display the test starts
// Xvfb around itself (xvfb-run); without it, it skips.
#include "platform/gtk_theme.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "store/test_support.hpp"
#include "traffic_lights/traffic_lights.hpp"

namespace nuvel::gtk_theme {
namespace {

namespace fs = std::filesystem;

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

bool dark_background(WebKitWebView* view) {
  GdkRGBA color;
  webkit_web_view_get_background_color(view, &color);
  return color.red < 0.5;
}

// Runs the main loop until `done` or two seconds pass.
template <typename F>
bool settles(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

void write_settings(const fs::path& dir, const char* text) {
  fs::path tmp = dir / "settings.json.tmp";
  std::ofstream(tmp) << text;
  fs::rename(tmp, dir / "settings.json");  // as the page writes it
}

TEST(GtkTheme, TheWindowIsDrawnInTheChosenModeAndFollowsIt) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no display and no xvfb-run";
    std::error_code ec;
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    int rc = std::system(("xvfb-run -a '" + self + "' --gtest_filter=GtkTheme.* >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the test under Xvfb failed";
    return;
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto made = store::make_test_dir();
  ASSERT_TRUE(made.ok());
  fs::path dir = *made;
  write_settings(dir, R"({"theme":"light-blue","prefs":{"themeMode":"light"}})");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  follow(view, [dir]() -> std::optional<fs::path> { return dir; });
  EXPECT_FALSE(prefers_dark());
  EXPECT_FALSE(dark_background(view));

  // The page applies a dark theme, then the settings file says so.
  traffic_lights::ON_WISH()(false);
  write_settings(dir, R"({"theme":"dark-blue","prefs":{"themeMode":"dark"}})");
  EXPECT_TRUE(settles([&] { return prefers_dark() && dark_background(view); }));

  // A mode chosen in the settings alone, with no wish from the page, is followed too.
  write_settings(dir, R"({"theme":"light-red","prefs":{"themeMode":"light"}})");
  EXPECT_TRUE(settles([&] { return !prefers_dark() && !dark_background(view); }));

  // A wish for the mode already drawn restyles nothing (the page states its theme twice at start).
  int notified = 0;
  gulong counting = g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                             G_CALLBACK(+[](int* count) { ++*count; }), &notified);
  traffic_lights::ON_WISH()(true);
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(prefers_dark());
  g_signal_handler_disconnect(gtk_settings_get_default(), counting);

  // In the system mode the page's wishes change nothing: it follows what the system draws.
  write_settings(dir, R"({"theme":"light-red","prefs":{"themeMode":"system"}})");
  settles([] { return false; });
  bool before = prefers_dark();
  traffic_lights::ON_WISH()(before);  // a wish for the other mode
  EXPECT_EQ(prefers_dark(), before);

  traffic_lights::ON_WISH() = nullptr;
  g_object_unref(view);
}

}  // namespace
}  // namespace nuvel::gtk_theme
