// The application's one window, "main", holding the webview with the embedded interface.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/config/window_state_writer.h"
#include "clients/desktop/src/native/backdrop_color.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zelk::desktop {

class AssetServer;
class Channel;

struct MainWindowOptions {
  // Where ".window-state.json" and the webview's data (local storage) are kept.
  std::filesystem::path data_dir;
  // Called for a close request of the window; true lets it close.
  std::function<bool()> on_close_request;
  // Called once the page has finished loading (the URI it loaded).
  std::function<void(const std::string&)> on_loaded;
  // The page's console messages go to standard output (test mode).
  bool console_to_stdout = false;
  // Test mode: answers the page's own file inputs (an <input type=file>) in place of the
  // webview's dialog with the paths a test gave (none: as cancelled), or nothing to show the
  // dialog; `multiple` says whether the input takes several files.
  std::function<std::optional<std::vector<std::filesystem::path>>(bool multiple)> test_file_choice;
  // Test mode: a PEM certificate the webview accepts from `test_trusted_host` (a test's
  // loopback release host) besides the system's; none when empty.
  std::filesystem::path test_trusted_certificate;
  std::string test_trusted_host;
  // The window's and the webview's background from the start, before the page paints.
  std::optional<Rgba> backdrop;
};

class MainWindow {
 public:
  // Builds the window and its webview, restores the saved state and loads the start page.
  MainWindow(GtkApplication* app, AssetServer& assets, Channel& channel, MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  // Ends the pending save and the window's calls into this object.
  ~MainWindow();

  GtkWidget* Widget() const { return window_; }
  // Loads the start page as at the start (after the page's process died, too).
  void LoadStartPage();
  WebKitWebView* View() const { return view_; }

  // Un-minimises, shows and focuses the window.
  void Show();
  void Hide();
  bool Visible() const;
  // The page's title.
  std::string PageTitle() const;
  // Calls `done` on the main thread with the page's document language (its <html lang>), or
  // with "" when the page does not answer within `limit_ms`.
  void PageLanguage(std::function<void(std::string)> done, unsigned limit_ms = 1000);
  // Sets the window's and the webview's background; false when either fails.
  bool SetBackdrop(const Rgba& color);
  // Hands the window's current state to the state file's writer (which writes it off this
  // thread, the last one before the window goes). Also done on its own, half a second
  // after the window was last moved, resized, shown, hidden or changed state, so a crash keeps
  // the last state rather than the one of the last orderly exit.
  void SaveState();
  // Writes a PNG of the window as it is on screen (of the webview, when the screen cannot be
  // read), then calls `done` with success.
  void Snapshot(const std::filesystem::path& png, std::function<void(bool)> done);
  // Writes a PNG of what the webview shows.
  void SnapshotPage(const std::filesystem::path& png, std::function<void(bool)> done);

 private:
  const AssetServer& assets_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  void* css_ = nullptr;  // the GtkCssProvider of the backdrop
  MainWindowOptions options_;
  unsigned save_source_ = 0;  // the pending save's timeout, 0 when none
  // Writes the state off the GTK thread; the last state is written before the window goes.
  std::unique_ptr<WindowStateWriter> state_writer_;

  void SaveSoon();
};

}  // namespace zelk::desktop
