#include "bench/steady_network.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/default_storage.h"
#include "app/zelk_app.h"
#include "bench/timed_block_services.h"
#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/testing/proof_answer.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"
#include "x/storage/keeper/service/blocks/keeper_block_services.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::bench {

namespace {

namespace nodetest = fakenet::nodetest;

constexpr std::string_view kChainId = "zelk-testnet-v2";
constexpr std::string_view kMintModule = "bench_genesis";
constexpr int64_t kGenesisTime = 1'700'000'000;
constexpr chain::Gas kGas = 50'000'000;
// The treasury that funds the storage emission pool (the epochs' mining budgets), the owner's
// fees and each miner's stake and fees.
constexpr std::string_view kPoolWei = "1000000000000000000000000000";
constexpr std::string_view kOwnerWei = "1000000000000000000000000000";
constexpr std::string_view kMinerWei = "10000000000000000000000000";

// Miner i's key: a fixed secret of its own.
nodetest::Signer MinerKey(uint32_t i) {
  std::string secret = "c0ffee" + std::string(50, '0');
  const std::string n = core::HexEncode(core::Bytes{static_cast<uint8_t>(i >> 24),
                                                    static_cast<uint8_t>(i >> 16),
                                                    static_cast<uint8_t>(i >> 8),
                                                    static_cast<uint8_t>(i)});
  return nodetest::Signer::FromHex(secret + n);
}

nodetest::Signer Treasury() {
  return nodetest::Signer::FromHex(std::string(62, 'e') + "01");
}

// The bytes of shard `shard` of deal `deal`: SHA-256 blocks of its name, counted on.
std::string ShardBytes(uint32_t deal, uint32_t shard, uint32_t size) {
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

}  // namespace

struct SteadyNetwork::State {
  SteadyNetworkOptions options;
  txblacklist::FakeSurfacePauseReader pause;
  app::ZelkApp app;
  TimedBlockServices* timed = nullptr;  // owned by the application's storage services
  std::unique_ptr<chain::BlockDriver> driver;
  int64_t height = 0;
  int64_t time = kGenesisTime;
  std::map<uint32_t, std::string> miner_accounts;              // miner id -> bech32
  std::map<storage::Hash, std::vector<core::Bytes>> shards;  // shard hash -> leaves
  uint64_t sent = 0;
  uint64_t refused = 0;
  std::string last_refusal;

  const storage::keeper::Keeper& Keeper() { return app.Storage()->keeper(); }

  nodetest::QueryFn Query() {
    return [this](std::string_view path, const core::Bytes& request) -> core::Result<core::Bytes> {
      chain::QueryAnswer a = driver->Query(path, request);
      if (a.code != 0) return std::unexpected(a.error ? *a.error : core::Error::New("query failed"));
      return a.value;
    };
  }

  core::Result<chain::BlockResult> Block(std::span<const chain::Tx> txs) {
    time += options.block_seconds;
    return driver->RunBlock(chain::BlockInfo{++height, time, "", {}}, txs);
  }

  // A block of setup messages, one transaction each, every one of which must pass.
  core::Status SetupBlock(const std::vector<zelk::wkt::Any>& messages, std::string_view what) {
    std::vector<chain::Tx> txs;
    for (const auto& m : messages) txs.push_back(chain::Tx{{m}, kGas});
    ASSIGN_OR_RETURN(chain::BlockResult r, Block(txs));
    for (const chain::TxResult& tx : r.txs) {
      if (!tx.Ok()) return core::Fail(std::string(what) + " refused: " + tx.log);
    }
    return {};
  }

