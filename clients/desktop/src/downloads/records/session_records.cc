/*
 * Turns the in-memory session and manifest into their JSON records and forms the paths of an
 * intent's files. Members of an ordered_json keep the order in which they are first assigned, so
 * the order of the statements is the order in the record. Nothing is written to disk or validated
 * here; values go out as the structs hold them.
 */
#include "clients/desktop/src/downloads/records/session_records.h"

namespace zelk::desktop::downloads {
namespace {

nlohmann::ordered_json Texts(const std::vector<std::string>& list) {
  // Starting from array() makes an empty list "[]"; a default value would stay null.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

std::filesystem::path Join(const std::filesystem::path& dir, std::string_view id,
                           std::string_view suffix) {
  // The suffix is appended as text because an id may contain dots: "a.b" gives "a.b.json", where
  // replacing the extension would lose ".b". The id must be checked beforehand, since "/" on paths
  // drops `dir` when the right side is absolute.
  return dir / (std::string(id) + std::string(suffix));
}

}  // namespace

nlohmann::ordered_json IndicesJson(const std::set<uint64_t>& set) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  // std::set iterates in ascending order without duplicates, which gives the sorted array.
  for (uint64_t i : set) a.push_back(i);
  return a;
}

nlohmann::ordered_json SessionToJson(const DownloadSession& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = 1;
  j["intentId"] = s.intent_id;
  j["fileName"] = s.file_name;
  j["fileSize"] = s.file_size;
  j["fileRoot"] = s.file_root;
  j["etag"] = s.etag;
  j["chunkSize"] = s.chunk_size;
  j["tempPath"] = s.temp_path;
  j["completed"] = IndicesJson(s.completed);
  j["gatewayUrl"] = s.gateway_url;
  j["visibility"] = s.visibility;
  // A constant, not a field: it tells this record from a manifest, which has "shards" here.
  j["transport"] = "range";
  j["sourcesSeen"] = Texts(s.sources_seen);
  j["endpointsSeen"] = Texts(s.endpoints_seen);
  j["startedAt"] = s.started_at;
  j["updatedAt"] = s.updated_at;
  return j;
}

nlohmann::ordered_json ManifestToJson(const ShardManifest& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = 1;
  j["intentId"] = m.intent_id;
  j["fileName"] = m.file_name;
  j["fileSize"] = m.file_size;
  j["fileRoot"] = m.file_root;
  j["segmentSize"] = m.segment_size;
  // Written as held, not worked out from the two sizes, so whoever fills the manifest must keep
  // the three in step.
  j["totalSegments"] = m.total_segments;
  j["completed"] = IndicesJson(m.completed);
  j["visibility"] = m.visibility;
  j["transport"] = "shards";
  j["startedAt"] = m.started_at;
  j["updatedAt"] = m.updated_at;
  return j;
}

std::filesystem::path SessionJsonPath(const std::filesystem::path& dir, std::string_view id) {
  return Join(dir, id, ".json");
}
std::filesystem::path DownloadPartPath(const std::filesystem::path& dir, std::string_view id) {
  return Join(dir, id, ".part");
}
std::filesystem::path ShardsManifestPath(const std::filesystem::path& dir, std::string_view id) {
  return Join(dir, id, ".shards.json");
}
std::filesystem::path ShardsPartPath(const std::filesystem::path& dir, std::string_view id) {
  return Join(dir, id, ".shards.part");
}

}  // namespace zelk::desktop::downloads
