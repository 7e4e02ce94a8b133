/*
 * Builds the messages that carry a storage deal from miner registration to finalizing, with fixed
 * keys so that each run has the same accounts. Registration, intent and finalize messages are made
 * from their arguments alone, while the batch commit first asks the chain who was assigned which
 * shard, so the intent has to be on chain before it. Queries go through a function the caller
 * passes, which lets the same code work on a node in this process or elsewhere.
 */
#include "testing/fakenet/node/testing/node_deals.h"

#include <map>

#include "platform/chain/any.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/eth/address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"
#include "platform/proto/message.h"
#include "proto/zelk/storage/query.zpb.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::fakenet::nodetest {
namespace {

// 500 OST, the module's default minimum stake, and its minimum capacity.
constexpr std::string_view kStakeWei = "500000000000000000000";
constexpr uint64_t kCapacityBytes = 300'000'000'000;

// Marshals the request, passes it to `query` and decodes the answer into a new Response; the first
// step that fails ends it with that step's error.
template <typename Response>
core::Result<Response> Ask(const QueryFn& query, std::string_view path,
                           const proto::Message& request) {
  ASSIGN_OR_RETURN(core::Bytes bytes, request.Marshal());
  ASSIGN_OR_RETURN(core::Bytes answer, query(path, bytes));
  Response response;
  RETURN_IF_ERROR(proto::UnmarshalFresh(response, answer));
  return response;
}

// Takes only "intent_" followed by hex for exactly as many bytes as a Hash holds. A bare hex id, a
// short one or bad hex gives the same error.
core::Result<storage::Hash> IntentHash(std::string_view intent_id) {
  constexpr std::string_view kPrefix = "intent_";
  if (!intent_id.starts_with(kPrefix))
    return core::Fail("not an intent id: " + std::string(intent_id));
  auto bytes = core::HexDecode(intent_id.substr(kPrefix.size()));
  storage::Hash h{};
  if (!bytes || bytes->size() != h.size()) {
    return core::Fail("not an intent id: " + std::string(intent_id));
  }
  std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

}  // namespace

// The secret is 62 times 'a', then '0' and a digit: miner 0 ends in "01", miner 5 in "06". The
// digit is '1' + i, so i has to stay within 0 to 8; 9 would give ':', which is no hex digit.
Signer DealMiner(int i) {
  std::string secret(64, 'a');
  secret[62] = '0';
  secret[63] = static_cast<char>('1' + i);
  return Signer::FromHex(secret);
}

Signer DealOwner() {
  return Signer::FromHex("b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b1");
}

void FundDealAccounts(NodeGenesis& genesis) {
  const chain::Coins plenty =
      *chain::Coins::Of("wei", *chain::Int::FromString("1000000000000000000000000000"));
  genesis.accounts.push_back({DealOwner().address, plenty});
  for (int i = 0; i < kDealMiners; ++i) genesis.accounts.push_back({DealMiner(i).address, plenty});
}

zelk::wkt::Any Packed(const proto::Message& m) { return *chain::PackAny(m); }

zelk::wkt::Any RegisterMiner(const Signer& miner, const std::string& endpoint) {
  storage::MsgRegisterMiner msg;
  msg.Signer = miner.bech32;
  msg.Endpoint =
      endpoint.empty() ? "https://" + miner.bech32.substr(0, 12) + ".miner.example" : endpoint;
  msg.CapacityBytes = kCapacityBytes;
  msg.Stake = *core::ParseIntegerLiteral(kStakeWei);
  const auto key = miner.key.ToPublicKey().Compressed();
  msg.PublicKey = "0x" + core::HexEncode(core::ByteView(key.data(), key.size()));
  return Packed(msg);
}

storage::MsgCreateIntent CreateIntent(const Signer& owner, uint32_t salt) {
  return storage::keeper::testing::IntentMessage(owner.address, {8000}, salt);
}

// The segment size is four times the first shard's, as four of the six shards hold data: shards of
// 2,000 bytes make a segment of 8,000. The hashes that IntentMessage put in are replaced by those
// of the real bytes, and SealRoots comes last so that it works on the final hashes.
storage::MsgCreateIntent CreateIntentOf(const Signer& owner,
                                        const std::vector<std::string>& shards) {
  const uint32_t shard_size = shards.empty() ? 0 : uint32_t(shards[0].size());
  storage::MsgCreateIntent m =
      storage::keeper::testing::IntentMessage(owner.address, {4 * shard_size});
  m.ShardHashes.clear();
  for (const std::string& shard : shards) {
    const storage::Hash h = storage::ShardHash(core::AsBytes(shard));
    m.ShardHashes.emplace_back(h.begin(), h.end());
  }
  storage::keeper::testing::SealRoots(m);
  return m;
}

core::Result<std::vector<std::string>> OwnerIntents(const QueryFn& query, const Signer& owner) {
  storage::QueryUserIntentsRequest ask;
  ask.User = owner.bech32;
  ASSIGN_OR_RETURN(auto answer, Ask<storage::QueryUserIntentsResponse>(
                                    query, "/zelk.storage.Query/UserIntents", ask));
  std::vector<std::string> ids;
  for (const storage::IntentView& v : answer.Intents) ids.push_back(v.IntentId);
  return ids;
}

// Works in two passes. The first turns each assignment into a receipt and files the same shard as
// a row under its miner's id; the second signs each miner's rows once. A miner with two shards
// thus adds two receipts but one signature.
core::Result<storage::MsgBatchCommit> FullBatchCommit(const QueryFn& query, const Signer& owner,
                                                      std::string_view chain_id,
                                                      std::string_view intent_id,
                                                      const std::vector<Signer>& more_miners) {
  ASSIGN_OR_RETURN(storage::Hash id, IntentHash(intent_id));
  storage::QueryIntentViewRequest ask;
  ask.IntentId = std::string(intent_id);
  ASSIGN_OR_RETURN(auto view, Ask<storage::QueryIntentViewResponse>(
                                  query, "/zelk.storage.Query/IntentView", ask));
  if (view.Intent.Assignments.empty()) {
    return core::Fail("intent " + std::string(intent_id) + " has no assignments");
  }
  std::map<std::string, Signer> keys;
  // emplace keeps the first entry of an address, so a signer in `more_miners` with a deal miner's
  // address changes nothing.
  for (int i = 0; i < kDealMiners; ++i) keys.emplace(DealMiner(i).bech32, DealMiner(i));
  for (const Signer& s : more_miners) keys.emplace(s.bech32, s);
  std::map<std::string, uint32_t> ids;
  storage::MsgBatchCommit m;
  m.Signer = owner.bech32;
  m.IntentId.assign(id.begin(), id.end());
  std::map<uint32_t, std::vector<storage::ReceiptRow>> rows;
  std::map<uint32_t, const Signer*> signers;
  for (const storage::StorageAssignment& a : view.Intent.Assignments) {
    auto key = keys.find(a.MinerAddress);
    if (key == keys.end()) return core::Fail("no key of assigned miner " + a.MinerAddress);
    // The chain is asked once for each miner, however many shards it was assigned.
    if (!ids.contains(a.MinerAddress)) {
      storage::QueryMinerViewRequest who;
      who.MinerAddress = a.MinerAddress;
      ASSIGN_OR_RETURN(auto miner, Ask<storage::QueryMinerViewResponse>(
                                       query, "/zelk.storage.Query/MinerView", who));
      ids[a.MinerAddress] = miner.Miner.MinerId;
    }
    const uint32_t miner_id = ids[a.MinerAddress];
    auto hash = core::HexDecode(a.ShardHash);
    if (!hash || hash->size() != 32) return core::Fail("assignment without a shard hash");
    storage::ShardCommit c;
    c.MinerId = miner_id;
    c.SegmentIndex = uint32_t(a.SegmentIndex);
    c.ShardIndex = uint32_t(a.ShardIndex);
    c.ShardHash = *hash;
    m.Receipts.push_back(c);
    // The row repeats the receipt in narrower fields: the segment index has to fit 16 bits and the
    // shard index 8, or the signed row would differ from the receipt.
    storage::ReceiptRow row;
    row.SegmentIndex = uint16_t(a.SegmentIndex);
    row.ShardIndex = uint8_t(a.ShardIndex);
    std::copy(c.ShardHash.begin(), c.ShardHash.end(), row.ShardHash.begin());
    rows[miner_id].push_back(row);
    // Pointing into `keys` is sound because a std::map does not move its elements and nothing is
    // added to it after the loops above.
    signers[miner_id] = &key->second;
  }
  // The map is ordered, so signatures come out by ascending miner id, whatever order the
  // assignments had.
  for (const auto& [miner_id, r] : rows) {
    // The digest takes in the chain id, the miner, its rows and the intent, so `chain_id` must be
    // the one the commit is checked against.
    ASSIGN_OR_RETURN(
        storage::Hash digest,
        storage::BatchHash(chain_id, miner_id, r, storage::kStoragePrecompileAddress, id));
    const eth::Signature sig =
        eth::Sign(signers[miner_id]->key, eth::PersonalMessageDigest(digest));
    storage::MinerBatchSig s;
    s.MinerId = miner_id;
    s.Signature.assign(sig.begin(), sig.end());
    m.Signatures.push_back(s);
  }
  return m;
}

// An id that IntentHash refuses leaves IntentId empty; no error is reported here.
storage::MsgFinalizeDeal FinalizeDeal(const Signer& owner, std::string_view intent_id) {
  storage::MsgFinalizeDeal m;
  m.Signer = owner.bech32;
  if (auto id = IntentHash(intent_id)) m.IntentId.assign(id->begin(), id->end());
  return m;
}

// The function holds a reference, so the node must outlive it. A non-zero answer code becomes an
// error: the answer's own if it has one, else "query failed".
QueryFn NodeQuery(ChainNode& node) {
  return [&node](std::string_view path, const core::Bytes& request) -> core::Result<core::Bytes> {
    ChainNode::QueryResult q = node.Query(path, request);
    if (q.answer.code != 0) {
      return std::unexpected(q.answer.error ? *q.answer.error : core::Error::New("query failed"));
    }
    return q.answer.value;
  };
}

}  // namespace zelk::fakenet::nodetest
