#include "clients/desktop/src/shell/page_memory.h"

namespace zelk::desktop {

WebKitMemoryPressureSettings* NewPageMemoryPressureSettings() {
  constexpr double kStrict = 0.9, kConservative = 0.85;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(
      pressure, static_cast<guint>(kPageMemoryMarkMb / kStrict + 0.5));
  // The strict threshold first: each setter refuses, with a warning only, a value on the wrong
  // side of the other's current one (the defaults are 0.33 and 0.5).
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrict);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservative);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPagePressurePollSeconds);
  return pressure;
}

}  // namespace zelk::desktop
