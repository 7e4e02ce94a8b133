#include "erasure/code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <string>
#include <vector>

#include "erasure/errors.h"
#include "platform/core/check.h"
#include "platform/core/status_macros.h"

namespace zelk::erasure {

void ApplyRows(const Matrix& rows, std::span<const uint8_t* const> inputs,
               std::span<uint8_t* const> outputs, size_t length) {
  ZELK_CHECK(static_cast<size_t>(rows.cols) == inputs.size());
  ZELK_CHECK(static_cast<size_t>(rows.rows) == outputs.size());
  if (rows.rows == 0 || length == 0) return;
  // ISA-L expands each matrix byte into a 32-byte multiplication table.
  std::vector<uint8_t> tables(static_cast<size_t>(32) * rows.rows * rows.cols);
  ec_init_tables(rows.cols, rows.rows, const_cast<uint8_t*>(rows.cells.data()), tables.data());
  // ISA-L takes the shard lengths as int; a shard is at most a segment of a few dozen MiB, but
  // larger lengths are handled in int-sized pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  std::vector<uint8_t*> in(inputs.size());
  std::vector<uint8_t*> out(outputs.size());
  for (size_t offset = 0; offset < length; offset += kPiece) {
    const size_t n = std::min(kPiece, length - offset);
    for (size_t j = 0; j < inputs.size(); ++j) in[j] = const_cast<uint8_t*>(inputs[j]) + offset;
    for (size_t t = 0; t < outputs.size(); ++t) out[t] = outputs[t] + offset;
    ec_encode_data(static_cast<int>(n), rows.cols, rows.rows, tables.data(), in.data(), out.data());
  }
}

Code::Code(int k, int m, Matrix generator)
    : k_(k),
      m_(m),
      generator_(std::move(generator)),
      parity_{m, k, {generator_.cells.begin() + k * k, generator_.cells.end()}} {}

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
  for (int t = k_; t < k_ + m_; ++t) shards[t].clear();
  ASSIGN_OR_RETURN(size_t length, ShardLength(shards, /*all=*/false));
  std::vector<const uint8_t*> in;
  for (int i = 0; i < k_; ++i) {
    if (shards[i].empty()) return ErasureFail(ErasureReason::kTooFewShards);
    in.push_back(shards[i].data());
  }
  std::vector<uint8_t*> out;
  for (int t = k_; t < k_ + m_; ++t) {
    shards[t].assign(length, 0);
    out.push_back(shards[t].data());
  }
  ApplyRows(parity_, in, out, length);
  return {};
}

core::Status Code::Reconstruct(std::span<core::Bytes> shards) const {
  ASSIGN_OR_RETURN(size_t length, ShardLength(shards, /*all=*/false));
  std::vector<int> present;
  std::vector<int> missing;
  for (int i = 0; i < k_ + m_; ++i) (shards[i].empty() ? missing : present).push_back(i);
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

  std::vector<const uint8_t*> in;
  for (int i : present) in.push_back(shards[i].data());
  std::vector<uint8_t*> out;
  for (int t : missing) {
    shards[t].assign(length, 0);
    out.push_back(shards[t].data());
  }
  ApplyRows(decode, in, out, length);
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