  core::Status Genesis() {
    const auto coins = [](std::string_view wei) {
      return *chain::Coins::Of("wei", *chain::Int::FromString(std::string(wei)));
    };
    RETURN_IF_ERROR(driver->InitChain(app.App().DefaultGenesis(), kGenesisTime));
    chain::Context ctx = driver->CommittedContext();
    std::vector<std::pair<chain::AccAddress, chain::Coins>> funded = {
        {Treasury().address, coins(kPoolWei)}, {nodetest::DealOwner().address, coins(kOwnerWei)}};
    for (uint32_t i = 0; i < options.miners; ++i) {
      funded.emplace_back(MinerKey(i).address, coins(kMinerWei));
    }
    for (const auto& [address, amount] : funded) {
      ASSIGN_OR_RETURN(chain::Account made, app.Accounts().NewAccountWithAddress(ctx, address));
      RETURN_IF_ERROR(app.Accounts().SetAccount(ctx, made));
      RETURN_IF_ERROR(app.Bank().MintCoins(ctx, kMintModule, amount));
      RETURN_IF_ERROR(app.Bank().SendCoinsFromModuleToAccount(ctx, kMintModule, address, amount));
    }
    storage::Tokenomics t;
    t.FundingSource = Treasury().bech32;
    t.StoragePool = core::BigInt(std::string(kPoolWei));
    t.FoundationAddress = Treasury().bech32;
    t.RetrievalAddress = Treasury().bech32;
    t.AirdropAddress = Treasury().bech32;
    RETURN_IF_ERROR(storage::keeper::InitTokenomics(Keeper(), ctx, t));
    ASSIGN_OR_RETURN(storage::Params p, storage::keeper::GetParams(Keeper(), ctx));
    p.EpochIntervalSeconds = options.epoch_seconds;
    p.ProofDeadlineSeconds = options.proof_deadline_seconds;
    p.EpochChallenges = options.epoch_challenges;
    p.RetrievalProbeDeadlineSeconds = options.probe_deadline_seconds;
    p.TerminalTaskRetentionSeconds = options.retention_seconds;
    return storage::keeper::SetParams(Keeper(), ctx, p);
  }

