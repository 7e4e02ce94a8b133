// The list of unfinished downloads on disk: valid session files and shard manifests whose part
// file is still there and whose data is not complete, one item per intent id, newest first.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::desktop::downloads {

// Reads only files; unreadable or invalid ones are skipped. Never fails.
std::vector<nlohmann::ordered_json> ListDownloads(const std::filesystem::path& dir);

// The list item of one session file or manifest (`shards` says which), or nothing when it is
// not listed; `part_exists` tells whether its part file is there.
std::optional<nlohmann::ordered_json> SessionListItem(const nlohmann::ordered_json& record,
                                                      bool part_exists);
std::optional<nlohmann::ordered_json> ManifestListItem(const nlohmann::ordered_json& record,
                                                       bool part_exists);

}  // namespace zelk::desktop::downloads
