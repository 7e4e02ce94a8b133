#include "cmd/zelk-miner/duties/prove/shard_leaves.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>

#include "platform/core/mutex.h"
#include "platform/core/process_workers.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {
namespace {

std::atomic<void (*)()> helper_piece_hook{nullptr};

// Leaves hashed between two looks at whether the piece is still wanted (64 KiB at 4096).
constexpr size_t kStepLeaves = 16;

// The levels of a piece's subtree: pieces of 2^levels leaves of at most kShardLeafPiece bytes
// (one leaf when a leaf is larger), so that each is an aligned subtree of the whole tree.
int PieceLevels(uint32_t leaf_size) {
  int levels = 0;
  while ((uint64_t{2} << levels) * leaf_size <= kShardLeafPiece) ++levels;
  return levels;
}

// One scan of a file, shared by the caller and the helpers it is offered to. Pieces are taken
// in order; each piece's hashes are published once, by whoever finishes it first. The caller,
// once no piece is left to take, hashes again every piece not yet published (those a helper
// still holds), so that a helper held up inside a piece (waiting for a processor on a busy
// machine, or not yet woken) never holds up the answer: the helper finds its piece published
// and drops its copy. A helper may go on after the caller has answered, so the scan reads
// through a handle of its own and lives as long as its last holder.
class PieceScan {
 public:
  PieceScan(os::File own, const os::File* borrowed, uint64_t size, uint32_t leaf_size,
            std::span<const int64_t> indices)
      : own_(std::move(own)),
        file_(borrowed != nullptr ? *borrowed : own_),
        size_(size),
        leaf_size_(leaf_size),
        levels_(PieceLevels(leaf_size)),
        leaves_per_piece_(uint64_t{1} << levels_),
        piece_bytes_(leaves_per_piece_ * leaf_size),
        pieces_((size + piece_bytes_ - 1) / piece_bytes_),
        indices_(indices.begin(), indices.end()),
        done_(std::make_unique<std::atomic<Piece*>[]>(pieces_)) {}
  ~PieceScan() {
    for (uint64_t p = 0; p < pieces_; ++p) delete done_[p].load();
  }
  PieceScan(const PieceScan&) = delete;
  PieceScan& operator=(const PieceScan&) = delete;

  // A helper's part: pieces taken in order until none is left.
  void TakeFresh() {
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece_bytes_));
    TakeFresh(buf.get(), helper_piece_hook.load());
  }

  // The caller's part: pieces taken in order, then every piece below the earliest failure
  // that nobody has published yet; then the leaves and paths, or the earliest piece's failure.
  core::Result<ShardTree> Finish() {
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece_bytes_));
    TakeFresh(buf.get(), nullptr);
    for (uint64_t p = 0; p < Limit(); ++p) {
      if (!Settled(p)) HashPiece(p, buf.get());
    }
    {
      core::MutexLock lock(mu_);
      if (error_) return core::Fail(*error_);
    }
    // Every piece is published here (a failure below the limit would have been seen above):
    // the leaves, the paths' siblings within each piece, then over the pieces' nodes.
    ShardTree tree;
    tree.leaves.resize(static_cast<size_t>((size_ - 1) / leaf_size_ + 1));
    tree.paths.resize(indices_.size());
    std::vector<storage::Hash> tops(static_cast<size_t>(pieces_));
    for (uint64_t p = 0; p < pieces_; ++p) {
      const Piece* piece = done_[p].load(std::memory_order_acquire);
      std::copy(piece->leaves.begin(), piece->leaves.end(),
                tree.leaves.begin() + static_cast<std::ptrdiff_t>(p * leaves_per_piece_));
      tops[p] = piece->top;
      for (size_t j = 0; j < indices_.size(); ++j) {
        if (PieceOf(j) == p) tree.paths[j] = piece->paths[j];
      }
    }
    if (pieces_ > 1) {
      std::vector<size_t> all(indices_.size()), at(indices_.size());
      for (size_t j = 0; j < all.size(); ++j) {
        all[j] = j;
        at[j] = static_cast<size_t>(PieceOf(j));
      }
      storage::internal::ClimbMerklePaths(tops, all, at, tree.paths, -1);
    }
    return tree;
  }

 private:
  void TakeFresh(uint8_t* buf, void (*hook)()) {
    for (uint64_t p = next_.fetch_add(1); p < Limit(); p = next_.fetch_add(1)) {
      if (hook != nullptr) hook();
      HashPiece(p, buf);
    }
  }

  uint64_t PieceOf(size_t j) const { return static_cast<uint64_t>(indices_[j]) >> levels_; }

  // The pieces worth hashing: those below the earliest that failed.
  uint64_t Limit() const { return std::min(pieces_, first_failed_.load()); }

  // Published by someone, or past a failure: nothing left to do for it.
  bool Settled(uint64_t p) const {
    return done_[p].load(std::memory_order_acquire) != nullptr || p >= first_failed_.load();
  }

  void HashPiece(uint64_t p, uint8_t* buf) {
    const uint64_t offset = p * piece_bytes_;
    const size_t want = static_cast<size_t>(std::min(piece_bytes_, size_ - offset));
    auto got = file_.ReadInto(offset, std::span<uint8_t>(buf, want));
    if (!got) return Fail(p, got.error());
    if (*got < want) {
      return Fail(p, core::Error::New("shard file ends at " + std::to_string(offset + *got) +
                                      " bytes, before " + std::to_string(size_)));
    }
    const size_t leaves = (want - 1) / leaf_size_ + 1;
    auto piece = std::make_unique<Piece>();
    piece->leaves.resize(leaves);
    for (size_t at = 0; at < leaves; at += kStepLeaves) {
      if (Settled(p)) return;
      storage::HashLeavesInto(
          core::ByteView(buf + at * leaf_size_, want - at * leaf_size_), leaf_size_,
          std::span<storage::Hash>(piece->leaves).subspan(at, std::min(kStepLeaves, leaves - at)));
    }
    // The piece's subtree (the whole tree when it is the only piece), with the siblings of
    // the challenged leaves in it.
    std::vector<storage::Hash> nodes = piece->leaves;
    std::vector<size_t> js, at(indices_.size());
    for (size_t j = 0; j < indices_.size(); ++j) {
      if (PieceOf(j) != p) continue;
      js.push_back(j);
      at[j] = static_cast<size_t>(static_cast<uint64_t>(indices_[j]) - p * leaves_per_piece_);
    }
    piece->paths.resize(indices_.size());
    storage::internal::ClimbMerklePaths(nodes, js, at, piece->paths, pieces_ > 1 ? levels_ : -1);
    piece->top = nodes[0];
    Piece* none = nullptr;
    if (done_[p].compare_exchange_strong(none, piece.get(), std::memory_order_acq_rel)) {
      piece.release();
    }
  }

  void Fail(uint64_t piece, const core::Error& e) {
    core::MutexLock lock(mu_);
    if (piece < first_failed_.load()) {
      error_ = e;
      first_failed_ = piece;
    }
  }

  // What a piece gives: its leaves, its subtree's top node, and for each challenged leaf in
  // it (by its place in the indices) the siblings within the piece.
  struct Piece {
    std::vector<storage::Hash> leaves;
    storage::Hash top{};
    std::vector<std::vector<storage::Hash>> paths;
  };

  const os::File own_;
  const os::File& file_;
  const uint64_t size_;
  const uint32_t leaf_size_;
  const int levels_;
  const uint64_t leaves_per_piece_, piece_bytes_, pieces_;
  const std::vector<int64_t> indices_;
  std::unique_ptr<std::atomic<Piece*>[]> done_;  // owned once published
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> first_failed_{std::numeric_limits<uint64_t>::max()};
  core::Mutex mu_;
  std::optional<core::Error> error_ GUARDED_BY(mu_);  // the failure of the earliest piece
};

