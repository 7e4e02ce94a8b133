// The desktop client's identity and its main window's settings, fixed at build time.
#pragma once

#include <array>
#include <string_view>

namespace zelk::desktop {

inline constexpr std::string_view kProductName = "ZelkWallet";
inline constexpr std::string_view kVersion = "0.1.149";
inline constexpr std::string_view kIdentifier = "network.zelk.desktop";
inline constexpr std::string_view kDescription = "Ostwallet desktop client";
inline constexpr std::string_view kPackageName = "zelk-desktop";
// What app_packaged answers: every build counts as an installed application.
inline constexpr bool kPackaged = true;

// The main window: label "main", title, the page it opens, its inner size and minimum size
// in logical pixels. Resizable, maximisable, minimisable, closable and decorated; placed by
// the platform (not centred); files dragged over it reach the page as drag-and-drop events.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "ZelkWallet";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 320;
inline constexpr int kWindowMinHeight = 720;

// The URL schemes that open the application with a link.
inline constexpr std::array<std::string_view, 2> kDeepLinkSchemes = {"zelk", "ostrel"};

// The scheme and host under which the webview loads the embedded interface. Registered as
// secure, so the page is a secure context (WebCrypto, local storage).
inline constexpr std::string_view kAssetScheme = "zelk-app";
inline constexpr std::string_view kAssetOrigin = "zelk-app://localhost";

// The window-state file in the application's data folder.
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

}  // namespace zelk::desktop
