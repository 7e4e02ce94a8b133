/*
 * Picks the page's reports out of the log by step and measures how much of a screenshot is not
 * background. Both waits poll: one rereads the whole log until it holds enough reports, the other
 * has the program take a new picture until one is no longer blank.
 */
#include "clients/desktop/src/shell/tests/page_reports.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace zelk::desktop::testing {

using nlohmann::json;

std::vector<json> Reports(const TempHome& home, const std::string& step) {
  std::ifstream in(home.DataDir() / "renderer-errors.log");
  std::vector<json> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    // Broken JSON gives a discarded value instead of an exception, so a half-written line is
    // skipped and read again by the next poll.
    json j = json::parse(line.substr(blank + 1), nullptr, false);
    if (j.is_object() && j.value("step", "") == step) out.push_back(j["value"]);
  }
  return out;
}

std::vector<json> WaitReports(const TempHome& home, const std::string& step, size_t n,
                              std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = Reports(home, step);
    // The log is read before the clock is checked, so even a zero limit reads once; after a
    // timeout the result may hold fewer than `n`.
    if (r.size() >= n || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(50ms);
  }
}

double DifferingShare(const std::filesystem::path& png) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image == nullptr) return -1;
  int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* px = gdk_pixbuf_read_pixels(image);
  long differing = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * channels;
      // Three bytes are compared, so an alpha channel does not count.
      if (std::memcmp(p, px, 3) != 0) ++differing;
    }
  }
  g_object_unref(image);
  return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

double SnapshotUntilNotBlank(AppProcess& app, const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  std::filesystem::remove(png);
  double share = 0;
  // For 200 by 100 pixels, more than 100 of the 20,000 must differ. An unreadable picture gives -1
  // and so is tried again.
  for (int attempt = 0; attempt < 20 && share <= 0.005; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(500ms);
    app.Send("snapshot " + png.string());
    if (!app.WaitFor("snapshot ok", 60s)) return 0;
    share = DifferingShare(png);
  }
  return share;
}

}  // namespace zelk::desktop::testing
