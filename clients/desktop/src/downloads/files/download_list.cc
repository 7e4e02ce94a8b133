/*
 * Finds the downloads that can be continued by reading the JSON records in the directory.
 * ListDownloads picks the record kind from the file name, looks for the matching part file, and
 * has SessionListItem or ManifestListItem check the record and build the page's item. Both reject
 * a record by returning nothing, so one bad file drops out without hiding the others. The items
 * are then reduced to one per intent id and sorted.
 */
#include "clients/desktop/src/downloads/files/download_list.h"

#include <dirent.h>

#include <map>
#include <memory>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/records/intent_id.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/names.h"
#include "clients/desktop/src/downloads/records/orderings.h"
#include "clients/desktop/src/downloads/records/progress.h"
#include "clients/desktop/src/downloads/records/session_records.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

std::optional<std::string> ValidId(const ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  std::string id = TextMember(record, "intentId");
  if (!ValidIntentId(id)) return std::nullopt;
  return id;
}

// Needs CompletedIsArray to have been true for the record: the iterator is used without a check
// for a missing member.
size_t CompletedEntries(const ordered_json& record) {
  auto it = record.find("completed");
  return it->size();
}

bool CompletedIsArray(const ordered_json& record) {
  auto it = record.find("completed");
  return it != record.end() && it->is_array();
}

ordered_json CommonItem(const ordered_json& record, const std::string& id, uint64_t file_size) {
  ordered_json item = ordered_json::object();
  item["intentId"] = id;
  // The id serves as the fallback file name when the stored one gives nothing usable.
  item["fileName"] = SanitizeFileName(TextMember(record, "fileName"), id);
  item["fileSize"] = file_size;
  item["fileRoot"] = TextMember(record, "fileRoot");
  return item;
}

std::string Visibility(const ordered_json& record) {
  // Only the exact text "private" counts; a missing or unknown value reads as public.
  return TextMember(record, "visibility") == "private" ? "private" : "public";
}

// A parsed number may be held as signed though it is not negative, so both forms are accepted.
bool IsUnsigned(const ordered_json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

}  // namespace

std::optional<ordered_json> SessionListItem(const ordered_json& record, bool part_exists) {
  auto id = ValidId(record);
  if (!id) return std::nullopt;
  auto file_size = U64FromJson(record, "fileSize");
  auto chunk_size = U64FromJson(record, "chunkSize");
  // Zero sizes are turned away before ChunkCount, which works from both of them.
  if (!file_size || !chunk_size || *file_size == 0 || *chunk_size == 0) return std::nullopt;
  const uint64_t chunks = ChunkCount(*file_size, *chunk_size);
  // Compares the raw number of entries, not the distinct ones: with 3 chunks, a list of [0, 0, 0]
  // already counts as complete and is not listed.
  if (!CompletedIsArray(record) || CompletedEntries(record) >= chunks) return std::nullopt;
  if (!part_exists) return std::nullopt;
  const ByteCounts counts =
      CountCompletedBytes(*file_size, *chunk_size, CompletedIndicesFromJson(record, chunks));
  // A second test, on bytes this time, after the indices have been read against the chunk count.
  if (counts.bytes_done >= *file_size) return std::nullopt;
  ordered_json item = CommonItem(record, *id, *file_size);
  item["etag"] = TextMember(record, "etag");
  item["kind"] = "range";
  item["transport"] = "range";
  item["gatewayUrl"] = TextMember(record, "gatewayUrl");
  item["visibility"] = Visibility(record);
  auto endpoints = record.find("endpointsSeen");
  item["endpoints"] = endpoints == record.end() ? std::vector<std::string>{}
                                                : StringListFromJson(*endpoints);
  item["startedAt"] = StartedAtFromJson(record).value_or(0);
  item["bytesDone"] = counts.bytes_done;
  item["percent"] = counts.percent;
  item["completedChunks"] = counts.completed_chunks;
  item["totalChunks"] = chunks;
  item["updatedAt"] = U64FromJson(record, "updatedAt").value_or(0);
  return item;
}

