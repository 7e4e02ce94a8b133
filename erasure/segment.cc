#include "erasure/segment.h"

#include <algorithm>
#include <string>
#include <vector>

#include "erasure/errors.h"
#include "platform/core/status_macros.h"

namespace zelk::erasure {
namespace {

// Bytes of each shard split and encoded at a time: the k + m pieces stay within a core's
// second-level cache.
constexpr size_t kEncodePiece = size_t{32} << 10;

}  // namespace

core::Status EncodeSegmentInto(const Code& code, std::span<const uint8_t> segment,
                               std::vector<core::Bytes>& shards) {
  if (segment.empty()) return ErasureFail(ErasureReason::kNoShardData);
  const size_t k = static_cast<size_t>(code.DataShards());
  const size_t m = static_cast<size_t>(code.ParityShards());
  const size_t length = (segment.size() + k - 1) / k;
  shards.resize(k + m);
  // Entries of the right length keep their memory and are overwritten below, every byte.
  for (core::Bytes& shard : shards) {
    if (shard.size() != length) {
      shard.clear();
      shard.resize(length);
    }
  }
  // The split and the parity run piece by piece, so each piece's data bytes are still in the
  // cache when the kernel reads them back: one pass over memory instead of two.
  std::vector<const uint8_t*> in(k);
  std::vector<uint8_t*> out(m);
  for (size_t offset = 0; offset < length; offset += kEncodePiece) {
    const size_t n = std::min(kEncodePiece, length - offset);
    for (size_t i = 0; i < k; ++i) {
      uint8_t* to = shards[i].data() + offset;
      const size_t begin = std::min(segment.size(), i * length + offset);
      const size_t copied = std::min(segment.size(), begin + n) - begin;
      std::copy_n(segment.begin() + begin, copied, to);
      std::fill(to + copied, to + n, uint8_t{0});  // the zero fill of the last data shards
      in[i] = to;
    }
    for (size_t t = 0; t < m; ++t) out[t] = shards[k + t].data() + offset;
    code.EncodeParity(in, out, n);
  }
  return {};
}

core::Status EncodeSegmentShards(const Code& code, std::span<const uint8_t> segment,
                                 SegmentShards& out) {
  if (segment.empty()) return ErasureFail(ErasureReason::kNoShardData);
  const size_t k = static_cast<size_t>(code.DataShards());
  const size_t m = static_cast<size_t>(code.ParityShards());
  const size_t length = (segment.size() + k - 1) / k;
  // Data shards [whole, k) reach past the segment's end; each gets an owned, zero-filled copy.
  const size_t whole = segment.size() / length;
  const size_t owned = (k - whole) + m;
  out.owned_.resize(owned);
  for (core::Bytes& shard : out.owned_) {
    if (shard.size() != length) {
      shard.clear();
      shard.resize(length);
    }
  }
  out.views_.resize(k + m);
  std::vector<const uint8_t*> in(k);
  for (size_t i = 0; i < k; ++i) {
    if (i < whole) {
      in[i] = segment.data() + i * length;
    } else {
      core::Bytes& copy = out.owned_[i - whole];
      const size_t begin = std::min(segment.size(), i * length);
      const size_t copied = segment.size() - begin;
      std::copy_n(segment.begin() + begin, copied, copy.begin());
      std::fill(copy.begin() + copied, copy.end(), uint8_t{0});
      in[i] = copy.data();
    }
    out.views_[i] = {in[i], length};
  }
  std::vector<uint8_t*> parity(m);
  for (size_t t = 0; t < m; ++t) {
    core::Bytes& shard = out.owned_[k - whole + t];
    parity[t] = shard.data();
    out.views_[k + t] = {shard.data(), length};
  }
  code.EncodeParity(in, parity, length);
  return {};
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
