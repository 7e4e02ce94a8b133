/*
 * Runs a storage chain in this process and holds it in steady operation: miners registered, deals
 * stored, open challenges answered block after block. Start wires the application, then funds
 * accounts, registers miners and makes deals, each stage building on the state of the one before;
 * Resume instead takes the chain's state from the driver's stores and its own bookkeeping from a
 * file that Save wrote. Keys and shard contents are computed from indexes, so they are never
 * stored. Step builds proofs from the committed state, runs one block with them and reports its
 * CPU cost.
 */
#include "bench/steady_network.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/default_storage.h"
#include "app/zelk_app.h"
#include "platform/chain/any.h"
#include "platform/chain/block_entry_clock.h"
#include "platform/chain/context_branch.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/core/status_of.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/proof_answer.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"
#include "x/storage/keeper/upload/assignment/assignment_candidates.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/finalize/finalize_deal.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::bench {

namespace {

namespace nodetest = fakenet::nodetest;
namespace keeper = storage::keeper;

// Given both to the driver and to BatchHash in Commit, so that the digests the miners sign name
// the chain the driver runs.
constexpr std::string_view kChainId = "zelk-testnet-v2";
// Must be declared with the mint permission before the application starts (Wired), since Genesis
// mints the opening balances through it.
constexpr std::string_view kMintModule = "bench_genesis";
constexpr chain::Gas kGas = 50'000'000;
// The treasury that funds the storage emission pool (the epochs' mining budgets), the owners'
// fees and each miner's stake and fees.
constexpr std::string_view kPoolWei = "1000000000000000000000000000";
constexpr std::string_view kOwnerWei = "1000000000000000000000000000";
constexpr std::string_view kMinerWei = "10000000000000000000000000";
// Every this many intents the kept candidates' choice is checked against the keeper's.
constexpr uint64_t kAssignmentCheckEvery = 1000;

// Big-endian and always eight digits (258 gives "00000102"), so that the secrets built from it
// keep their length.
std::string Hex8(uint32_t i) {
  return core::HexEncode(core::Bytes{static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                     static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
}

// Miner i's key: a fixed secret of its own.
nodetest::Signer MinerKey(uint32_t i) {
  // 6 + 50 + 8 hex digits make the 32 bytes of a secret. Resume derives the same keys again from
  // the index, so another pattern here would no longer match the accounts of a saved network.
  return nodetest::Signer::FromHex("c0ffee" + std::string(50, '0') + Hex8(i));
}

// Owner 0 is the node tests' deal owner; the others have fixed secrets of their own.
nodetest::Signer OwnerKey(uint32_t i) {
  if (i == 0) return nodetest::DealOwner();
  return nodetest::Signer::FromHex("d0" + std::string(54, '0') + Hex8(i));
}

nodetest::Signer Treasury() {
  return nodetest::Signer::FromHex(std::string(62, 'e') + "01");
}

// The bytes of shard `shard` of deal `deal`: SHA-256 blocks of its name, counted on.
std::string ShardBytes(uint32_t deal, uint32_t shard, uint32_t size) {
  // Depends on nothing but its arguments: Deal commits to these bytes and Proofs builds them again
  // later, which spares the network from keeping shard contents. A size of 70 takes three blocks,
  // of 32, 32 and 6 bytes.
  std::string out;
  out.reserve(size);
  for (uint32_t block = 0; out.size() < size; ++block) {
    const std::string name = std::to_string(deal) + "/" + std::to_string(shard) + "/" +
                             std::to_string(block);
    const storage::Hash h = core::Sha256(core::AsBytes(name));
    out.append(reinterpret_cast<const char*>(h.data()),
               std::min<size_t>(h.size(), size - out.size()));
  }
  return out;
}

// Cuts a shard into the 4096-byte leaves that ProofAnswer takes; the last may be shorter, and
// 10000 bytes give 4096, 4096 and 1808. An empty shard gives no leaves.
std::vector<core::Bytes> Leaves(const std::string& bytes) {
  std::vector<core::Bytes> leaves;
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, bytes.size() - at);
    leaves.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return leaves;
}

// Takes the id's leading bytes as the map's hash; memcpy because the byte array need not be
// aligned for a size_t.
struct HashOfHash {
  size_t operator()(const storage::Hash& h) const {
    size_t out;
    std::memcpy(&out, h.data(), sizeof out);
    return out;
  }
};

}  // namespace

// The clock belongs to the calling thread: only differences between two calls on the same thread
// mean anything, and work done on other threads is not in them.
BlockCost::Duration ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::duration_cast<BlockCost::Duration>(std::chrono::seconds(t.tv_sec) +
                                                         std::chrono::nanoseconds(t.tv_nsec));
}

