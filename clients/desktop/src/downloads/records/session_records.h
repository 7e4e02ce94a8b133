// The two records a download keeps on disk in the downloads directory, and their file names.
//
// Session file "<intentId>.json", one JSON object with exactly these members, in this order:
//   version 1, intentId, fileName, fileSize, fileRoot, etag, chunkSize, tempPath,
//   completed [ascending chunk indices], gatewayUrl, visibility "public", transport "range",
//   sourcesSeen ["gateway" | "retrieval"], endpointsSeen [endpoints], startedAt, updatedAt
// Shard manifest "<intentId>.shards.json":
//   version 1, intentId, fileName, fileSize, fileRoot, segmentSize, totalSegments,
//   completed [ascending segment indices], visibility, transport "shards", startedAt, updatedAt
// Numbers are unsigned integers except startedAt and updatedAt (signed 64-bit milliseconds
// since 1970). Data lives beside them in "<intentId>.part" and "<intentId>.shards.part".
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace zelk::desktop::downloads {

struct DownloadSession {
  std::string intent_id;
  std::string file_name;
  uint64_t file_size = 0;
  std::string file_root;
  std::string etag;
  uint64_t chunk_size = 0;
  std::string temp_path;
  std::set<uint64_t> completed;
  std::string gateway_url;
  std::string visibility = "public";
  std::vector<std::string> sources_seen;
  std::vector<std::string> endpoints_seen;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

struct ShardManifest {
  std::string intent_id;
  std::string file_name;
  uint64_t file_size = 0;
  std::string file_root;
  uint64_t segment_size = 0;
  uint64_t total_segments = 0;
  std::set<uint64_t> completed;
  std::string visibility = "public";
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

// An ascending set as a JSON array.
nlohmann::ordered_json IndicesJson(const std::set<uint64_t>& set);

nlohmann::ordered_json SessionToJson(const DownloadSession& s);
nlohmann::ordered_json ManifestToJson(const ShardManifest& m);

// The paths of an intent's files; the id must have passed ValidIntentId.
std::filesystem::path SessionJsonPath(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path DownloadPartPath(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path ShardsManifestPath(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path ShardsPartPath(const std::filesystem::path& dir, std::string_view id);

}  // namespace zelk::desktop::downloads
