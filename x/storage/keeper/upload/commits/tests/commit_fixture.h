// A keeper fixture for the batch-commit tests: intents seeded straight through intent creation
// with a chosen id, geometry and assignment; miners with known secp256k1 keys; and batches
// whose miner signatures are made with those keys over the receipt-batch digest.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/upload/intents/create_intent.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::storage::keeper::testing {

inline Hash HashOf(std::string_view hex) {
  Hash h{};
  auto bytes = core::HexDecode(hex);
  EXPECT_TRUE(bytes && bytes->size() == h.size()) << hex;
  if (bytes && bytes->size() == h.size()) std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

inline eth::PrivateKey MinerKey(uint32_t miner_id) {
  std::array<uint8_t, 32> secret{};
  secret.fill(0x5A);
  secret[28] = static_cast<uint8_t>(miner_id >> 24);
  secret[29] = static_cast<uint8_t>(miner_id >> 16);
  secret[30] = static_cast<uint8_t>(miner_id >> 8);
  secret[31] = static_cast<uint8_t>(miner_id);
  return *eth::PrivateKey::FromBytes(secret);
}

struct SeededIntent {
  Hash id{};
  Address owner = Addr(0x0C);
  uint64_t file_size = 0;
  uint32_t segment_size = 0;
  std::vector<std::array<uint32_t, 6>> miners;   // per segment
  std::vector<std::array<Hash, 6>> shard_hashes;  // per segment
  uint8_t required_distinct = 3;
  uint8_t max_per_miner = 2;
  bool auto_finalize = false;
  int64_t deadline = 0;
  // Bytes reserved per miner; unset: every shard's size of the miner.
  std::map<uint32_t, uint64_t> reservations;
};

// One row of a batch: (segment, shard); the miner and hash come from the seeded intent.
using Cell = std::pair<uint16_t, uint8_t>;

class CommitFixture : public KeeperFixture {
 public:
  // Registers the miners of `s` with their keys' addresses and writes the intent.
  void Seed(const SeededIntent& s, int64_t height = 5) {
    seeded = s;
    CreateIntentPlan plan;
    Intent& in = plan.Intent;
    in.SchemaVersion = 2;
    in.Owner = s.owner;
    in.FileSize = s.file_size;
    in.SegmentSize = s.segment_size;
    in.SegmentCount = static_cast<uint16_t>(s.miners.size());
    in.DataShards = 4;
    in.ParityShards = 2;
    in.LeafSize = 4096;
    in.CommitMode = 1;
    in.Status = 1;
    in.StorageStatus = 1;
    in.DeadlineUnix = s.deadline;
    in.AutoFinalize = s.auto_finalize;
    std::map<uint32_t, uint64_t> need;
    for (size_t g = 0; g < s.miners.size(); ++g) {
      SegmentWrite w;
      w.Index = static_cast<uint16_t>(g);
      w.State.Size = s.segment_size;
      w.State.ShardHashes = s.shard_hashes[g];
      w.State.MinerIDs = s.miners[g];
      w.State.RequiredDistinct = s.required_distinct;
      w.State.MaxShardsPerMiner = s.max_per_miner;
      plan.Segments.push_back(w);
      const uint64_t off = g * uint64_t{s.segment_size};
      const uint64_t len = std::min<uint64_t>(s.segment_size, s.file_size - off);
      for (uint32_t m : s.miners[g]) need[m] += (len + 3) / 4;
    }
    plan.Reservations = s.reservations.empty() ? need : s.reservations;
    chain::Context ctx = Ctx(kNow, height);
    for (const auto& [m, bytes] : need) {
      // A miner seeded by an earlier intent keeps its counters.
      auto known = registry.GetMiner(ctx, m);
      ASSERT_TRUE(known);
      if (known->found) continue;
      ASSERT_TRUE(registry.SetMiner(ctx, fakes::NewActiveMiner(m, eth::AddressOf(MinerKey(m)),
                                                               uint64_t{1} << 40)));
    }
    auto created = CreateIntent(keeper, ctx, s.id, plan);
    ASSERT_TRUE(created) << created.error().Text();
  }

  // The rows of `cells` in order, each miner signing all of its rows.
  MsgBatchCommit Batch(const std::vector<Cell>& cells) {
    MsgBatchCommit m;
    m.Signer = Bech32(seeded.owner);
    m.IntentId.assign(seeded.id.begin(), seeded.id.end());
    std::map<uint32_t, std::vector<ReceiptRow>> rows;
    for (const auto& [g, sh] : cells) {
      ShardCommit c;
      c.MinerId = seeded.miners[g][sh];
      c.SegmentIndex = g;
      c.ShardIndex = sh;
      const Hash& h = seeded.shard_hashes[g][sh];
      c.ShardHash.assign(h.begin(), h.end());
      m.Receipts.push_back(c);
      rows[c.MinerId].push_back({g, sh, h});
    }
    for (const auto& [miner, r] : rows) {
      MinerBatchSig s;
      s.MinerId = miner;
      const eth::Signature sig = SignRows(miner, r);
      s.Signature.assign(sig.begin(), sig.end());
      m.Signatures.push_back(s);
    }
    return m;
  }

  // The signature of `miner`'s rows, made with the key of `signer` (the miner's own by default).
  eth::Signature SignRows(uint32_t miner, const std::vector<ReceiptRow>& rows,
                          std::optional<uint32_t> signer = std::nullopt) {
    auto digest = BatchHash(kChainId, miner, rows, kStoragePrecompileAddress, seeded.id);
    EXPECT_TRUE(digest);
    return eth::Sign(MinerKey(signer.value_or(miner)), eth::PersonalMessageDigest(*digest));
  }

  SeededIntent seeded;
};

}  // namespace zelk::storage::keeper::testing
