#include "clients/desktop/src/shell/test_overrides.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zelk::desktop {

TestOverrides ReadTestOverrides(const EnvLookup& lookup) {
  TestOverrides out;
  const char* test = lookup("ZELK_DESKTOP_TEST");
  if (test == nullptr || std::string_view(test) != "1") return out;
  if (const char* floor = lookup("ZELK_DESKTOP_TEST_MIN_FREE_DISK"); floor != nullptr) {
    const std::string_view text(floor);
    uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      out.min_free_disk = bytes;
    }
  }
  return out;
}

std::optional<nlohmann::json> TestModePageConfig(const TestOverrides& overrides) {
  if (!overrides.min_free_disk) return std::nullopt;
  return nlohmann::json{{"minFreeDiskBytes", *overrides.min_free_disk}};
}

}  // namespace zelk::desktop