std::optional<ordered_json> ManifestListItem(const ordered_json& record, bool part_exists) {
  auto id = ValidId(record);
  if (!id) return std::nullopt;
  auto file_size = U64FromJson(record, "fileSize");
  auto segment_size = U64FromJson(record, "segmentSize");
  auto total = U64FromJson(record, "totalSegments");
  if (!file_size || !segment_size || !total || *file_size == 0 || *segment_size == 0 ||
      *total == 0) {
    return std::nullopt;
  }
  if (!CompletedIsArray(record) || CompletedEntries(record) >= *total) return std::nullopt;
  if (!part_exists) return std::nullopt;
  // Each entry counts as often as it is written, as the stored list says.
  uint64_t done = 0;
  for (const auto& e : *record.find("completed")) {
    auto i = U64FromValue(e);
    // Entries that are not numbers or lie past the last segment add no bytes, yet completedChunks
    // below still counts them: with 4 segments and completed [0, 9], the bytes are those of
    // segment 0 and completedChunks is 2.
    if (!i || *i >= *total) continue;
    done += SegmentLength(*file_size, *segment_size, *i);
  }
  // Since repeated entries add up, they can reach the file size too, and the manifest is then left
  // out. Past this point done is below a file size that is not zero, as the percentage needs.
  if (done >= *file_size) return std::nullopt;
  ordered_json item = CommonItem(record, *id, *file_size);
  item["kind"] = "shards";
  item["transport"] = "shards";
  item["gatewayUrl"] = "";
  item["visibility"] = Visibility(record);
  item["endpoints"] = ordered_json::array();
  item["startedAt"] = StartedAtFromJson(record).value_or(0);
  item["bytesDone"] = done;
  item["percent"] = PercentOf(done, *file_size);
  item["completedChunks"] = CompletedEntries(record);
  item["totalChunks"] = *total;
  item["updatedAt"] = U64FromJson(record, "updatedAt").value_or(0);
  return item;
}

std::vector<ordered_json> ListDownloads(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened leaves no names, so the result is an empty list. The names
  // are gathered first and the directory is closed before any record is opened.
  if (DIR* d = ::opendir(dir.c_str())) {
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  }
  std::map<std::string, ordered_json> items;
  for (const std::string& name : names) {
    std::optional<ordered_json> item;
    // This test must come first, because a manifest's name also ends with ".json" and would
    // otherwise be read as a session. A name with neither ending leaves the item empty and is
    // skipped.
    if (name.ends_with(".shards.json")) {
      auto record = ReadSessionFile(dir / name);
      if (!record) continue;
      const std::string id = TextMember(*record, "intentId");
      // The part path is built from the id inside the record, not from the record's file name, and
      // only once the id has passed the check.
      const bool part = ValidIntentId(id) && PathExists(ShardsPartPath(dir, id));
      item = ManifestListItem(*record, part);
    } else if (name.ends_with(".json")) {
      auto record = ReadSessionFile(dir / name);
      if (!record) continue;
      const std::string id = TextMember(*record, "intentId");
      const bool part = ValidIntentId(id) && PathExists(DownloadPartPath(dir, id));
      item = SessionListItem(*record, part);
    }
    if (!item) continue;
    const std::string id = (*item)["intentId"].get<std::string>();
    auto held = items.find(id);
    if (held == items.end()) {
      items.emplace(id, std::move(*item));
      continue;
    }
    const auto& held_at = held->second["updatedAt"];
    // A session and a manifest may share an id. The one with the higher key stays, and on equal
    // keys the one read later wins; as readdir promises no order, either may survive such a tie.
    if (!IsUnsigned(held_at) || UpdatedAtKey(*item) >= UpdatedAtKey(held->second)) {
      held->second = std::move(*item);
    }
  }
  std::vector<ordered_json> out;
  out.reserve(items.size());
  for (auto& [id, item] : items) out.push_back(std::move(item));
  // The map hands the items over in id order, so the order by time has to be made here.
  SortDownloadsByUpdatedAt(out);
  return out;
}

}  // namespace zelk::desktop::downloads