// The whole state behind SteadyNetwork. The order of the members matters: the storage wiring is
// given the address of `pause`, and the driver is built over `app`, so destruction in reverse
// order ends the driver first, then the application, then the pause reader.
struct SteadyNetwork::State {
  SteadyNetworkOptions options;
  txblacklist::FakeSurfacePauseReader pause;
  app::ZelkApp app;
  std::unique_ptr<chain::BlockDriver> driver;
  // Height and time of the latest block; Block moves both on before it calls the driver, so they
  // have advanced even when that call fails.
  int64_t height = 0;
  int64_t time = 0;
  std::map<uint32_t, nodetest::Signer> miners;  // miner id -> key
  std::vector<nodetest::Signer> owners;
  std::vector<storage::Hash> deals;             // deal index -> intent id
  std::vector<uint32_t> deal_owner;             // deal index -> owner index
  std::unordered_map<storage::Hash, uint32_t, HashOfHash> deal_of;
  // The assignment candidates as the keeper would read them, kept through every booking.
  std::vector<keeper::AssignmentCandidate> candidates;
  // The height at which `candidates` was read; -1 matches no height and so forces a new read.
  int64_t candidates_height = -1;
  // Counts the calls of Assign that chose miners, those of deals refused later included; it sets
  // which of them are checked against the keeper.
  uint64_t assigned = 0;
  // Proofs put into blocks by Step and, of these, the ones whose transaction failed. The blocks
  // that Step runs while the deals are being made count too.
  uint64_t sent = 0;
  uint64_t refused = 0;
  std::string last_refusal;
  chain::BlockResult last_block;
  EntryClock clock;

  const keeper::Keeper& Keeper() { return app.Storage()->keeper(); }

  // The application wired and started, its driver over `options.stores`.
  static core::Result<std::unique_ptr<State>> Wired(const SteadyNetworkOptions& options) {
    // On the heap from the start, because the storage wiring below is handed a pointer to a
    // member; the State must not move after that.
    auto s = std::make_unique<State>();
    s->options = options;
    s->app.Accounts().DeclareModule(kMintModule, chain::kPermMint | chain::kPermSend);
    app::DefaultStorageOptions storage;
    storage.surface_pause = &s->pause;
    RETURN_IF_ERROR(s->app.WireDefaultStorage(std::move(storage)));
    RETURN_IF_ERROR(s->app.Start());
    s->driver = std::make_unique<chain::BlockDriver>(s->app.App(), std::string(kChainId),
                                                     options.stores);
    return s;
  }


  // The function returned holds `this`, so it must not outlive the State. A nonzero answer code
  // becomes an error, with a general text when the answer brings none.
  nodetest::QueryFn QueryFn() {
    return [this](std::string_view path, const core::Bytes& request) -> core::Result<core::Bytes> {
      chain::QueryAnswer a = driver->Query(path, request);
      if (a.code != 0) return std::unexpected(a.error ? *a.error : core::Error::New("query failed"));
      return a.value;
    };
  }

  // Runs one block, block_seconds after the last: with 6 seconds, the first block after Genesis
  // has height 1 and time genesis_time + 6. The entry clock is installed just for this call, and
  // the earlier one is put back before the result is looked at, on failure as well.
  core::Result<chain::BlockResult> Block(std::span<const chain::Tx> txs) {
    time += options.block_seconds;
    chain::BlockEntryClock* before = chain::SetBlockEntryClock(&clock);
    auto r = driver->RunBlock(chain::BlockInfo{++height, time, "", {}}, txs);
    chain::SetBlockEntryClock(before);
    return r;
  }

  // A block of setup messages, one transaction each, every one of which must pass.
  core::Status SetupBlock(const std::vector<zelk::wkt::Any>& messages, std::string_view what) {
    std::vector<chain::Tx> txs;
    for (const auto& m : messages) txs.push_back(chain::Tx{{m}, kGas});
    ASSIGN_OR_RETURN(chain::BlockResult r, Block(txs));
    // A block can succeed while a transaction in it fails, so each result is looked at by itself.
    for (const chain::TxResult& tx : r.txs) {
      if (!tx.Ok()) return core::Fail(std::string(what) + " refused: " + tx.log);
    }
    // Discards what the clock gathered during setup, so that it does not show up in the cost of
    // the next Step.
    clock.Take();
    return {};
  }

