// Deals on a fake node for the node mode's tests and benchmark, made of signed transactions as
// a client and its miners make them: six miners registered by their own MsgRegisterMiner, an
// owner's MsgCreateIntent, the owner's MsgBatchCommit of every shard co-signed by the assigned
// miners (each over the receipt-batch digest of its rows, EIP-191), and MsgFinalizeDeal.
//
// The commit reads the chain through `query` (an ABCI path and request to the answer's bytes):
// the intent's assignments with their shard hashes (IntentView) and each assigned miner's id
// (MinerView).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/google/protobuf/any.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet::nodetest {

inline constexpr int kDealMiners = 6;

// Miner i of 0..5, and the owner of the deals.
Signer DealMiner(int i);
Signer DealOwner();
// Funds the owner and the six miners (stakes and fees, in wei).
void FundDealAccounts(NodeGenesis& genesis);

// The miner's registration: the module's minimum stake and capacity, and `endpoint` (empty: an
// endpoint of its own that nothing serves).
zelk::wkt::Any RegisterMiner(const Signer& miner, const std::string& endpoint = "");
// A one-segment intent of 8,000 bytes of the owner's, its shard hashes marked by `salt`.
storage::MsgCreateIntent CreateIntent(const Signer& owner, uint32_t salt);
// A one-segment intent of the owner's whose six shards are `shards` (all of one size, four of
// data and two of parity), their hashes the storage rules' shard hashes of the bytes.
storage::MsgCreateIntent CreateIntentOf(const Signer& owner,
                                        const std::vector<std::string>& shards);
zelk::wkt::Any Packed(const proto::Message& m);

using QueryFn =
    std::function<core::Result<core::Bytes>(std::string_view path, const core::Bytes& request)>;

// The intent ids ("intent_<hex>") of the owner's intents, in the module's order.
core::Result<std::vector<std::string>> OwnerIntents(const QueryFn& query, const Signer& owner);
// The batch commit of every assigned shard of `intent_id` (its hash as the view gives it),
// signed by the deal miners and `more_miners` for `chain_id`. Errors: the queries', "intent
// <id> has no assignments", "no key of assigned miner <addr>", "assignment without a shard
// hash".
core::Result<storage::MsgBatchCommit> FullBatchCommit(const QueryFn& query, const Signer& owner,
                                                      std::string_view chain_id,
                                                      std::string_view intent_id,
                                                      const std::vector<Signer>& more_miners = {});
storage::MsgFinalizeDeal FinalizeDeal(const Signer& owner, std::string_view intent_id);

// A query straight to the node's router.
QueryFn NodeQuery(ChainNode& node);

}  // namespace zelk::fakenet::nodetest
