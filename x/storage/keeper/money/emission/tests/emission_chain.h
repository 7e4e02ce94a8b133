// A chain for the emission tests: the economics test chain with genesis tokenomics applied,
// miners written straight into the store (with the network stored-bytes aggregate kept as
// their sum), the challenge generation of an epoch marked finished or running, and a block
// runner that takes the economics steps of the end of block in the module's order, each block
// in a branch written only when every step succeeded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/economics/vesting_sweep.h"
#include "x/storage/keeper/money/emission/emission_ramp.h"
#include "x/storage/keeper/money/emission/emission_release.h"
#include "x/storage/keeper/money/emission/epoch_clock.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"

namespace zelk::storage::keeper::econtest {

// A finished (phase 4, nobody to challenge) or running (phase 1) generation of epoch `index`.
inline ChallengeGenState GenState(uint64_t index, bool finished) {
  ChallengeGenState s;
  s.SchemaVersion = 2;
  s.EpochIndex = index;
  s.EpochChallenges = 1;
  s.ProofDeadlineSeconds = 60;
  s.Phase = finished ? kGenPhaseTerminal : kGenPhaseWeighted;
  s.TerminalReason = finished ? kGenTerminalNoCandidates : 0;
  if (!finished) {  // a running generation has a roster to draw from
    s.MinerHighWater = 1;
    s.RosterWeight = 1;
  }
  return s;
}

class EmissionChain : public EconomicsChain {
 public:
  // Genesis: the parameters, the vesting liability and the four emission pools funded from a
  // funder account, with foundation, retrieval and airdrop recipients.
  void Genesis(const Params& p, const core::BigInt& storage, const core::BigInt& validator,
               const core::BigInt& foundation, const core::BigInt& retrieval) {
    StoreParams(p);
    const core::BigInt total = storage + validator + foundation + retrieval + core::BigInt(1);
    Fund(Acct(0x10), total);
    chain::Context c = Ctx();
    ASSERT_TRUE(RebuildVestingLiability(K(), c).has_value());
    Tokenomics t;
    t.FundingSource = Bech(Acct(0x10));
    t.StoragePool = storage;
    t.ValidatorPool = validator;
    t.FoundationPool = foundation;
    t.RetrievalPool = retrieval;
    t.Airdrop = core::BigInt(1);
    t.FoundationAddress = Bech(foundation_addr);
    t.RetrievalAddress = Bech(retrieval_addr);
    t.AirdropAddress = Bech(Acct(0x63));
    auto init = InitTokenomics(K(), c, t);
    ASSERT_TRUE(init.has_value()) << init.error().Text();
    SetStoredBytesAggregate(0);
  }

  // An active, proof-ready miner storing `stored` bytes, with a usable endpoint.
  Miner ActiveMiner(uint32_t id, uint64_t stored) {
    Miner m;
    m.SchemaVersion = 2;
    m.MinerID = id;
    m.Address = MinerAddress(id);
    m.Status = kMinerStatusActive;
    m.Endpoint = "https://m" + std::to_string(id) + ".example.org";
    m.StoredBytes = stored;
    m.CapacityBytes = stored;
    m.ProofSuccess = 10;
    m.ChallengesAssigned = 10;
    return m;
  }
  static Address MinerAddress(uint32_t id) {
    Address a{};
    a[0] = 0xAA;
    a[16] = static_cast<uint8_t>(id >> 24);
    a[17] = static_cast<uint8_t>(id >> 16);
    a[18] = static_cast<uint8_t>(id >> 8);
    a[19] = static_cast<uint8_t>(id);
    return a;
  }
  void PutMiner(const Miner& m) {
    chain::Context c = Ctx();
    auto store = K().store(c);
    auto encoded = EncodeMiner(m);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    ASSERT_TRUE(store.Set(MinerKey(m.MinerID), *encoded).has_value());
    stored_sum += m.StoredBytes;
    SetStoredBytesAggregate(stored_sum);
  }
  void SetStoredBytesAggregate(uint64_t v) {
    chain::Context c = Ctx();
    ASSERT_TRUE(setAggregate(K(), c, NetworkStoredBytesKey(), v).has_value());
  }
  void SetGen(const ChallengeGenState& s) {
    chain::Context c = Ctx();
    ASSERT_TRUE(setChallengeGenState(K(), c, s).has_value());
  }

  // The economics steps of one end of block at `time`, then (as the challenge step would) the
  // open epoch's generation marked finished, and the solvency check.
  core::Result<EpochBlockResult> Block(int64_t time, int64_t height) {
    chain::Context c = Ctx(time, height);
    auto branch = K().cacheContext(c);
    chain::Context& b = branch->Ctx();
    ASSIGN_OR_RETURN(core::BigInt liability, RequireVestingLiability(K(), b));
    (void)liability;
    ASSIGN_OR_RETURN(Params p, GetParams(K(), b));
    ASSIGN_OR_RETURN(uint32_t pruned,
                     SweepVestingBuckets(K(), b, time, p.MiningRewardVestingDays, 0));
    (void)pruned;
    ASSIGN_OR_RETURN(EpochState open, EnsureEpochState(K(), b, time));
    (void)open;
    RETURN_IF_ERROR(RecordNetworkCapacityDayStrict(K(), b));
    RETURN_IF_ERROR(ReleasePerBlock(K(), b));
    ASSIGN_OR_RETURN(EpochBlockResult r, ProcessEpochBlock(K(), b, time));
    if (finish_generation) {
      ASSIGN_OR_RETURN(Found<EpochState> now_open, GetEpochState(K(), b));
      RETURN_IF_ERROR(setChallengeGenState(K(), b, GenState(now_open.value.Index, true)));
    }
    RETURN_IF_ERROR(CheckSolvency(K(), b));
    branch->Write();
    return r;
  }

  const Address foundation_addr = Acct(0x61);
  const Address retrieval_addr = Acct(0x62);
  uint64_t stored_sum = 0;
  bool finish_generation = true;
};

}  // namespace zelk::storage::keeper::econtest
