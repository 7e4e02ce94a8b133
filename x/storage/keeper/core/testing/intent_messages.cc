/*
 * Builds create-intent messages whose roots match their shard hashes. IntentMessage lays out the
 * segments and the made-up hashes of ShardHashesOf, then SealRoots computes the roots from them. A
 * test that changes a hash afterwards has to call SealRoots again.
 */
#include "x/storage/keeper/core/testing/intent_messages.h"

#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage::keeper::testing {

// Bytes 0 to 3 hold the salt and 4 to 5 the segment, high byte first, and byte 6 the shard. Salt
// 1, segment 258, shard 3 begins 00 00 00 01 01 02 03. Segments 65,536 apart would share hashes.
std::array<Hash, 6> ShardHashesOf(uint32_t salt, uint32_t segment) {
  std::array<Hash, 6> out{};
  for (uint8_t s = 0; s < 6; ++s) {
    Hash h{};
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(salt >> (24 - 8 * i));
    h[4] = static_cast<uint8_t>(segment >> 8);
    h[5] = static_cast<uint8_t>(segment);
    h[6] = s;
    h[31] = 0xA5;
    out[s] = h;
  }
  return out;
}

void SealRoots(MsgCreateIntent& m) {
  std::vector<Hash> roots;
  for (size_t i = 0; i < m.Segments.size(); ++i) {
    std::array<Hash, 6> hashes{};
    for (size_t s = 0;
         s < core::kShardsPerSegment && i * core::kShardsPerSegment + s < m.ShardHashes.size();
         ++s) {
      const core::Bytes& b = m.ShardHashes[i * core::kShardsPerSegment + s];
      // A hash that is missing or not 32 bytes long counts as zeros, so roots can still be
      // computed for a deliberately malformed message.
      if (b.size() == 32) std::copy(b.begin(), b.end(), hashes[s].begin());
    }
    Hash root = MerkleRoot(hashes);
    m.Segments[i].Root.assign(root.begin(), root.end());
    roots.push_back(root);
  }
  Hash file_root = MerkleRoot(roots);
  m.FileRoot.assign(file_root.begin(), file_root.end());
}

MsgCreateIntent IntentMessage(const Address& owner, const std::vector<uint32_t>& sizes,
                                     uint32_t salt) {
  MsgCreateIntent m;
  m.Signer = Bech32(owner);
  m.FileName = "file.bin";
  uint64_t total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SegmentPlan plan;
    plan.Size_ = sizes[i];
    m.Segments.push_back(plan);
    total += sizes[i];
    for (const Hash& h : ShardHashesOf(salt, static_cast<uint32_t>(i))) {
      m.ShardHashes.emplace_back(h.begin(), h.end());
    }
  }
  m.FileSize = total;
  m.LeafSize = 4096;
  m.DurationSeconds = 86'400;
  // Must come last, since it reads the segments and hashes added above.
  SealRoots(m);
  return m;
}

}  // namespace zelk::storage::keeper::testing
