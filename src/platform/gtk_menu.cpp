// The menu bar on GTK: a GMenu with one section per group between separators, and one application
// action per item, activated through menu::on_menu_event.
#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

namespace {

// One is allocated per menu item and owned by its signal connection. The pointers to the app and
// the host are borrowed.
struct MenuTarget {
  menu::Action action;
  AppHandle* app;
  menu::Host* host;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* t = static_cast<MenuTarget*>(data);
  menu::on_menu_event(t->action, *t->app, *t->host);
}

}  // namespace

// The caller owns the returned reference. Containers take references of their own, so each local
// one is dropped after it is appended.
GMenuModel* build_menu_model(const std::vector<menu::Menu>& bar) {
  GMenu* root = g_menu_new();
  for (const auto& m : bar) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    // Captures `section` by reference, because it replaces it with a fresh one. Empty sections are
    // skipped, so a leading, doubled or trailing separator adds nothing to the menu.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& entry : m.entries) {
      if (!entry) {
        close_section();
        continue;
      }
      std::string detailed = std::string("app.") + menu::action_name(entry->action);
      GMenuItem* item = g_menu_item_new(entry->label.c_str(), detailed.c_str());
      if (!entry->accelerator.empty()) g_menu_item_set_attribute(item, "accel", "s", entry->accelerator.c_str());
      g_menu_append_item(section, item);
      g_object_unref(item);
    }
    // The last group has no separator after it and is added here. That leaves one more empty
    // section, which the next line releases.
    close_section();
    g_object_unref(section);
    g_menu_append_submenu(root, m.title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  return G_MENU_MODEL(root);
}

void install_menu_bar(GtkApplication* application, const std::vector<menu::Menu>& bar, AppHandle& app,
                      menu::Host& host) {
  for (const auto& m : bar) {
    for (const auto& entry : m.entries) {
      if (!entry) continue;
      const char* name = menu::action_name(entry->action);
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      // The target is deleted with the closure, when the action itself goes away.
      g_signal_connect_data(
          action, "activate", G_CALLBACK(on_activate), new MenuTarget{entry->action, &app, &host},
          [](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); }, GConnectFlags(0));
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
      g_object_unref(action);
      std::string detailed = std::string("app.") + name;
      // GTK reads the list up to its null entry. An item without an accelerator passes an empty
      // list, which binds no key.
      const char* accels[] = {entry->accelerator.c_str(), nullptr};
      const char* none[] = {nullptr};
      gtk_application_set_accels_for_action(application, detailed.c_str(), entry->accelerator.empty() ? none : accels);
    }
  }
  GMenuModel* model = build_menu_model(bar);
  gtk_application_set_menubar(application, model);
  g_object_unref(model);
}

}  // namespace nuvel::gtk_lifecycle
