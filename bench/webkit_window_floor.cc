// The floor GTK and WebKitGTK set under a first paint on this machine: a window of its own with
// one web view, nothing of ours linked, showing a page of one line. The page's renderer and the
// web view's compositing are chosen as the desktop's shell chooses them. The page, in the task
// after its first animation frame, puts its paint's wall-clock time (and its navigation's) in
// its title; the program prints one line and ends:
//   painted wallMs=<page's paint> originMs=<navigation> entered=<main entered> gtk=<gtk_init done>
//   view=<window and view made> loading=<load asked>
// every time in milliseconds of the wall clock, as the page's performance.timeOrigin counts
// it, so the one who started the program subtracts the time it started it. desktop_memory_bench
// runs it beside the shell's blank page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>floor</title>
</head><body><p>floor</p><script>
requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    document.title = "painted " + (performance.timeOrigin + performance.now()) + " " + performance.timeOrigin;
  };
  channel.port2.postMessage(0);
});
</script></body></html>)";

struct Times {
  double entered = 0, gtk = 0, view = 0, loading = 0;
};

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || !std::string_view(title).starts_with("painted ")) return;
  double painted = 0, origin = 0;
  if (std::sscanf(title, "painted %lf %lf", &painted, &origin) != 2) return;
  const auto* t = static_cast<const Times*>(data);
  std::printf("painted wallMs=%.1f originMs=%.1f entered=%.1f gtk=%.1f view=%.1f loading=%.1f\n",
              painted, origin, t->entered, t->gtk, t->view, t->loading);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  Times times;
  times.entered = WallMs();
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  times.gtk = WallMs();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);  // the desktop window's
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), &times);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  times.view = WallMs();
  webkit_web_view_load_html(view, kPage, "http://floor.invalid/");
  times.loading = WallMs();
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
