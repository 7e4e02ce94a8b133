// A finalised deal for the transfer tests: one 1000-byte segment over miners 1, 2 and 3 (two
// shards each), every shard committed, the intent finalised with active storage and its
// eligible receipts activated, on a keeper wired to a fake EVM service of chain id 62026.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/core/status_macros.h"
#include "platform/eth/signature.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage::keeper::testing {

inline constexpr uint64_t kTransferChainId = 62026;

class TransferFixture : public CommitFixture {
 public:
  TransferFixture() {
    evm.SetChainId(kTransferChainId);
    keeper = keeper.WithEvm(&evm);
  }

  // Seeds the deal owned by `owner` under `id`; `change` may adjust the intent before its
  // receipts are activated.
  void Deal(const Address& owner, const Hash& id,
            const std::function<void(Intent&)>& change = nullptr) {
    SeededIntent s;
    s.id = id;
    s.owner = owner;
    s.file_size = 1000;
    s.segment_size = 1000;
    s.miners.push_back({1, 2, 3, 1, 2, 3});
    std::array<Hash, 6> h{};
    for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0xA0 + i));
    s.shard_hashes.push_back(h);
    Seed(s);
    chain::Context ctx = Ctx();
    auto committed =
        BatchCommitStorage(keeper, ctx, Batch({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}));
    ASSERT_TRUE(committed) << committed.error().Text();
    Intent in = Stored();
    in.Status = kIntentStatusFinalized;
    in.StorageStatus = kStorageStatusActive;
    if (change) change(in);
    ActiveProjection p;
    auto on = activateEligibleReceipts(keeper, ctx, p, kNow, id, in);
    ASSERT_TRUE(on) << on.error().Text();
    ASSERT_TRUE(commitActiveProjection(keeper, ctx, p, id, in));
  }

  Intent Stored() {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    EXPECT_TRUE(in && in->found);
    return in ? in->value : Intent{};
  }

  // The active receipts of each of the three miners.
  std::array<uint64_t, 3> ActiveByMiner() {
    return {GetMiner(1).ActiveReceipts, GetMiner(2).ActiveReceipts, GetMiner(3).ActiveReceipts};
  }

  // An offer of the seeded intent from its owner, signed with `key` over `chain_id`'s domain.
  MsgTransferIntentWithSig Offer(const eth::PrivateKey& key, const Address& to,
                                 uint64_t chain_id = kTransferChainId) {
    MsgTransferIntentWithSig m;
    m.Signer = Bech32(Addr(0x77));
    m.IntentId.assign(seeded.id.begin(), seeded.id.end());
    const Address from = eth::AddressOf(key);
    m.From.assign(from.begin(), from.end());
    m.To.assign(to.begin(), to.end());
    m.Currency = "aost";
    m.Nonce = Stored().TransferNonce;
    Sign(m, key, chain_id);
    return m;
  }

  // Signs `m` as it stands.
  static void Sign(MsgTransferIntentWithSig& m, const eth::PrivateKey& key,
                   uint64_t chain_id = kTransferChainId) {
    TransferIntentFields f;
    std::copy(m.IntentId.begin(), m.IntentId.end(), f.intentId.begin());
    std::copy(m.From.begin(), m.From.end(), f.from.begin());
    std::copy(m.To.begin(), m.To.end(), f.to.begin());
    if (m.Deliverer.size() == 20) std::copy(m.Deliverer.begin(), m.Deliverer.end(), f.deliverer.begin());
    if (m.MinPrice) f.minPrice = *m.MinPrice;
    f.currency = m.Currency;
    f.expiry = m.Expiry;
    f.nonce = m.Nonce;
    auto digest = TransferIntentDigest(chain_id, kStoragePrecompileAddress, f);
    ASSERT_TRUE(digest) << digest.error().Text();
    const eth::Signature sig = eth::Sign(key, *digest);
    m.Signature.assign(sig.begin(), sig.end());
  }

  chain::fakes::FakeEvmKeeper evm;
};

// The key of the deals' owner in the tests that sign offers.
inline eth::PrivateKey OwnerKey() {
  std::array<uint8_t, 32> secret{};
  secret.fill(0x3C);
  return *eth::PrivateKey::FromBytes(secret);
}

// (r, n - s, v ^ 1): the high-s twin of a low-s signature, which recovers to the same key.
inline core::Bytes HighSTwin(core::ByteView sig) {
  static constexpr uint8_t kN[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
                                     0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B,
                                     0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  core::Bytes out(sig.begin(), sig.end());
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = kN[i] - sig[32 + i] - borrow;
    borrow = d < 0 ? 1 : 0;
    out[32 + i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  out[64] = static_cast<uint8_t>(sig[64] ^ 1);
  return out;
}

}  // namespace zelk::storage::keeper::testing
