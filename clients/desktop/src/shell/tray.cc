/*
 * Publishes a status icon through libayatana-appindicator and routes its menu to one callback. The
 * constructor writes the icon image to disk, creates the indicator and ends in Refresh, which
 * builds a whole new GTK menu for the mining state instead of editing the old one. Each labelled
 * item carries its id and a pointer to the Tray's on_item_, so a click travels from GTK through
 * OnActivate to that callback.
 */
#include "clients/desktop/src/shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/shell/asset_server.h"

namespace zelk::desktop {
namespace {

// on_item points at Tray::on_item_ and is not owned; a Tray cannot be copied, so the address stays
// fixed while the Tray lives.
struct ItemData {
  Tray::OnItem* on_item;
  std::string id;
};

void OnActivate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  (*d->on_item)(d->id);
}

GtkWidget* Item(Tray::OnItem* on_item, const char* id, const char* text, bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  // The signal's closure owns the ItemData: GLib runs the delete lambda when the handler goes, at
  // the latest when the item is destroyed, so a replaced menu frees its own data.
  g_signal_connect_data(
      item, "activate", G_CALLBACK(OnActivate), new ItemData{on_item, id},
      [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags{});
  return item;
}

GtkWidget* BuildMenu(Tray::OnItem* on_item, bool mining_running, const TrayTexts& texts,
                     GtkWidget** show_item) {
  GtkWidget* menu = gtk_menu_new();
  *show_item = Item(on_item, "show", texts.show.c_str(), true);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), *show_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), Item(on_item, "mining", texts.mining.c_str(), true));
  if (mining_running) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                          Item(on_item, "stop-mining", texts.stop_mining.c_str(), true));
  } else {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                          Item(on_item, "mining-stopped", texts.mining_stopped.c_str(), false));
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), Item(on_item, "quit", texts.quit.c_str(), true));
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

bool Tray::HostPresent() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Blocks the caller for up to 2000 ms; a time-out or a bus error gives no reply and counts as no
  // host.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

Tray::Tray(const std::filesystem::path& icon_dir, OnItem on_item, const TrayTexts& texts)
    : on_item_(std::move(on_item)) {
  std::error_code ec;
  std::filesystem::create_directories(icon_dir, ec);
  std::string png = ShellResource("tray-icon.png");
  // Written before the indicator is created, which looks up "zelk-tray" in icon_dir: the file name
  // without its extension.
  std::ofstream(icon_dir / "zelk-tray.png", std::ios::binary | std::ios::trunc) << png;
  AppIndicator* indicator = app_indicator_new_with_path(
      "main-tray", "zelk-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  std::string title(kProductName);
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  Refresh(false, texts);
}

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void Tray::Refresh(bool mining_running, const TrayTexts& texts) {
  auto* indicator = static_cast<AppIndicator*>(indicator_);
  GtkWidget* show = nullptr;
  GtkWidget* menu = BuildMenu(&on_item_, mining_running, texts, &show);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The previous target belonged to the menu just replaced, so it is set again after every swap.
  app_indicator_set_secondary_activate_target(indicator, show);
}

}  // namespace zelk::desktop
