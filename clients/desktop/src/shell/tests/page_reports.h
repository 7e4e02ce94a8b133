// What the window tests read back from the program they run: the page's reports (the JSON
// payloads the page hands to log_error, which the shell appends to renderer-errors.log) and
// screenshots of the window.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/desktop/src/shell/tests/app_process.h"

namespace zelk::desktop::testing {

// The `value` of every report whose `step` is `step`, in the order written.
std::vector<nlohmann::json> Reports(const TempHome& home, const std::string& step);
// Reports(home, step) once it holds `n` reports, or when `limit` has passed.
std::vector<nlohmann::json> WaitReports(const TempHome& home, const std::string& step, size_t n,
                                        std::chrono::milliseconds limit);

// The share of pixels that differ from an image of the same size in the top-left pixel's
// colour (the page's background); -1 when the file is no image.
double DifferingShare(const std::filesystem::path& png);
// Snapshots the window as the X server shows it into `png` until it differs from an
// all-background picture in more than half a percent of its pixels, or ten seconds have
// passed (the first paint may follow the load a little); returns the share that differs.
double SnapshotUntilNotBlank(AppProcess& app, const std::filesystem::path& png);

}  // namespace zelk::desktop::testing
