/*
 * Works out from a stored appearance and GTK's settings whether the window starts dark, and gives
 * the matching colour.
 */
#include "clients/desktop/src/shell/start_backdrop.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace zelk::desktop {

bool ThemeNameIsDark(std::string_view theme) {
  std::string lower(theme);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.ends_with(":dark") || lower.ends_with("-dark");
}

bool SystemColorSchemeDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // The theme name comes back as a copy this function owns, hence the g_free below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const char* forced = std::getenv("GTK_THEME");
  const bool dark =
      prefer_dark || ThemeNameIsDark(forced != nullptr && *forced ? forced : theme ? theme : "");
  g_free(theme);
  return dark;
}

Rgba StartBackdrop(std::optional<std::string_view> stored_appearance, bool system_dark) {
  // A stored value other than "dark" or "light" counts as none, leaving system_dark to decide.
  const bool dark = stored_appearance == "dark" || (stored_appearance != "light" && system_dark);
  return dark ? kPageBackgroundDark : kPageBackgroundLight;
}

}  // namespace zelk::desktop
