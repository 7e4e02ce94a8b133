// Values a test run of the program puts in place of its own. They are read only in test mode
// (ZELK_DESKTOP_TEST=1); any other start reads none of them, whatever its environment holds.
//
//   ZELK_DESKTOP_TEST_MIN_FREE_DISK   the free disk, in bytes, a mining start needs (on every
//                                     network), for machines whose disk is smaller than the
//                                     networks' floors: the native start, the miner's own
//                                     -min-free-disk and the page's start check all use it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelk::desktop {

struct TestOverrides {
  std::optional<uint64_t> min_free_disk;
};

// An environment variable's value, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The overrides of the environment `lookup` reads (this process's by default); none unless
// ZELK_DESKTOP_TEST is exactly "1". A value that is not a decimal number of bytes is ignored.
TestOverrides ReadTestOverrides(const EnvLookup& lookup = std::getenv);

// What the page is told of `overrides` before its own scripts run (the members of
// window.__ZELK_TEST_MODE__), or nothing when there is nothing to tell.
std::optional<nlohmann::json> TestModePageConfig(const TestOverrides& overrides);

}  // namespace zelk::desktop