  core::Status Genesis() {
    const auto coins = [](std::string_view wei) {
      return *chain::Coins::Of("wei", *chain::Int::FromString(std::string(wei)));
    };
    // InitChain comes first because it lays down the default genesis state; the accounts,
    // tokenomics and parameters below are then written through the committed context, outside any
    // block.
    time = options.genesis_time;
    RETURN_IF_ERROR(driver->InitChain(app.App().DefaultGenesis(), time));
    chain::Context ctx = driver->CommittedContext();
    std::vector<std::pair<chain::AccAddress, chain::Coins>> funded = {
        {Treasury().address, coins(kPoolWei)}};
    // At least one owner exists even when the options say 0; Resume applies the same minimum when
    // it compares counts.
    for (uint32_t i = 0; i < std::max<uint32_t>(1, options.owners); ++i) {
      owners.push_back(OwnerKey(i));
      funded.emplace_back(owners.back().address, coins(kOwnerWei));
    }
    for (uint32_t i = 0; i < options.miners; ++i) {
      funded.emplace_back(MinerKey(i).address, coins(kMinerWei));
    }
    for (const auto& [address, amount] : funded) {
      // Each address gets its account record first, then its coins, which are minted to the module
      // and sent on in full, so the module keeps nothing of them.
      ASSIGN_OR_RETURN(chain::Account made, app.Accounts().NewAccountWithAddress(ctx, address));
      RETURN_IF_ERROR(app.Accounts().SetAccount(ctx, made));
      RETURN_IF_ERROR(app.Bank().MintCoins(ctx, kMintModule, amount));
      RETURN_IF_ERROR(app.Bank().SendCoinsFromModuleToAccount(ctx, kMintModule, address, amount));
    }
    // The treasury stands in for each address the tokenomics need. The pool is set to the same
    // amount the treasury was funded with above.
    storage::Tokenomics t;
    t.FundingSource = Treasury().bech32;
    t.StoragePool = core::BigInt(std::string(kPoolWei));
    t.FoundationAddress = Treasury().bech32;
    t.RetrievalAddress = Treasury().bech32;
    t.AirdropAddress = Treasury().bech32;
    RETURN_IF_ERROR(keeper::InitTokenomics(Keeper(), ctx, t));
    // Read, changed and written back whole, so the parameters not named here keep their defaults.
    ASSIGN_OR_RETURN(storage::Params p, keeper::GetParams(Keeper(), ctx));
    p.EpochIntervalSeconds = options.epoch_seconds;
    p.ProofDeadlineSeconds = options.proof_deadline_seconds;
    p.EpochChallenges = options.epoch_challenges;
    p.RetrievalProbeDeadlineSeconds = options.probe_deadline_seconds;
    p.TerminalTaskRetentionSeconds = options.retention_seconds;
    return keeper::SetParams(Keeper(), ctx, p);
  }

  // Registers the miners in blocks of deals_per_block messages: 10 miners at 4 per block take
  // blocks of 4, 4 and 2. The ids are asked for only after the last block, when every registration
  // has passed.
  core::Status Registrations() {
    std::vector<nodetest::Signer> keys;
    for (uint32_t i = 0; i < options.miners; ++i) keys.push_back(MinerKey(i));
    const size_t per_block = std::max<uint32_t>(1, options.deals_per_block);
    for (size_t at = 0; at < keys.size(); at += per_block) {
      std::vector<zelk::wkt::Any> registrations;
      for (size_t i = at; i < std::min(keys.size(), at + per_block); ++i) {
        registrations.push_back(nodetest::RegisterMiner(keys[i]));
      }
      RETURN_IF_ERROR(SetupBlock(registrations, "registration"));
    }
    return LearnMinerIds(keys);
  }

  // The chain's id of each registered miner key.
  core::Status LearnMinerIds(const std::vector<nodetest::Signer>& keys) {
    // The chain hands out the ids, so they are looked up by address and not assumed to equal the
    // key's index. Needs committed registrations: Start calls it after its registration blocks,
    // Resume after the driver has its height back.
    for (const nodetest::Signer& key : keys) {
      storage::QueryMinerViewRequest ask;
      ask.MinerAddress = key.bech32;
      ASSIGN_OR_RETURN(core::Bytes request, ask.Marshal());
      ASSIGN_OR_RETURN(core::Bytes answer, QueryFn()("/zelk.storage.Query/MinerView", request));
      storage::QueryMinerViewResponse view;
      RETURN_IF_ERROR(proto::UnmarshalFresh(view, answer));
      miners.emplace(view.Miner.MinerId, key);
    }
    return {};
  }

