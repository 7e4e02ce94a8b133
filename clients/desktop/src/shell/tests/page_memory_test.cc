#include "clients/desktop/src/shell/page_memory.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

// The handler releases the page's compiled code and garbage from the mark on, its caches alone
// only a little below it (never on an idle page far below), and never ends the page's process:
// every threshold as chosen, none left at WebKit's defaults by a setter that refused it.
TEST(PageMemoryTest, ThePagesProcessReleasesFromTheMarkAndIsNeverEnded) {
  WebKitMemoryPressureSettings* s = NewPageMemoryPressureSettings();
  const double limit = webkit_memory_pressure_settings_get_memory_limit(s);
  const double strict = webkit_memory_pressure_settings_get_strict_threshold(s);
  const double conservative = webkit_memory_pressure_settings_get_conservative_threshold(s);
  EXPECT_NEAR(limit * strict, kPageMemoryMarkMb, 1.0);
  EXPECT_LT(conservative, strict);
  EXPECT_GT(limit * conservative, 0.9 * kPageMemoryMarkMb);
  EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(s), 0.0);
  EXPECT_EQ(webkit_memory_pressure_settings_get_poll_interval(s), kPagePressurePollSeconds);
  webkit_memory_pressure_settings_free(s);
}

}  // namespace
}  // namespace zelk::desktop
