#include "clients/desktop/src/shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/config/window_state.h"
#include "clients/desktop/src/native/download_target.h"
#include "clients/desktop/src/shell/start_marks.h"
#include "clients/desktop/src/shell/asset_server.h"
#include "clients/desktop/src/shell/channel.h"
#include "clients/desktop/src/shell/page_memory.h"
#include "clients/desktop/src/shell/shell_texts.h"

namespace zelk::desktop {
namespace {

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindowOptions*>(data);
  return self->on_close_request && !self->on_close_request() ? TRUE : FALSE;
}

void ReportLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* options = static_cast<MainWindowOptions*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !options->on_loaded) return;
  const char* uri = webkit_web_view_get_uri(view);
  options->on_loaded(uri != nullptr ? uri : "");
}

// The page's process ended under the window (it crashed, or the system took its memory back):
// the window would stay blank and deaf to every click. The page is loaded again (what it keeps,
// the native side keeps a copy of), and why goes to the log. A page that keeps ending is loaded
// again at most three times a minute, so a page that cannot run does not spin.
void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static gint64 window_start = 0;
  static int reloads = 0;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went past its memory limit"
                                                                         : "was ended";
  const gint64 now = g_get_monotonic_time();
  if (now - window_start > 60 * G_USEC_PER_SEC) {
    window_start = now;
    reloads = 0;
  }
  if (++reloads > 3) {
    std::fprintf(stderr, "the page's process %s again; not loading it a fourth time this minute\n", why);
    return;
  }
  std::fprintf(stderr, "the page's process %s; loading the page again\n", why);
  // Loaded as at the start: a reload would ask the new process for the document the old one
  // was handed with its load, which it never had.
  static_cast<MainWindow*>(data)->LoadStartPage();
}

// The main frame stays on the embedded interface: every other navigation is refused, and a
// new window (target=_blank, window.open) is never created. External links go through
// open_external, which the page's bridge uses.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string origin = std::string(kAssetOrigin) + "/";
  if (uri != nullptr && std::string_view(uri).starts_with(origin)) return FALSE;
  if (uri != nullptr && std::string_view(uri) == "about:blank") return FALSE;
  // A link to one of the page's own blob: URLs saves it (the page's downloadBlob): the bytes
  // are the page's, never another site's, and the save goes to the download folder.
  if (uri != nullptr && std::string_view(uri).starts_with("blob:" + origin)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The user's download folder: XDG's, else "Downloads" in the home folder.
std::filesystem::path DownloadFolder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Only downloads the page asked for get a destination; any other (none is started today)
// is cancelled rather than written somewhere.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string own = "blob:" + std::string(kAssetOrigin) + "/";
  if (uri == nullptr || !std::string_view(uri).starts_with(own)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::filesystem::path folder = DownloadFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target =
      FreeDownloadPath(folder, DownloadFileName(suggested != nullptr ? suggested : ""));
  gchar* target_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (target_uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target_uri);
  g_free(target_uri);
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
}

// No permission request of a page is granted (geolocation, media, notifications): the page
// reaches native facilities only through its commands.
gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Test mode: the page's own file input answered with the paths a test gave.
gboolean OnRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  const auto& options = *static_cast<const MainWindowOptions*>(data);
  auto paths = options.test_file_choice(webkit_file_chooser_request_get_select_multiple(request));
  if (!paths) return FALSE;
  if (paths->empty()) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<std::string> names;
  for (const auto& p : *paths) names.push_back(p.string());
  std::vector<const gchar*> list;
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  return TRUE;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, AssetServer& assets, Channel& channel,
                       MainWindowOptions options)
    : assets_(assets), options_(std::move(options)) {
  std::string data = (options_.data_dir / "webview").string();
  std::string cache = (options_.data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The page's process gives memory back once past a mark a transfer's leftovers cross.
  WebKitMemoryPressureSettings* pressure = NewPageMemoryPressureSettings();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  manager, "memory-pressure-settings", pressure,
                                                  nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  assets.Register(context);
  // The page follows the system's languages as this program reads them (LANGUAGE included).
  const std::vector<std::string> languages = SystemPageLanguages();
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  if (!options_.test_trusted_certificate.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_file(options_.test_trusted_certificate.c_str(), &error);
    if (cert != nullptr) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert,
                                                        options_.test_trusted_host.c_str());
      g_object_unref(cert);
    } else {
      std::fprintf(stderr, "test certificate %s: %s\n", options_.test_trusted_certificate.c_str(),
                   error != nullptr ? error->message : "unreadable");
      g_clear_error(&error);
    }
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  // The interface is a few panels of text: drawn without GL compositing it looks the same and
  // the page's process holds about 130 MiB less (with no GPU, Mesa's software renderer kept the
  // tiles of every layer and scrolled area, in arenas of their painting threads).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  channel.Attach(content, view_);

  window_ = gtk_application_window_new(app);
  std::string title(kWindowTitle);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  GdkGeometry min{};
  min.min_width = kWindowMinWidth;
  min.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  state_writer_ =
      std::make_unique<WindowStateWriter>(options_.data_dir / std::string(kWindowStateFile));
  if (auto s = LoadWindowState(options_.data_dir / std::string(kWindowStateFile))) {
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(s->width, kWindowMinWidth),
                                std::max(s->height, kWindowMinHeight));
    if (s->x && s->y) gtk_window_move(GTK_WINDOW(window_), *s->x, *s->y);
    if (s->maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (s->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    gtk_window_set_decorated(GTK_WINDOW(window_), s->decorated ? TRUE : FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), &options_);
  for (const char* change : {"configure-event", "window-state-event", "map-event", "unmap-event"}) {
    g_signal_connect(window_, change,
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<MainWindow*>(self)->SaveSoon();
                       return FALSE;
                     }),
                     this);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(ReportLoaded), &options_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermission), nullptr);
  if (options_.test_file_choice) {
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(OnRunFileChooser), &options_);
  }
  if (options_.backdrop) SetBackdrop(*options_.backdrop);
  MarkStart(StartMark::kViewMade);
  LoadStartPage();
  MarkStart(StartMark::kLoadAsked);
  gtk_widget_show_all(window_);
  MarkStart(StartMark::kWindowShown);
}

