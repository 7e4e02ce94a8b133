#include "cmd/zelk-miner/duties/prove/shard_leaves.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/core/status_macros.h"
#include "x/storage/types/rules/shard_hash.h"
#include "platform/core/mutex.h"

namespace zelk::miner {
namespace {

// The pieces, handed out one at a time to whichever reader is free.
class PieceScan {
 public:
  PieceScan(const os::File& file, uint64_t size, uint32_t leaf_size)
      : file_(file),
        size_(size),
        leaf_size_(leaf_size),
        leaves_per_piece_(std::max<uint64_t>(1, kShardLeafPiece / leaf_size)),
        piece_bytes_(leaves_per_piece_ * leaf_size),
        pieces_((size + piece_bytes_ - 1) / piece_bytes_),
        leaves_((size - 1) / leaf_size + 1) {}

  uint64_t Pieces() const { return pieces_; }

  // Reads and hashes pieces until none is left or one failed.
  void Work() {
    std::vector<uint8_t> buf(static_cast<size_t>(piece_bytes_));
    for (uint64_t p = next_.fetch_add(1); p < pieces_ && !failed_.load(); p = next_.fetch_add(1)) {
      if (auto st = HashPiece(p, buf); !st) Fail(p, st.error());
    }
  }

  core::Result<std::vector<storage::Hash>> Result() && {
    core::MutexLock lock(mu_);
    if (error_) return core::Fail(*error_);
    return std::move(leaves_);
  }

 private:
  core::Status HashPiece(uint64_t p, std::vector<uint8_t>& buf) {
    const uint64_t offset = p * piece_bytes_;
    const size_t want = static_cast<size_t>(std::min(piece_bytes_, size_ - offset));
    ASSIGN_OR_RETURN(size_t got, file_.ReadInto(offset, std::span<uint8_t>(buf.data(), want)));
    if (got < want) {
      return core::Fail("shard file ends at " + std::to_string(offset + got) + " bytes, before " +
                        std::to_string(size_));
    }
    ASSIGN_OR_RETURN(std::vector<storage::Hash> hashes,
                     storage::LeafHashes(core::ByteView(buf.data(), want), leaf_size_));
    std::copy(hashes.begin(), hashes.end(),
              leaves_.begin() + static_cast<std::ptrdiff_t>(p * leaves_per_piece_));
    return {};
  }

  void Fail(uint64_t piece, const core::Error& e) {
    core::MutexLock lock(mu_);
    failed_ = true;
    if (!error_ || piece < error_piece_) {
      error_ = e;
      error_piece_ = piece;
    }
  }

  const os::File& file_;
  const uint64_t size_;
  const uint32_t leaf_size_;
  const uint64_t leaves_per_piece_, piece_bytes_, pieces_;
  std::vector<storage::Hash> leaves_;  // each piece writes its own range
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  core::Mutex mu_;
  std::optional<core::Error> error_ GUARDED_BY(mu_);  // the failure of the earliest piece
  uint64_t error_piece_ GUARDED_BY(mu_) = 0;
};

}  // namespace

core::Result<std::vector<storage::Hash>> HashShardLeaves(const os::File& file, uint64_t size,
                                                         uint32_t leaf_size, unsigned readers) {
  if (size == 0) return storage::LeafHashes({}, leaf_size);
  if (leaf_size == 0) return storage::LeafHashes({}, 0);  // the rules' refusal of the size
  PieceScan scan(file, size, leaf_size);
  const uint64_t helpers = std::min<uint64_t>(std::max(readers, 1u), scan.Pieces()) - 1;
  std::vector<std::jthread> threads;
  for (uint64_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([&scan] { scan.Work(); });
    } catch (const std::system_error&) {
      break;  // fewer readers: the pieces go to those that run
    }
  }
  scan.Work();
  threads.clear();  // joins
  return std::move(scan).Result();
}

}  // namespace zelk::miner
