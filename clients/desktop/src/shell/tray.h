// The tray icon "main-tray" (an AppIndicator: a menu only) and its menu.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "clients/desktop/src/shell/shell_texts.h"

namespace zelk::desktop {

// Menu item ids: "show", "mining", "stop-mining" or the disabled "mining-stopped", a
// separator, and "quit".
class Tray {
 public:
  using OnItem = std::function<void(const std::string& id)>;

  // True when a tray host (a StatusNotifierWatcher on the session bus) is there to show an
  // icon; without one no tray is built.
  static bool HostPresent();

  // Builds the icon with the menu for mining not running, in `texts`; the icon image is written
  // to `icon_dir`. The middle click activates "show".
  Tray(const std::filesystem::path& icon_dir, OnItem on_item, const TrayTexts& texts);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the menu for the mining state, in `texts`.
  void Refresh(bool mining_running, const TrayTexts& texts);

 private:
  void* indicator_ = nullptr;
  OnItem on_item_;
};

}  // namespace zelk::desktop