void MainWindow::Show() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::Hide() { gtk_widget_hide(window_); }

bool MainWindow::Visible() const { return gtk_widget_get_visible(window_); }

std::string MainWindow::PageTitle() const {
  const char* title = webkit_web_view_get_title(view_);
  return title != nullptr ? title : "";
}

namespace {

struct LanguageAsk {
  std::function<void(std::string)> done;
  GCancellable* cancel = g_cancellable_new();
  guint timeout = 0;
};

void OnLanguage(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LanguageAsk> ask(static_cast<LanguageAsk*>(data));
  if (ask->timeout != 0) g_source_remove(ask->timeout);
  g_object_unref(ask->cancel);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result,
                                                               nullptr);
  std::string language;
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      gchar* s = jsc_value_to_string(value);
      language = s;
      g_free(s);
    }
    g_object_unref(value);
  }
  ask->done(std::move(language));
}

}  // namespace

void MainWindow::PageLanguage(std::function<void(std::string)> done, unsigned limit_ms) {
  auto* ask = new LanguageAsk{std::move(done)};
  // A cancelled call still finishes (with an error): OnLanguage answers in every case.
  ask->timeout = g_timeout_add(
      limit_ms,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<LanguageAsk*>(data);
        a->timeout = 0;
        g_cancellable_cancel(a->cancel);
        return G_SOURCE_REMOVE;
      },
      ask);
  static constexpr char kScript[] = "document.documentElement.lang";
  webkit_web_view_evaluate_javascript(view_, kScript, -1, nullptr, nullptr, ask->cancel,
                                      OnLanguage, ask);
}

bool MainWindow::SetBackdrop(const Rgba& c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  if (css_ == nullptr) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    css_ = provider;
  }
  char css[128];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", c.r, c.g, c.b,
             c.a / 255.0);
  if (!gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(css_), css, -1, nullptr)) return false;
  webkit_web_view_set_background_color(view_, &rgba);
  return true;
}

MainWindow::~MainWindow() {
  if (save_source_ != 0) g_source_remove(save_source_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void MainWindow::LoadStartPage() {
  const std::string start = std::string(kAssetOrigin) + "/" + std::string(kStartPage);
  // The start page's document goes with the load, under its own address (its files and later
  // loads come through the scheme): the first frame waits for no round trip through the scheme
  // for it.
  if (const std::optional<std::string> entry = assets_.EntryPage()) {
    webkit_web_view_load_html(view_, entry->c_str(), start.c_str());
  } else {
    webkit_web_view_load_uri(view_, start.c_str());
  }
}

void MainWindow::SaveSoon() {
  if (save_source_ != 0) g_source_remove(save_source_);
  save_source_ = g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        self->save_source_ = 0;
        self->SaveState();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::SaveState() {
  if (save_source_ != 0) {
    g_source_remove(save_source_);
    save_source_ = 0;
  }
  WindowState s;
  gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  s.x = x;
  s.y = y;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkWindowState st = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  s.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(window_);
  s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  // The write waits for the disk: never on this thread.
  state_writer_->Save(s);
}

namespace {

struct SnapshotCall {
  std::filesystem::path png;
  std::function<void(bool)> done;
};

void OnWebSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  bool ok = surface != nullptr &&
            cairo_surface_write_to_png(surface, call->png.c_str()) == CAIRO_STATUS_SUCCESS;
  if (surface != nullptr) cairo_surface_destroy(surface);
  call->done(ok);
}

}  // namespace

void MainWindow::Snapshot(const std::filesystem::path& png, std::function<void(bool)> done) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk != nullptr && gdk_window_is_viewable(gdk)) {
    int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    if (pixbuf != nullptr) {
      bool ok = gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
      g_object_unref(pixbuf);
      done(ok);
      return;
    }
  }
  SnapshotPage(png, std::move(done));
}

void MainWindow::SnapshotPage(const std::filesystem::path& png, std::function<void(bool)> done) {
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, OnWebSnapshot, new SnapshotCall{png, std::move(done)});
}

}  // namespace zelk::desktop
