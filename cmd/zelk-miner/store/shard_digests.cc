#include "cmd/zelk-miner/store/shard_digests.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {

// The thread of the whole-shard digest: it digests buffer[0, given) as `given` grows, and
// stops once kDone is set in it and everything given is digested. Waking it costs a system call
// and a switch of threads, so the caller wakes it only when it sleeps and kWakeBytes more have
// been given since it was last woken (or at the end): woken for every piece, it took longer than
// the digest itself.
struct ShardHasher::Beside {
  static constexpr size_t kDone = size_t{1} << 63;
  static constexpr size_t kWakeBytes = size_t{256} << 10;

  const uint8_t* buffer = nullptr;
  std::atomic<size_t> given{0};
  std::atomic<bool> sleeping{false};
  size_t sent = 0;   // what the caller has given (its own copy of `given`)
  size_t woken = 0;  // `sent` when the caller last woke the thread
  std::unique_ptr<core::Sha256Stream> whole;
  std::thread thread;

  void Run() {
    size_t digested = 0;
    for (;;) {
      size_t now = given.load();
      if ((now & ~kDone) == digested && (now & kDone) == 0) {
        // Sleeping is announced before `given` is read again, so a caller that gives more
        // after that read sees the announcement and wakes the thread.
        sleeping.store(true);
        now = given.load();
        if ((now & ~kDone) == digested && (now & kDone) == 0) given.wait(now);
        sleeping.store(false);
        continue;
      }
      const size_t upto = now & ~kDone;
      if (upto > digested) {
        whole->Update(core::ByteView(buffer + digested, upto - digested));
        digested = upto;
        continue;
      }
      return;  // done, and everything digested
    }
  }

  void Give(size_t bytes, bool last) {
    sent += bytes;
    given.store(last ? sent | kDone : sent);
    if (last || (sent - woken >= kWakeBytes && sleeping.load())) {
      woken = sent;
      given.notify_one();
    }
  }
};

ShardHasher::ShardHasher(size_t size, const uint8_t* buffer)
    : whole_(std::make_unique<core::Sha256Stream>()) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  leaves_.reserve(std::max<size_t>(1, (size + leaf - 1) / leaf));
  if (buffer == nullptr || size < kBesideBytes) return;
  auto beside = std::make_unique<Beside>();
  beside->buffer = buffer;
  beside->whole = std::move(whole_);
  try {
    beside->thread = std::thread([b = beside.get()] { b->Run(); });
  } catch (const std::system_error&) {
    whole_ = std::move(beside->whole);  // no thread to be had: both digests here
    return;
  }
  beside_ = std::move(beside);
}

ShardHasher::~ShardHasher() { JoinBeside(); }
ShardHasher::ShardHasher(ShardHasher&&) noexcept = default;
ShardHasher& ShardHasher::operator=(ShardHasher&& other) noexcept {
  if (this != &other) {
    JoinBeside();
    leaves_ = std::move(other.leaves_);
    whole_ = std::move(other.whole_);
    beside_ = std::move(other.beside_);
  }
  return *this;
}

void ShardHasher::JoinBeside() {
  if (!beside_) return;
  beside_->Give(0, true);
  beside_->thread.join();
  whole_ = std::move(beside_->whole);
  beside_.reset();
}

void ShardHasher::Update(core::ByteView piece) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  const size_t first = leaves_.size();
  leaves_.resize(first + (piece.size() + leaf - 1) / leaf);
  storage::HashLeavesInto(piece, static_cast<uint32_t>(leaf),
                          std::span<storage::Hash>(leaves_).subspan(first));
  if (beside_ && piece.data() == beside_->buffer + beside_->sent) {
    beside_->Give(piece.size(), false);
    return;
  }
  JoinBeside();
  whole_->Update(piece);
}

ShardDigests ShardHasher::Finish() {
  JoinBeside();
  if (leaves_.empty()) leaves_.push_back(core::Sha256({}));
  return ShardDigests{core::HexEncode(storage::MerkleRoot(leaves_)),
                      core::HexEncode(whole_->Finish())};
}

ShardDigests DigestsOf(core::ByteView shard) {
  // Both digests piece by piece, so the whole-shard digest reads each piece while the leaf
  // hashing has left it in the cache: one pass over memory instead of two.
  constexpr size_t kPiece = size_t{16} * static_cast<size_t>(kShardLeafSize);
  ShardHasher h(shard.size(), shard.data());
  for (size_t at = 0; at < shard.size(); at += kPiece) {
    h.Update(shard.subspan(at, std::min(kPiece, shard.size() - at)));
  }
  return h.Finish();
}

}  // namespace zelk::miner
