// The two orderings of the download side: the list newest first, and retrieval nodes by score.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace zelk::desktop::downloads {

// The key of a record: its "updatedAt" when the record is an object and the member a JSON
// integer of 0 or more (no fraction or exponent form); 0 otherwise.
uint64_t UpdatedAtKey(const nlohmann::ordered_json& record);
// Stable, greatest key first.
void SortDownloadsByUpdatedAt(std::vector<nlohmann::ordered_json>& records);

// A double's place in IEEE 754 total order, as a signed integer.
inline int64_t TotalOrderKey(double score) {
  auto x = std::bit_cast<int64_t>(score);
  if (x < 0) x ^= INT64_MAX;
  return x;
}

// Stable, lowest score first in total order; `score` reads a candidate's score.
template <typename T, typename ScoreFn>
void RankNodesByScore(std::vector<T>& nodes, ScoreFn score) {
  std::stable_sort(nodes.begin(), nodes.end(), [&](const T& a, const T& b) {
    return TotalOrderKey(score(a)) < TotalOrderKey(score(b));
  });
}

}  // namespace zelk::desktop::downloads