// The helpers: threads started on first use that take the scans offered to them, and end with
// the process (a scan they still hold lives on with them).
constexpr unsigned kHelpers = kMaxShardReaders - 1;
core::ProcessWorkers& Helpers() {
  static core::ProcessWorkers* helpers = new core::ProcessWorkers(kHelpers);
  return *helpers;
}

}  // namespace

void internal::SetHelperPieceHook(void (*hook)()) { helper_piece_hook = hook; }

core::Result<ShardTree> HashShardTree(const os::File& file, uint64_t size, uint32_t leaf_size,
                                      unsigned readers, std::span<const int64_t> indices) {
  if (size == 0 || leaf_size == 0) {
    // One empty leaf, or the rules' refusal of the size.
    ShardTree tree;
    ASSIGN_OR_RETURN(tree.leaves, storage::LeafHashes({}, leaf_size));
    ASSIGN_OR_RETURN(tree.paths, storage::BuildMerklePaths(tree.leaves, indices));
    return tree;
  }
  const uint64_t leaves = (size - 1) / leaf_size + 1;
  for (int64_t index : indices) {
    if (index < 0 || static_cast<uint64_t>(index) >= leaves) {
      return core::Fail("leaf index " + std::to_string(index) + " out of range [0," +
                        std::to_string(leaves) + ")");
    }
  }
  const uint64_t piece_bytes = (uint64_t{1} << PieceLevels(leaf_size)) * leaf_size;
  const uint64_t pieces = (size - 1) / piece_bytes + 1;
  const unsigned helpers =
      static_cast<unsigned>(std::min<uint64_t>({std::max(readers, 1u), pieces, kHelpers + 1}) - 1);
  // Helpers read through a handle of their own; without one the caller reads alone.
  if (helpers > 0) {
    if (auto own = file.Duplicate()) {
      auto scan = std::make_shared<PieceScan>(std::move(*own), nullptr, size, leaf_size, indices);
      core::ProcessWorkers& pool = Helpers();
      pool.Offer([scan] { scan->TakeFresh(); }, std::min<size_t>(helpers, pool.Threads()));
      return scan->Finish();
    }
  }
  PieceScan scan(os::File(), &file, size, leaf_size, indices);
  return scan.Finish();
}

core::Result<std::vector<storage::Hash>> HashShardLeaves(const os::File& file, uint64_t size,
                                                         uint32_t leaf_size, unsigned readers) {
  ASSIGN_OR_RETURN(ShardTree tree, HashShardTree(file, size, leaf_size, readers, {}));
  return std::move(tree.leaves);
}

}  // namespace zelk::miner
