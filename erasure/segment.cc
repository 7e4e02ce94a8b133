#include "erasure/segment.h"

#include <algorithm>
#include <string>

#include "erasure/errors.h"
#include "platform/core/status_macros.h"

namespace zelk::erasure {

core::Status EncodeSegmentInto(const Code& code, std::span<const uint8_t> segment,
                               std::vector<core::Bytes>& shards) {
  if (segment.empty()) return ErasureFail(ErasureReason::kNoShardData);
  const size_t k = static_cast<size_t>(code.DataShards());
  const size_t length = (segment.size() + k - 1) / k;
  shards.resize(k + static_cast<size_t>(code.ParityShards()));
  for (size_t i = 0; i < k; ++i) {
    const size_t begin = std::min(segment.size(), i * length);
    const size_t end = std::min(segment.size(), begin + length);
    shards[i].assign(segment.begin() + begin, segment.begin() + end);
    shards[i].resize(length, 0);  // the zero fill of the last data shards
  }
  return code.Encode(shards);
}

core::Result<std::vector<core::Bytes>> EncodeSegment(const Code& code,
                                                     std::span<const uint8_t> segment) {
  std::vector<core::Bytes> shards;
  RETURN_IF_ERROR(EncodeSegmentInto(code, segment, shards));
  return shards;
}

core::Result<core::Bytes> DecodeSegment(const Code& code, std::vector<core::Bytes> shards,
                                        size_t length) {
  const size_t k = static_cast<size_t>(code.DataShards());
  if (shards.size() != k + static_cast<size_t>(code.ParityShards())) {
    return ErasureFail(ErasureReason::kShardCount,
                       {std::to_string(k + code.ParityShards()), std::to_string(shards.size())});
  }
  const bool data_complete = std::none_of(shards.begin(), shards.begin() + k,
                                          [](const core::Bytes& s) { return s.empty(); });
  if (!data_complete) RETURN_IF_ERROR(code.Reconstruct(shards));
  core::Bytes segment;
  segment.reserve(length);
  for (size_t i = 0; i < k && segment.size() < length; ++i) {
    const size_t n = std::min(shards[i].size(), length - segment.size());
    segment.insert(segment.end(), shards[i].begin(), shards[i].begin() + n);
  }
  if (segment.size() < length) return ErasureFail(ErasureReason::kShardSize);
  return segment;
}

}  // namespace zelk::erasure
