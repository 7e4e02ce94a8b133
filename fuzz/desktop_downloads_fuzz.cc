// What the desktop's download side reads from outside: session files and shard manifests left
// in the downloads directory (through the same JSON reader and list rules as the list), the
// page's start options, file names, endpoint URLs and a gateway's expiry times. None may crash;
// a sanitised name never reaches another directory; a listed item's figures stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/desktop/src/downloads/files/download_list.h"
#include "clients/desktop/src/downloads/ranged/retrieval.h"
#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/names.h"
#include "clients/desktop/src/downloads/records/shard_layout.h"
#include "platform/core/json_reader.h"

namespace {

void CheckItem(const std::optional<nlohmann::ordered_json>& item) {
  if (!item) return;
  if ((*item)["percent"].get<uint64_t>() > 99) std::abort();
  if ((*item)["bytesDone"].get<uint64_t>() >= (*item)["fileSize"].get<uint64_t>()) std::abort();
  const std::string name = (*item)["fileName"];
  if (name.find('/') != std::string::npos || name == "." || name == "..") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop::downloads;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = SanitizeFileName(text, "fallback.bin");
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == "..") {
    std::abort();
  }
  (void)NormalizeGatewayUrl(text);
  if (auto url = ParseNodeUrl(text)) (void)AuthorityKey(*url);
  (void)PercentEncodeSegment(text);
  (void)ParseRfc3339Ms(text);
  (void)NormalizeRoot(text);
  auto parsed = zelk::core::ReadJson(text);
  if (!parsed) return 0;
  const nlohmann::ordered_json& record = *parsed;
  for (bool part : {false, true}) {
    CheckItem(SessionListItem(record, part));
    CheckItem(ManifestListItem(record, part));
  }
  for (const char* key : {"fileSize", "chunkSize", "segmentSize", "totalSegments", "updatedAt"}) {
    (void)U64FromJson(record, key);
    (void)U64FromJsonLenient(record, key);
  }
  for (uint64_t cap : {uint64_t{0}, uint64_t{10}, UINT64_MAX}) {
    for (uint64_t i : CompletedIndicesFromJson(record, cap)) {
      if (i >= cap) std::abort();
    }
  }
  (void)StartedAtFromJson(record);
  if (record.is_object()) {
    for (const auto& [key, value] : record.items()) {
      (void)SourcesFromJson(value);
      (void)StringListFromJson(value);
      (void)SegmentRootsFromJson(value);
    }
    auto root = record.find("fileRoot");
    auto roots = record.find("segmentRoots");
    if (root != record.end() && roots != record.end() && roots->is_array() && roots->size() < 4096) {
      (void)VerifyManifestFileRoot(*root, *roots);
    }
    if (auto f = U64FromJson(record, "fileSize")) {
      if (auto s = U64FromJson(record, "segmentSize")) {
        if (auto t = U64FromJson(record, "totalSegments")) (void)ValidateShardLayout(*f, *s, *t);
      }
    }
  }
  return 0;
}
