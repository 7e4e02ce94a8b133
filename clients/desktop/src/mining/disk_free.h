// `disk_free_space`: free and total bytes of the volume that holds a folder.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk::desktop::mining {

// {"freeBytes": n, "totalBytes": n} for `dir_path` (untrimmed) when it is not blank, else for
// the temporary folder; a folder that does not exist yet is measured by its nearest existing
// parent; a volume that cannot be read gives 0 and 0.
nlohmann::json DiskFreeSpace(const std::optional<std::string>& dir_path);

}  // namespace zelk::desktop::mining
