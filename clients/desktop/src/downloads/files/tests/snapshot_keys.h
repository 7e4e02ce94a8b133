// The keys of the download progress records, in their order, for the download tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelk::desktop::downloads::testing {

inline const std::vector<std::string> kDownloadSnapshotKeys = {
    "intentId",  "fileName",        "fileSize",    "chunkSize",      "totalBytes", "bytesDone",
    "percent",   "completedChunks", "totalChunks", "bytesPerSecond", "etaSeconds", "source",
    "sources",   "endpoints",       "startedAt",   "status",         "path",       "error"};

inline const std::vector<std::string> kShardSnapshotKeys = {
    "intentId",    "fileName",       "fileSize",   "totalBytes",        "bytesDone",
    "percent",     "completedChunks", "totalChunks", "completedSegments", "totalSegments",
    "segmentSize", "bytesPerSecond", "etaSeconds", "source",            "sources",
    "endpoints",   "startedAt",      "visibility", "status",            "path",
    "error"};

// An object's keys in the order it holds them.
inline std::vector<std::string> KeysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace zelk::desktop::downloads::testing
