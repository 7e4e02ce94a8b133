// This test process's own folder under the system's temporary folder, made on first use and
// removed with its contents when the process ends (ctest runs each case as its own process, so
// a folder left behind per process would pile up).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zelk::os::testing {

inline const std::filesystem::path& ProcessTempDir() {
  static const struct Dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zelk-os-" + std::to_string(::getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

}  // namespace zelk::os::testing
