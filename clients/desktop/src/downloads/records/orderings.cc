/*
 * Orders download records by their "updatedAt", newest first. A record without a usable time gets
 * key 0 and sinks to the end instead of failing the sort.
 */
#include "clients/desktop/src/downloads/records/orderings.h"

namespace zelk::desktop::downloads {

uint64_t UpdatedAtKey(const nlohmann::ordered_json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("updatedAt");
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    return v < 0 ? 0 : static_cast<uint64_t>(v);
  }
  return 0;
}

void SortDownloadsByUpdatedAt(std::vector<nlohmann::ordered_json>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
                     // The comparison is strict, as std::stable_sort requires, so records with
                     // equal keys keep their incoming order.
                     return UpdatedAtKey(a) > UpdatedAtKey(b);
                   });
}

}  // namespace zelk::desktop::downloads
