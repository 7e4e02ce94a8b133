#include "clients/desktop/src/config/window_state_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace zelk::desktop {
namespace {

using namespace std::chrono_literals;

WindowState Width(int w) {
  WindowState s;
  s.width = w;
  s.height = 600;
  return s;
}

// A disk that takes its time: every save returns at once, the newest state wins over those not
// written yet, and the last one handed over is written before the writer goes.
TEST(WindowStateWriterTest, SavesNeverWaitForTheDiskAndTheNewestWins) {
  std::promise<void> disk_free;
  std::shared_future<void> free_again = disk_free.get_future().share();
  std::mutex mu;
  std::vector<int> written;
  {
    WindowStateWriter writer("", [&](const WindowState& s) {
      free_again.wait();
      std::lock_guard lock(mu);
      written.push_back(s.width);
      return true;
    });
    const auto before = std::chrono::steady_clock::now();
    for (int w = 1; w <= 50; ++w) writer.Save(Width(w));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    disk_free.set_value();
    writer.Flush();
    {
      std::lock_guard lock(mu);
      ASSERT_FALSE(written.empty());
      EXPECT_LE(written.size(), 2u);  // the one being written when the rest came, and the last
      EXPECT_EQ(written.back(), 50);
    }
    writer.Save(Width(70));
  }
  EXPECT_EQ(written.back(), 70);
}

}  // namespace
}  // namespace zelk::desktop