  // The kept candidates, read afresh from the store when a block ran since the last read.
  core::Status FreshCandidates(chain::Context& ctx) {
    // Deals made between two blocks share one height, so the list is read once for them and Assign
    // keeps it current by its bookings; this spares a read of the candidates per deal.
    if (candidates_height == height) return {};
    ASSIGN_OR_RETURN(candidates, keeper::ActiveAssignmentCandidates(Keeper(), ctx));
    candidates_height = height;
    return {};
  }

  // Stands in for the keeper's own choice of miners when Deal creates an intent. It needs
  // `candidates` to be fresh (FreshCandidates) and changes it; if it fails halfway through the
  // bookings, Deal marks the list stale.
  core::Result<keeper::IntentAssignment> Assign(const keeper::Keeper& k, chain::Context& ctx,
                                                std::span<const uint32_t> sizes,
                                                const storage::Hash& id) {
    ASSIGN_OR_RETURN(keeper::IntentAssignment a, keeper::AssignSegmentsOver(candidates, id, sizes));
    // The counter is compared before it grows, so calls 0, 1000, 2000 and so on are checked. The
    // check comes before the booking below, while the list and the store still describe the same
    // free bytes.
    if (assigned++ % kAssignmentCheckEvery == 0) {
      ASSIGN_OR_RETURN(keeper::IntentAssignment real, keeper::AssignSegments(k, ctx, sizes, id));
      bool same = real.reservations == a.reservations && real.segments.size() == a.segments.size();
      for (size_t i = 0; same && i < a.segments.size(); ++i) {
        same = real.segments[i].miner_ids == a.segments[i].miner_ids;
      }
      if (!same) {
        return core::Fail("steady network: the kept candidates chose other miners than the "
                          "keeper for intent " + core::HexEncode(id));
      }
    }
    // Booked as the keeper books them: the reserved bytes leave each miner's free bytes, and a
    // miner without free bytes is no candidate.
    for (const auto& [miner, bytes] : a.reservations) {
      // The binary search needs the list in ascending order of miner id; lowering `free` and
      // erasing an entry both keep that order.
      auto at = std::lower_bound(candidates.begin(), candidates.end(), miner,
                                 [](const auto& c, uint32_t m) { return c.miner_id < m; });
      // The amount is compared before it is taken off, so free bytes cannot go below zero. A miner
      // missing from the list means that the list and the choice no longer agree.
      if (at == candidates.end() || at->miner_id != miner || at->free < bytes) {
        return core::Fail("steady network: booking on miner " + std::to_string(miner) +
                          " outside the kept candidates");
      }
      at->free -= bytes;
      if (at->free == 0) candidates.erase(at);
    }
    return a;
  }

  // The batch commit of every shard of `id`, co-signed by its assigned miners.
  core::Result<storage::MsgBatchCommit> Commit(chain::Context& ctx, const nodetest::Signer& owner,
                                               const storage::Hash& id) {
    // `ctx` must be the branch in which the intent was just created, as nothing has been written
    // to the outer context yet. The deals made here have one segment of six shards, hence segment
    // 0 and the loop below.
    ASSIGN_OR_RETURN(auto seg, keeper::GetSegmentState(Keeper(), ctx, id, 0, true));
    if (!seg.found) return core::Fail("steady network: intent without its segment");
    storage::MsgBatchCommit m;
    m.Signer = owner.bech32;
    m.IntentId.assign(id.begin(), id.end());
    // Shards grouped by miner, since a miner signs once for its whole batch: one that holds shards
    // 1 and 4 gets two rows and one signature. The map also puts the signatures in ascending order
    // of miner id.
    std::map<uint32_t, std::vector<storage::ReceiptRow>> rows;
    for (uint8_t s = 0; s < 6; ++s) {
      storage::ShardCommit c;
      c.MinerId = seg.value.MinerIDs[s];
      c.SegmentIndex = 0;
      c.ShardIndex = s;
      c.ShardHash.assign(seg.value.ShardHashes[s].begin(), seg.value.ShardHashes[s].end());
      m.Receipts.push_back(c);
      rows[c.MinerId].push_back({0, s, seg.value.ShardHashes[s]});
    }
    for (const auto& [miner_id, r] : rows) {
      auto key = miners.find(miner_id);
      if (key == miners.end()) return core::Fail("steady network: no key of miner " + std::to_string(miner_id));
      // The digest covers the chain id, the miner, its rows, the precompile's address and the
      // intent, so each signature fits this one batch. It is then wrapped as an EIP-191 personal
      // message before signing.
      ASSIGN_OR_RETURN(storage::Hash digest,
                       storage::BatchHash(kChainId, miner_id, r, storage::kStoragePrecompileAddress, id));
      const eth::Signature sig = eth::Sign(key->second.key, eth::PersonalMessageDigest(digest));
      storage::MinerBatchSig s;
      s.MinerId = miner_id;
      s.Signature.assign(sig.begin(), sig.end());
      m.Signatures.push_back(s);
    }
    return m;
  }

