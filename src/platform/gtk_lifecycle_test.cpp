/*
 * Checks the about metadata, the menu model and the render node probe without opening a window.
 * The menu test walks the finished model through GMenuModel calls, so it sees the labels, action
 * names and accelerators as GTK would, and the probe runs on a temporary folder in place of the
 * real device folder.
 */
#include "platform/gtk_lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nuvel::gtk_lifecycle {
namespace {

TEST(GtkAbout, ShortVersionIsTheStageWithAnUpperCaseFirstLetter) {
  EXPECT_EQ(about_metadata("Nuvel", "0.1.0", "beta").short_version, "Beta");
  // Blanks around the stage are expected to go before the first letter is raised, so three blanks
  // alone count as no stage.
  EXPECT_EQ(about_metadata("Nuvel", "0.1.0", "  rc ").short_version, "Rc");
  EXPECT_EQ(about_metadata("Nuvel", "0.1.0", "ßeta").short_version, "SSeta");  // Unicode mapping, two letters
  EXPECT_EQ(about_metadata("Nuvel", "0.1.0", "").short_version, std::nullopt);
  EXPECT_EQ(about_metadata("Nuvel", "0.1.0", "   ").short_version, std::nullopt);
  auto about = about_metadata("Nuvel", "0.1.0", "beta");
  EXPECT_EQ(about.name, "Nuvel");
  EXPECT_EQ(about.version, "0.1.0");
}

// Gives an empty string when the attribute is missing or is not a string. GLib hands over a copy,
// which is freed here.
std::string attribute(GMenuModel* model, int i, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, i, name, "s", &value)) return "";
  std::string out(value);
  g_free(value);
  return out;
}

TEST(GtkMenu, ModelHoldsTheMenusSectionsAndActions) {
  GMenuModel* root = build_menu_model(menu::menu_bar("Nuvel"));
  ASSERT_EQ(g_menu_model_get_n_items(root), 4);
  EXPECT_EQ(attribute(root, 0, G_MENU_ATTRIBUTE_LABEL), "Nuvel");
  EXPECT_EQ(attribute(root, 1, G_MENU_ATTRIBUTE_LABEL), "Edit");
  // A link comes back as a new reference, so each model fetched here is released at the end along
  // with the root.
  GMenuModel* edit = g_menu_model_get_item_link(root, 1, G_MENU_LINK_SUBMENU);
  ASSERT_EQ(g_menu_model_get_n_items(edit), 2);  // two sections: undo/redo, then the clipboard items
  GMenuModel* clip = g_menu_model_get_item_link(edit, 1, G_MENU_LINK_SECTION);
  ASSERT_EQ(g_menu_model_get_n_items(clip), 5);
  EXPECT_EQ(attribute(clip, 3, G_MENU_ATTRIBUTE_LABEL), "Paste and Match Style");
  EXPECT_EQ(attribute(clip, 3, G_MENU_ATTRIBUTE_ACTION), "app.paste-and-match-style");
  EXPECT_EQ(attribute(clip, 3, "accel"), "<Primary><Shift><Alt>v");
  EXPECT_EQ(attribute(clip, 4, G_MENU_ATTRIBUTE_ACTION), "app.select-all");
  g_object_unref(clip);
  g_object_unref(edit);
  g_object_unref(root);
}

TEST(GtkGpu, ARenderNodeTellsOfAGpu) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("nuvel-dri-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir));  // no such folder
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(has_render_node(dir));
  std::ofstream(dir / "card0").put('\n');  // a display card alone renders nothing
  EXPECT_FALSE(has_render_node(dir));
  std::ofstream(dir / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nuvel::gtk_lifecycle
