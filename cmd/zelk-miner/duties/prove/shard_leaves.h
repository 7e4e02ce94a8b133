// The leaf hashes of a stored shard at a leaf size, hashed as the file is read: the file is cut
// into pieces of whole leaves (2^k leaves of at most 256 KiB), and each piece is read into its
// reader's own buffer and hashed with the storage rules' leaf hashes, by the caller and up to
// `readers` - 1 of a few helper threads the process shares, side by side. The result equals
// storage::LeafHashes over the whole content, without holding it. The answer never waits for a
// helper: once no piece is left to take, the caller hashes again any piece a helper still holds
// (on a busy machine a helper may wait tens of milliseconds for a processor in the middle of a
// piece), and the slower copy is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "platform/os/file.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

// The bytes of one piece, before it is rounded down to whole leaves: small enough that a
// reader's buffer stays in its core's own cache from the read to the hashing, and that a piece
// a held-up helper still holds is soon hashed again.
inline constexpr uint64_t kShardLeafPiece = uint64_t{256} << 10;

// The most threads that read and hash one shard side by side: the caller and the helpers (a
// proof takes as many as the machine has processors, up to this). An answer's work is about
// 90 ms of processor time for a 64 MiB shard even with the leaves hashed in vector lanes, so
// on a machine of 15 processors eight readers left the answer near 14 ms where sixteen take 9.
inline constexpr unsigned kMaxShardReaders = 16;

// The leaves of a shard and the Merkle paths of some of them.
struct ShardTree {
  std::vector<storage::Hash> leaves;
  std::vector<std::vector<storage::Hash>> paths;  // in the order of the indices asked for
};

// The leaf hashes of the first `size` bytes of `file` at `leaf_size`, and the paths of the
// leaves at `indices`, each as storage::BuildMerklePaths gives it: each piece is an aligned
// subtree, folded by whoever hashed it (with the siblings of the challenged leaves in it), and
// the caller folds the pieces' top nodes. Errors as HashShardLeaves, and "leaf index %d out of
// range [0,%d)".
[[nodiscard]] core::Result<ShardTree> HashShardTree(const os::File& file, uint64_t size,
                                                    uint32_t leaf_size, unsigned readers,
                                                    std::span<const int64_t> indices);

// The hashes of the leaves of the first `size` bytes of `file` at `leaf_size` (> 0). Errors:
// the file's read errors; "shard file ends at %d bytes, before %d" when it holds fewer than
// `size` bytes. `readers` of 0 counts as 1.
[[nodiscard]] core::Result<std::vector<storage::Hash>> HashShardLeaves(const os::File& file,
                                                                       uint64_t size,
                                                                       uint32_t leaf_size,
                                                                       unsigned readers);

namespace internal {
// For tests and the benchmark: called by a helper after it takes a piece and before it reads it
// (nullptr: none).
void SetHelperPieceHook(void (*hook)());
}  // namespace internal

}  // namespace zelk::miner