  // One deal through the keeper's handlers, in a branch of `ctx` written when all passed.
  core::Result<uint32_t> Deal(chain::Context& ctx, uint32_t owner_index, bool finalize,
                              bool auto_finalize) {
    RETURN_IF_ERROR(FreshCandidates(ctx));
    // The index the deal will have if it passes, which also picks its shard contents. A refused
    // deal leaves the lists as they were, so the next one gets the same index.
    const uint32_t index = static_cast<uint32_t>(deals.size());
    const nodetest::Signer& owner = owners.at(owner_index);
    std::vector<std::string> bytes;
    for (uint32_t s = 0; s < 6; ++s) bytes.push_back(ShardBytes(index, s, options.shard_bytes));
    storage::MsgCreateIntent create = nodetest::CreateIntentOf(owner, bytes);
    create.Signer = owner.bech32;
    create.DurationSeconds = options.deal_seconds;
    create.AutoFinalize = auto_finalize;
    // Intent, commit and finalisation run in one branch, so a deal refused at a later step leaves
    // no half-made intent in `ctx`.
    auto branch = ctx.Branch();
    chain::Context& b = branch->Ctx();
    auto made = keeper::CreateStorageIntent(
        Keeper(), b, create, storage::kCommitModePinned,
        [this](const keeper::Keeper& k, chain::Context& c, std::span<const uint32_t> sizes,
               const storage::Hash& id) { return Assign(k, c, sizes, id); });
    // The steps pass their outcome on in `done` instead of returning early, so that each refusal
    // reaches the one place below that marks the candidates stale.
    core::Status done = made ? core::Status{} : core::Fail(made.error());
    storage::Hash id{};
    if (done) {
      std::copy(made->IntentId.begin(), made->IntentId.end(), id.begin());
      auto commit = Commit(b, owner, id);
      done = commit ? core::StatusOf(keeper::BatchCommitStorage(Keeper(), b, *commit))
                    : core::Fail(commit.error());
    }
    // Without `finalize` the deal stops after its commit and is still written and recorded below.
    if (done && finalize) {
      done = core::StatusOf(keeper::FinalizeStorageIntent(
          Keeper(), b, nodetest::FinalizeDeal(owner, "intent_" + core::HexEncode(id))));
    }
    if (!done) {
      candidates_height = -1;  // nothing was booked: read them again from the store
      return core::Fail("deal " + std::to_string(index) + " refused: " + done.error().Text());
    }
    // The deal enters `ctx` first and the lists after it. The three must grow together: deals[i]
    // and deal_owner[i] describe the same deal, and deal_of leads from its id back to i.
    branch->Write();
    deals.push_back(id);
    deal_owner.push_back(owner_index);
    deal_of.emplace(id, index);
    return index;
  }

  core::Status Deals() {
    // Two deals per miner when the options name no number: 50 miners give 100 deals.
    const uint32_t total = options.deals != 0 ? options.deals : 2 * options.miners;
    const uint32_t per_block = std::max<uint32_t>(1, options.deals_per_block);
    while (deals.size() < total) {
      // The deals of a batch are written through one committed context, not sent as transactions,
      // so making them does not run a block. With 3 owners, deals 0 to 5 go to owners 0, 1, 2, 0,
      // 1, 2.
      chain::Context ctx = driver->CommittedContext();
      const uint32_t until = std::min<uint32_t>(total, uint32_t(deals.size()) + per_block);
      while (deals.size() < until) {
        const uint32_t owner = uint32_t(deals.size()) % uint32_t(owners.size());
        ASSIGN_OR_RETURN(uint32_t made, Deal(ctx, owner, true, false));
        (void)made;
      }
      // Takes the batch's events out of the context; nothing here uses them.
      ctx.EventManager().Take();
      if (options.progress) options.progress(deals.size());
      // The chain moves on between batches, its challenges answered.
      ASSIGN_OR_RETURN(BlockCost cost, Step({}));
      (void)cost;
    }
    return {};
  }

