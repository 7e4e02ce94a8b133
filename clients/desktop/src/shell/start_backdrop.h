// What the window shows before the page paints: the page's own background colour (its "--bg"
// token) in the theme the page will start in, so a dark start never shows the toolkit's light
// window first. The page names its background itself once it runs (set_backdrop).
#pragma once

#include <optional>
#include <string_view>

#include "clients/desktop/src/native/backdrop_color.h"

namespace zelk::desktop {

// The page's background in each theme (ui/src/styles/tokens.css).
inline constexpr Rgba kPageBackgroundLight{0xf1, 0xf1, 0xef, 0xff};
inline constexpr Rgba kPageBackgroundDark{0x0b, 0x0c, 0x0e, 0xff};

// Whether a GTK theme name is a dark variant ("Adwaita:dark", "Adwaita-dark", "Mint-Y-Dark").
bool ThemeNameIsDark(std::string_view theme);

// Whether the system's colour scheme is dark as the page's webview reports it to the page
// (prefers-color-scheme): GTK's preference for dark themes, or a dark theme (GTK_THEME first).
// After GTK has started.
bool SystemColorSchemeDark();

// The page's first theme: the stored appearance ("light" or "dark") when there is one, else the
// system's colour scheme, as the page's early appearance script decides it.
Rgba StartBackdrop(std::optional<std::string_view> stored_appearance, bool system_dark);

}  // namespace zelk::desktop
