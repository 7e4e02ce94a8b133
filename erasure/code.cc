#include "erasure/code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <string>
#include <vector>

#include "erasure/errors.h"
#include "platform/core/check.h"
#include "platform/core/status_macros.h"

namespace zelk::erasure {

namespace {

// ISA-L's kernel over `length` bytes with tables ec_init_tables made for `in.size()` inputs and
// `out.size()` outputs. ISA-L takes lengths as int; a shard is at most a segment of a few dozen
// MiB, but larger lengths are handled in int-sized pieces.
void ApplyTables(const uint8_t* tables, std::span<const uint8_t* const> in,
                 std::span<uint8_t* const> out, size_t length) {
  constexpr size_t kPiece = size_t{1} << 30;
  std::vector<uint8_t*> from(in.size());
  std::vector<uint8_t*> to(out.size());
  for (size_t offset = 0; offset < length; offset += kPiece) {
    const size_t n = std::min(kPiece, length - offset);
    for (size_t j = 0; j < in.size(); ++j) from[j] = const_cast<uint8_t*>(in[j]) + offset;
    for (size_t t = 0; t < out.size(); ++t) to[t] = out[t] + offset;
    ec_encode_data(static_cast<int>(n), static_cast<int>(in.size()), static_cast<int>(out.size()),
                   const_cast<uint8_t*>(tables), from.data(), to.data());
  }
}

}  // namespace

void ApplyRows(const Matrix& rows, std::span<const uint8_t* const> inputs,
               std::span<uint8_t* const> outputs, size_t length) {
  ZELK_CHECK(static_cast<size_t>(rows.cols) == inputs.size());
  ZELK_CHECK(static_cast<size_t>(rows.rows) == outputs.size());
  if (rows.rows == 0 || length == 0) return;
  // ISA-L expands each matrix byte into a 32-byte multiplication table.
  std::vector<uint8_t> tables(static_cast<size_t>(32) * rows.rows * rows.cols);
  ec_init_tables(rows.cols, rows.rows, const_cast<uint8_t*>(rows.cells.data()), tables.data());
  ApplyTables(tables.data(), inputs, outputs, length);
}

Code::Code(int k, int m, Matrix generator)
    : k_(k),
      m_(m),
      generator_(std::move(generator)),
      parity_{m, k, {generator_.cells.begin() + k * k, generator_.cells.end()}},
      parity_tables_(static_cast<size_t>(32) * k * m) {
  if (m > 0) ec_init_tables(k, m, parity_.cells.data(), parity_tables_.data());
}

void Code::EncodeParity(std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                        size_t length) const {
  ZELK_CHECK(data.size() == static_cast<size_t>(k_));
  ZELK_CHECK(parity.size() == static_cast<size_t>(m_));
  if (m_ == 0 || length == 0) return;
  ApplyTables(parity_tables_.data(), data, parity, length);
}

core::Result<Code> Code::New(int data_shards, int parity_shards) {
  ASSIGN_OR_RETURN(Matrix generator, EncodingMatrix(data_shards, parity_shards));
  return Code(data_shards, parity_shards, std::move(generator));
}

core::Result<size_t> Code::ShardLength(std::span<const core::Bytes> shards, bool all) const {
  if (shards.size() != static_cast<size_t>(k_ + m_)) {
    return ErasureFail(ErasureReason::kShardCount,
                       {std::to_string(k_ + m_), std::to_string(shards.size())});
  }
  size_t length = 0;
  for (const core::Bytes& shard : shards) {
    if (shard.empty()) {
      if (all) return ErasureFail(ErasureReason::kTooFewShards);
      continue;
    }
    if (length != 0 && shard.size() != length) return ErasureFail(ErasureReason::kShardSize);
    length = shard.size();
  }
  if (length == 0) return ErasureFail(ErasureReason::kNoShardData);
  return length;
}

core::Status Code::Encode(std::span<core::Bytes> shards) const {
  if (shards.size() != static_cast<size_t>(k_ + m_)) {
    return ErasureFail(ErasureReason::kShardCount,
                       {std::to_string(k_ + m_), std::to_string(shards.size())});
  }
  // The data shards' common length, as ShardLength finds it with the parity entries ignored.
  size_t length = 0;
  for (int i = 0; i < k_; ++i) {
    if (shards[i].empty()) continue;
    if (length != 0 && shards[i].size() != length) return ErasureFail(ErasureReason::kShardSize);
    length = shards[i].size();
  }
  if (length == 0) return ErasureFail(ErasureReason::kNoShardData);
  std::vector<const uint8_t*> in;
  for (int i = 0; i < k_; ++i) {
    if (shards[i].empty()) return ErasureFail(ErasureReason::kTooFewShards);
    in.push_back(shards[i].data());
  }
  std::vector<uint8_t*> out;
  for (int t = k_; t < k_ + m_; ++t) {
    // The kernel writes every byte: a parity entry of the right length is not cleared first.
    if (shards[t].size() != length) {
      shards[t].clear();
      shards[t].resize(length);
    }
    out.push_back(shards[t].data());
  }
  EncodeParity(in, out, length);
  return {};
}

core::Status Code::Reconstruct(std::span<core::Bytes> shards) const {
  ASSIGN_OR_RETURN(size_t length, ShardLength(shards, /*all=*/false));
  std::vector<int> present;
  std::vector<int> missing;
  for (int i = 0; i < k_ + m_; ++i) (shards[i].empty() ? missing : present).push_back(i);
  return Rebuild(shards, std::move(present), missing, length);
}

core::Status Code::ReconstructInto(std::span<core::Bytes> shards,
                                   std::span<const bool> missing_mask) const {
  for (size_t given : {shards.size(), missing_mask.size()}) {
    if (given != static_cast<size_t>(k_ + m_)) {
      return ErasureFail(ErasureReason::kShardCount,
                         {std::to_string(k_ + m_), std::to_string(given)});
    }
  }
  std::vector<int> present;
  std::vector<int> missing;
  size_t length = 0;
  for (int i = 0; i < k_ + m_; ++i) {
    const bool gone = missing_mask[i] || shards[i].empty();
    (gone ? missing : present).push_back(i);
    if (gone) continue;
    if (length != 0 && shards[i].size() != length) return ErasureFail(ErasureReason::kShardSize);
    length = shards[i].size();
  }
  if (length == 0) return ErasureFail(ErasureReason::kNoShardData);
  return Rebuild(shards, std::move(present), missing, length);
}

core::Status Code::Rebuild(std::span<core::Bytes> shards, std::vector<int> present,
                           const std::vector<int>& missing, size_t length) const {
  if (missing.empty()) return {};
  if (present.size() < static_cast<size_t>(k_)) return ErasureFail(ErasureReason::kTooFewShards);
  present.resize(k_);

  // The rows of the chosen shards map the data to them; their inverse maps them back to the
  // data, and a missing shard's generator row times that inverse maps them to it.
  Matrix chosen{k_, k_, {}};
  for (int i : present) {
    std::span<const uint8_t> row = generator_.Row(i);
    chosen.cells.insert(chosen.cells.end(), row.begin(), row.end());
  }
  std::optional<Matrix> inverse = Invert(chosen);
  if (!inverse) return ErasureFail(ErasureReason::kSingularSelection);
  Matrix wanted{static_cast<int>(missing.size()), k_, {}};
  for (int t : missing) {
    std::span<const uint8_t> row = generator_.Row(t);
    wanted.cells.insert(wanted.cells.end(), row.begin(), row.end());
  }
  const Matrix decode = Multiply(wanted, *inverse);

  std::vector<uint8_t> tables(static_cast<size_t>(32) * decode.rows * decode.cols);
  ec_init_tables(decode.cols, decode.rows, const_cast<uint8_t*>(decode.cells.data()),
                 tables.data());
  std::vector<bool> grows(missing.size());
  bool any_grows = false;
  for (size_t t = 0; t < missing.size(); ++t) {
    core::Bytes& shard = shards[missing[t]];
    grows[t] = shard.size() != length;
    any_grows = any_grows || grows[t];
    if (grows[t]) {
      shard.clear();
      shard.reserve(length);
    }
  }
  std::vector<const uint8_t*> sources(present.size());
  for (size_t j = 0; j < present.size(); ++j) sources[j] = shards[present[j]].data();
  if (!any_grows) {
    // Every rebuilt entry already has its memory: one pass of the kernel over whole shards.
    std::vector<uint8_t*> targets(missing.size());
    for (size_t t = 0; t < missing.size(); ++t) targets[t] = shards[missing[t]].data();
    ApplyTables(tables.data(), sources, targets, length);
    return {};
  }
  // The other entries grow right before the kernel writes them: a vector cannot grow without
  // zeroing, so the zeroing must land where the kernel's writes find it. Shards that fit in the
  // cache grow whole and take one pass of the kernel (zeroed and overwritten in the cache; pieces
  // of them only add calls). Longer ones grow by pieces of a few cache lines, zeroed in the
  // first-level cache and overwritten there at once, so memory sees each rebuilt byte written
  // once. Larger pieces of long shards (from 2 KiB the C library zeroes with string stores that
  // bypass the first-level cache here), or zeroing whole long shards first, cost as much memory
  // traffic as the rebuild itself.
  constexpr size_t kCachedShard = size_t{512} << 10;
  const size_t piece = length <= kCachedShard ? length : size_t{512};
  std::vector<uint8_t*> in(present.size());
  std::vector<uint8_t*> out(missing.size());
  for (size_t offset = 0; offset < length; offset += piece) {
    const size_t n = std::min(piece, length - offset);
    for (size_t j = 0; j < present.size(); ++j) in[j] = const_cast<uint8_t*>(sources[j]) + offset;
    for (size_t t = 0; t < missing.size(); ++t) {
      core::Bytes& shard = shards[missing[t]];
      if (grows[t]) shard.resize(offset + n);
      out[t] = shard.data() + offset;
    }
    ec_encode_data(static_cast<int>(n), static_cast<int>(in.size()), static_cast<int>(out.size()),
                   tables.data(), in.data(), out.data());
  }
  return {};
}

core::Result<bool> Code::Verify(std::span<const core::Bytes> shards) const {
  ASSIGN_OR_RETURN(size_t length, ShardLength(shards, /*all=*/true));
  std::vector<const uint8_t*> in;
  for (int i = 0; i < k_; ++i) in.push_back(shards[i].data());
  std::vector<core::Bytes> parity(m_, core::Bytes(length));
  std::vector<uint8_t*> out;
  for (core::Bytes& p : parity) out.push_back(p.data());
  ApplyRows(parity_, in, out, length);
  for (int j = 0; j < m_; ++j) {
    if (parity[j] != shards[k_ + j]) return false;
  }
  return true;
}

}  // namespace zelk::erasure