  // The proofs of the challenges open now whose deadline the next block still meets.
  core::Result<std::vector<chain::Tx>> Proofs(const std::set<uint32_t>& silent) {
    // Reads the open challenges and builds one transaction for each that can be answered. It
    // changes no state, so a challenge left out here is looked at again on the next call while it
    // stays open.
    chain::Context ctx = driver->CommittedContext();
    const keeper::Keeper& k = Keeper();
    std::vector<storage::Hash> open;
    {
      // The scope collects the ids and closes the iterator before the challenges themselves are
      // read.
      auto st = k.store(ctx);
      const core::Bytes prefix = keeper::OpenChallengesPrefix();
      ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
      for (; it->Valid(); it->Next()) {
        core::ByteView key = it->Key();
        // Takes just the rows whose key is the prefix and a 32-byte id, and skips longer or
        // shorter keys under the same prefix.
        if (key.size() != prefix.size() + 32) continue;
        storage::Hash id{};
        std::copy(key.end() - 32, key.end(), id.begin());
        open.push_back(id);
      }
      RETURN_IF_ERROR(it->Close());
    }
    std::vector<chain::Tx> txs;
    const int64_t next = time + options.block_seconds;
    for (const storage::Hash& id : open) {
      ASSIGN_OR_RETURN(keeper::Found<storage::Challenge> c, keeper::GetChallenge(k, ctx, id));
      if (!c.found || c.value.Expired) continue;
      // The proof runs at the next block's time, so a deadline equal to it still counts. At time
      // 1000 with 5-second blocks, a deadline of 1004 is passed over and 1005 is answered; a
      // deadline of 0 or less is not taken as missed.
      if (c.value.DeadlineUnix > 0 && c.value.DeadlineUnix < next) continue;
      if (silent.contains(c.value.MinerID)) continue;
      auto deal = deal_of.find(c.value.IntentID);
      auto account = miners.find(c.value.MinerID);
      // A challenge on an intent or miner that this network has no record of cannot be answered,
      // since its shard contents or key are unknown; it is left open without an error.
      if (deal == deal_of.end() || account == miners.end()) continue;
      const std::string bytes = ShardBytes(deal->second, c.value.ShardIndex, options.shard_bytes);
      storage::MsgSubmitProof m;
      m.Signer = account->second.bech32;
      m.ChallengeId.assign(id.begin(), id.end());
      m.Proof = keeper::testing::ProofAnswer(c.value, Leaves(bytes));
      txs.push_back(chain::Tx{{nodetest::Packed(m)}, kGas});
    }
    return txs;
  }

  core::Result<BlockCost> Step(const StepOptions& o) {
    // The proofs are built before the clock starts, so the hashing and signing work of the
    // simulated miners is not part of the block's cost.
    ASSIGN_OR_RETURN(std::vector<chain::Tx> txs, Proofs(o.silent_miners));
    BlockCost cost;
    cost.proofs = txs.size();
    // The caller's transactions follow the proofs. The count below relies on this: the first
    // cost.proofs results belong to the proofs.
    txs.insert(txs.end(), o.txs.begin(), o.txs.end());
    const auto start = ThreadCpuTime();
    ASSIGN_OR_RETURN(last_block, Block(txs));
    cost.block = ThreadCpuTime() - start;
    for (size_t i = 0; i < last_block.txs.size() && i < cost.proofs; ++i) {
      ++sent;
      // A refused proof does not fail the step; it is counted and its log kept for LastRefusal.
      // Failures among the caller's own transactions are seen in LastBlock.
      if (!last_block.txs[i].Ok()) {
        ++refused;
        last_refusal = last_block.txs[i].log;
      }
    }
    EntryClock::Taken taken = clock.Take();
    cost.steps = std::move(taken.cpu);
    cost.accesses = std::move(taken.accesses);
    // Looked up after the move, in cost.steps; a block without this entry leaves end_steps at its
    // default.
    if (auto end = cost.steps.find("storagev2.end"); end != cost.steps.end()) {
      cost.end_steps = end->second;
    }
    return cost;
  }
};

SteadyNetwork::SteadyNetwork(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defined here, where State is complete, because the unique_ptr has to be able to delete it.
SteadyNetwork::~SteadyNetwork() = default;

namespace {

// Opens each saved file, and Resume refuses a file without it. A change to the order or types of
// the fields needs a new text here, or older files would be read wrongly.
constexpr std::string_view kSavedMagic = "zelk steady network 1\n";

// Writes the value's bytes as they lie in memory, so it suits plain numbers only, and the file is
// for machines of the same byte order.
template <typename T>
void Put(std::ostream& out, const T& v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}
template <typename T>
bool Get(std::istream& in, T& v) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v));
}

}  // namespace

