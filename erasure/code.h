// The system's Reed-Solomon code for k data and m parity shards of one length (see matrix.h for
// the generator), computed by ISA-L's table kernels. Shards travel as a list of k + m byte
// strings in shard order: data shards 0 .. k-1, then parity shards. Where shards may be missing,
// an empty string stands for a missing one (a real shard is never empty).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "erasure/matrix.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::erasure {

class Code {
 public:
  static core::Result<Code> New(int data_shards, int parity_shards);

  int DataShards() const { return k_; }
  int ParityShards() const { return m_; }
  const Matrix& Generator() const { return generator_; }

  // Computes the m parity shards from the k data shards, which must all be present and of one
  // length; the parity entries are replaced (their memory is reused when it has the length).
  core::Status Encode(std::span<core::Bytes> shards) const;

  // The parity bytes of `length` bytes at the k `data` pointers into the m `parity` pointers,
  // with the multiplication tables prepared once by New.
  void EncodeParity(std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                    size_t length) const;

  // Rebuilds every missing shard, data and parity alike, from the first k present ones. Fewer
  // than k present: "too few shards given"; present shards of different lengths: "shard sizes
  // do not match". Present shards are not checked against each other (see Verify).
  core::Status Reconstruct(std::span<core::Bytes> shards) const;
  // The same with the missing shards named by `missing_mask` (one flag per shard; an empty
  // entry is missing as well): a missing entry that already has the shards' length keeps its
  // memory and is overwritten in place, so a caller that rebuilds segment after segment keeps
  // one set of buffers. A mask of another size: "expected %d shards, got %d".
  core::Status ReconstructInto(std::span<core::Bytes> shards,
                               std::span<const bool> missing_mask) const;

  // Whether the parity shards are the ones the data shards give. Every shard must be present.
  core::Result<bool> Verify(std::span<const core::Bytes> shards) const;

 private:
  Code(int k, int m, Matrix generator);

  // Fills the `missing` entries from the `present` ones (at least k), all of `length` bytes.
  core::Status Rebuild(std::span<core::Bytes> shards, std::vector<int> present,
                       const std::vector<int>& missing, size_t length) const;
  // The shards' common length; every shard of `shards` must be present when `all` is set.
  core::Result<size_t> ShardLength(std::span<const core::Bytes> shards, bool all) const;

  int k_;
  int m_;
  Matrix generator_;
  Matrix parity_;  // the generator's last m rows
  std::vector<uint8_t> parity_tables_;  // ISA-L's expansion of parity_
};

// outputs[t][b] = XOR over j of rows[t][j] * inputs[j][b] for b < length, through ISA-L.
void ApplyRows(const Matrix& rows, std::span<const uint8_t* const> inputs,
               std::span<uint8_t* const> outputs, size_t length);

}  // namespace zelk::erasure