  core::Status Deals() {
    std::vector<zelk::wkt::Any> registrations;
    std::vector<nodetest::Signer> keys;
    for (uint32_t i = 0; i < options.miners; ++i) {
      keys.push_back(MinerKey(i));
      registrations.push_back(nodetest::RegisterMiner(keys.back()));
    }
    RETURN_IF_ERROR(SetupBlock(registrations, "registration"));
    for (const nodetest::Signer& key : keys) {
      storage::QueryMinerViewRequest ask;
      ask.MinerAddress = key.bech32;
      ASSIGN_OR_RETURN(core::Bytes request, ask.Marshal());
      ASSIGN_OR_RETURN(core::Bytes answer, Query()("/zelk.storage.Query/MinerView", request));
      storage::QueryMinerViewResponse view;
      RETURN_IF_ERROR(proto::UnmarshalFresh(view, answer));
      miner_accounts[view.Miner.MinerId] = key.bech32;
    }

    const nodetest::Signer owner = nodetest::DealOwner();
    const uint32_t deals = options.deals != 0 ? options.deals : 2 * options.miners;
    std::vector<zelk::wkt::Any> intents;
    for (uint32_t d = 0; d < deals; ++d) {
      std::vector<std::string> bytes;
      for (uint32_t s = 0; s < 6; ++s) bytes.push_back(ShardBytes(d, s, options.shard_bytes));
      storage::MsgCreateIntent m = nodetest::CreateIntentOf(owner, bytes);
      m.DurationSeconds = static_cast<uint64_t>(options.deal_seconds);
      for (const std::string& b : bytes) {
        std::vector<core::Bytes> leaves;
        for (size_t at = 0; at < b.size(); at += 4096) {
          const size_t n = std::min<size_t>(4096, b.size() - at);
          leaves.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                              b.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        shards[storage::ShardHash(core::AsBytes(b))] = std::move(leaves);
      }
      intents.push_back(nodetest::Packed(m));
    }
    RETURN_IF_ERROR(SetupBlock(intents, "intent"));
    ASSIGN_OR_RETURN(std::vector<std::string> ids, nodetest::OwnerIntents(Query(), owner));
    std::vector<zelk::wkt::Any> commits, finals;
    for (const std::string& id : ids) {
      ASSIGN_OR_RETURN(storage::MsgBatchCommit c,
                       nodetest::FullBatchCommit(Query(), owner, kChainId, id, keys));
      commits.push_back(nodetest::Packed(c));
      finals.push_back(nodetest::Packed(nodetest::FinalizeDeal(owner, id)));
    }
    RETURN_IF_ERROR(SetupBlock(commits, "batch commit"));
    return SetupBlock(finals, "finalisation");
  }

  // The proofs of the challenges open now whose deadline the next block still meets.
  core::Result<std::vector<chain::Tx>> Proofs() {
    chain::Context ctx = driver->CommittedContext();
    const storage::keeper::Keeper& k = Keeper();
    std::vector<storage::Hash> open;
    {
      auto st = k.store(ctx);
      const core::Bytes prefix = storage::keeper::OpenChallengesPrefix();
      ASSIGN_OR_RETURN(auto it, st.PrefixAscending(prefix));
      for (; it->Valid(); it->Next()) {
        core::ByteView key = it->Key();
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
      ASSIGN_OR_RETURN(storage::keeper::Found<storage::Challenge> c,
                       storage::keeper::GetChallenge(k, ctx, id));
      if (!c.found || c.value.Expired) continue;
      if (c.value.DeadlineUnix > 0 && c.value.DeadlineUnix < next) continue;
      auto leaves = shards.find(c.value.ShardHash);
      auto account = miner_accounts.find(c.value.MinerID);
      if (leaves == shards.end() || account == miner_accounts.end()) continue;
      storage::MsgSubmitProof m;
      m.Signer = account->second;
      m.ChallengeId.assign(id.begin(), id.end());
      m.Proof = storage::keeper::testing::ProofAnswer(c.value, leaves->second);
      txs.push_back(chain::Tx{{nodetest::Packed(m)}, kGas});
    }
    return txs;
  }
};

SteadyNetwork::SteadyNetwork(std::unique_ptr<State> state) : s_(std::move(state)) {}
SteadyNetwork::~SteadyNetwork() = default;

core::Result<std::unique_ptr<SteadyNetwork>> SteadyNetwork::Start(
    const SteadyNetworkOptions& options) {
  auto s = std::make_unique<State>();
  s->options = options;
  s->app.Accounts().DeclareModule(kMintModule, chain::kPermMint | chain::kPermSend);
  app::DefaultStorageOptions storage;
  storage.surface_pause = &s->pause;
  State* raw = s.get();
  storage.blocks = [raw](const storage::keeper::Keeper& keeper) {
    auto timed = std::make_unique<TimedBlockServices>(
        std::make_unique<storage::keeper::KeeperBlockServices>(keeper));
    raw->timed = timed.get();
    return std::unique_ptr<storage::keeper::BlockServices>(std::move(timed));
  };
  RETURN_IF_ERROR(s->app.WireDefaultStorage(std::move(storage)));
  RETURN_IF_ERROR(s->app.Start());
  s->driver = std::make_unique<chain::BlockDriver>(s->app.App(), std::string(kChainId));
  RETURN_IF_ERROR(s->Genesis());
  RETURN_IF_ERROR(s->Deals());
  if (s->timed != nullptr) s->timed->TakeBlock();
  return std::unique_ptr<SteadyNetwork>(new SteadyNetwork(std::move(s)));
}

core::Result<BlockCost> SteadyNetwork::Step() {
  ASSIGN_OR_RETURN(std::vector<chain::Tx> txs, s_->Proofs());
  BlockCost cost;
  cost.proofs = txs.size();
  const auto start = ThreadCpuTime();
  ASSIGN_OR_RETURN(chain::BlockResult r, s_->Block(txs));
  cost.block = ThreadCpuTime() - start;
  for (const chain::TxResult& tx : r.txs) {
    ++s_->sent;
    if (!tx.Ok()) {
      ++s_->refused;
      s_->last_refusal = tx.log;
    }
  }
  if (s_->timed != nullptr) cost.steps = s_->timed->TakeBlock();
  for (const auto& [name, d] : cost.steps) cost.end_steps += d;
  return cost;
}

uint64_t SteadyNetwork::Epoch() {
  chain::Context ctx = s_->driver->CommittedContext();
  auto e = storage::keeper::GetEpochState(s_->Keeper(), ctx);
  return e && e->found ? e->value.Index : 0;
}

int64_t SteadyNetwork::Height() const { return s_->height; }
int64_t SteadyNetwork::Time() const { return s_->time; }
uint64_t SteadyNetwork::ProofsSent() const { return s_->sent; }
uint64_t SteadyNetwork::ProofsRefused() const { return s_->refused; }
const std::string& SteadyNetwork::LastRefusal() const { return s_->last_refusal; }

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
    if (key.empty()) continue;
    const bool shared = std::find(std::begin(kShared), std::end(kShared), key[0]) !=
                        std::end(kShared);
    const std::string kind = core::HexEncode(key.first(shared && key.size() > 1 ? 2 : 1));
    ++size.kinds[kind].rows;
    size.kinds[kind].bytes += bytes;
  }
  RETURN_IF_ERROR(it->Close());
  return size;
}

}  // namespace zelk::bench