core::Result<std::unique_ptr<SteadyNetwork>> SteadyNetwork::Start(
    const SteadyNetworkOptions& options) {
  ASSIGN_OR_RETURN(std::unique_ptr<State> s, State::Wired(options));
  RETURN_IF_ERROR(s->Genesis());
  RETURN_IF_ERROR(s->Registrations());
  RETURN_IF_ERROR(s->Deals());
  return std::unique_ptr<SteadyNetwork>(new SteadyNetwork(std::move(s)));
}

core::Result<std::unique_ptr<SteadyNetwork>> SteadyNetwork::Resume(
    const SteadyNetworkOptions& options, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic(kSavedMagic.size(), '\0');
  // A short file and a wrong opening text are refused before the driver or the stores are touched.
  if (!in || !in.read(magic.data(), static_cast<std::streamsize>(magic.size())) ||
      magic != kSavedMagic) {
    return core::Fail("steady network: cannot read " + file);
  }
  int64_t height = 0, time = 0;
  uint64_t sent = 0, refused = 0, deals = 0;
  uint32_t miners = 0, owners = 0;
  // The same order and widths as in Save; the two must change together.
  if (!Get(in, height) || !Get(in, time) || !Get(in, sent) || !Get(in, refused) ||
      !Get(in, miners) || !Get(in, owners) || !Get(in, deals)) {
    return core::Fail("steady network: " + file + " ends early");
  }
  // The counts must agree because keys are derived from indexes below them. The shard size is not
  // in the file: the caller has to pass the one the deals were made with, as Proofs computes the
  // shards again from it.
  if (miners != options.miners || owners != std::max<uint32_t>(1, options.owners)) {
    return core::Fail("steady network: " + file + " holds a network of " +
                      std::to_string(miners) + " miners and " + std::to_string(owners) +
                      " owners, not of the options'");
  }
  ASSIGN_OR_RETURN(std::unique_ptr<State> s, State::Wired(options));
  s->deals.resize(deals);
  s->deal_owner.resize(deals);
  for (storage::Hash& id : s->deals) {
    if (!in.read(reinterpret_cast<char*>(id.data()), id.size())) {
      return core::Fail("steady network: " + file + " ends early");
    }
  }
  for (uint32_t& owner : s->deal_owner) {
    // An owner index outside the list is refused here, so OwnerOf can rely on the index later.
    if (!Get(in, owner) || owner >= owners) {
      return core::Fail("steady network: " + file + " ends early or names an unknown owner");
    }
  }
  // Takes the place of InitChain: the driver continues from this height over the stores in the
  // options. It comes before LearnMinerIds, whose queries need the committed state.
  RETURN_IF_ERROR(s->driver->Resume(height, time));
  s->height = height;
  s->time = time;
  s->sent = sent;
  s->refused = refused;
  // This also keeps the rhythm of the checks in Assign: after 2500 deals the next one falls on
  // count 3000.
  s->assigned = deals;  // each deal's miners were chosen once
  for (uint32_t i = 0; i < owners; ++i) s->owners.push_back(OwnerKey(i));
  std::vector<nodetest::Signer> keys;
  for (uint32_t i = 0; i < miners; ++i) keys.push_back(MinerKey(i));
  RETURN_IF_ERROR(s->LearnMinerIds(keys));
  // Derived from the ids, so it is not in the file.
  for (uint32_t i = 0; i < s->deals.size(); ++i) s->deal_of.emplace(s->deals[i], i);
  return std::unique_ptr<SteadyNetwork>(new SteadyNetwork(std::move(s)));
}

// Writes the bookkeeping alone; the chain's state stays in the driver's stores, which must be kept
// along with the file for Resume. Counts come first, then the ids, then the owners, so that the
// reader knows how many to expect.
core::Status SteadyNetwork::Save(const std::string& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(kSavedMagic.data(), static_cast<std::streamsize>(kSavedMagic.size()));
  Put(out, s_->height);
  Put(out, s_->time);
  Put(out, s_->sent);
  Put(out, s_->refused);
  Put(out, s_->options.miners);
  Put(out, static_cast<uint32_t>(s_->owners.size()));
  Put(out, static_cast<uint64_t>(s_->deals.size()));
  for (const storage::Hash& id : s_->deals) {
    out.write(reinterpret_cast<const char*>(id.data()), id.size());
  }
  for (const uint32_t owner : s_->deal_owner) Put(out, owner);
  // A stream that failed once stays failed, so this one check also covers the opening and the
  // writes above.
  if (!out.flush()) return core::Fail("steady network: cannot write " + file);
  return {};
}

void SteadyNetwork::CountStoreAccesses(std::function<uint64_t()> counter) {
  s_->clock.CountWith(std::move(counter));
}

core::Result<BlockCost> SteadyNetwork::Step(const StepOptions& options) {
  return s_->Step(options);
}

const chain::BlockResult& SteadyNetwork::LastBlock() const { return s_->last_block; }

uint64_t SteadyNetwork::Epoch() {
  chain::Context ctx = s_->driver->CommittedContext();
  auto e = keeper::GetEpochState(s_->Keeper(), ctx);
  // A failed read and a missing epoch record both give 0.
  return e && e->found ? e->value.Index : 0;
}

int64_t SteadyNetwork::Height() const { return s_->height; }
int64_t SteadyNetwork::Time() const { return s_->time; }
uint64_t SteadyNetwork::ProofsSent() const { return s_->sent; }
uint64_t SteadyNetwork::ProofsRefused() const { return s_->refused; }
const std::string& SteadyNetwork::LastRefusal() const { return s_->last_refusal; }

app::ZelkApp& SteadyNetwork::App() { return s_->app; }
chain::BlockDriver& SteadyNetwork::Driver() { return *s_->driver; }
const keeper::Keeper& SteadyNetwork::Keeper() { return s_->Keeper(); }

// A context on the last committed state with its event list emptied, so that a caller finds only
// events of its own work.
chain::Context SteadyNetwork::Committed() {
  chain::Context ctx = s_->driver->CommittedContext();
  ctx.EventManager().Take();
  return ctx;
}

core::Result<core::Bytes> SteadyNetwork::Query(std::string_view path, const core::Bytes& request) {
  return s_->QueryFn()(path, request);
}

const std::vector<storage::Hash>& SteadyNetwork::Deals() const { return s_->deals; }
// `at` throws for a deal index that does not exist.
std::string SteadyNetwork::OwnerOf(uint32_t deal) const {
  return s_->owners.at(s_->deal_owner.at(deal)).bech32;
}

std::string SteadyNetwork::MinerAccount(uint32_t miner_id) const {
  auto it = s_->miners.find(miner_id);
  return it == s_->miners.end() ? std::string() : it->second.bech32;
}

std::vector<uint32_t> SteadyNetwork::MinerIds() const {
  std::vector<uint32_t> ids;
  // The map is ordered, so the ids come out ascending.
  for (const auto& [id, key] : s_->miners) ids.push_back(id);
  return ids;
}

// Writes the deal straight into the committed state without running a block, so height and time
// stay as they are and several calls in a row share one read of the candidates. The index returned
// is the one that OwnerOf and ShardOf take.
core::Result<uint32_t> SteadyNetwork::AddDeal(const DealOptions& options) {
  if (options.owner >= s_->owners.size()) return core::Fail("steady network: no such owner");
  chain::Context ctx = Committed();
  ASSIGN_OR_RETURN(uint32_t index,
                   s_->Deal(ctx, options.owner, options.finalize, options.auto_finalize));
  ctx.EventManager().Take();
  return index;
}

std::string SteadyNetwork::ShardOf(uint32_t deal, uint32_t shard) const {
  return ShardBytes(deal, shard, s_->options.shard_bytes);
}

// Walks the entire store, so its time grows with the number of rows. Sizes are key plus value
// bytes, without whatever the store itself adds.
core::Result<StoreSize> SteadyNetwork::StorageStore() {
  chain::Context ctx = s_->driver->CommittedContext();
  auto st = s_->Keeper().store(ctx);
  ASSIGN_OR_RETURN(auto it, st.Iterate(chain::KeyRange{}, chain::Direction::kAscending));
  StoreSize size;
  // The prefixes under which several kinds of rows lie, told apart by their second byte.
  static constexpr uint8_t kShared[] = {0x91, 0x92, 0xBD, 0xBE, 0xC8, 0xC9};
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    const uint64_t bytes = key.size() + it->Value().size();
    ++size.rows;
    size.bytes += bytes;
    // An empty key counts in the totals but belongs to no kind.
    if (key.empty()) continue;
    const bool shared = std::find(std::begin(kShared), std::end(kShared), key[0]) !=
                        std::end(kShared);
    // The kind is the first key byte in hex, or the first two under a shared prefix: a 33-byte key
    // starting 0x91 0x02 with a 100-byte value adds one row and 133 bytes to "9102".
    const std::string kind = core::HexEncode(key.first(shared && key.size() > 1 ? 2 : 1));
    ++size.kinds[kind].rows;
    size.kinds[kind].bytes += bytes;
  }
  RETURN_IF_ERROR(it->Close());
  return size;
}

}  // namespace zelk::bench
