// The gateway's reads of the storage module's key envelopes, shares, collections, records,
// providers, quotes and miner exit status in the node mode, through the application's query
// router on the node's committed state (the quote through the keeper's own fee rule). Records
// are in their plain JSON form (numbers as numbers, amounts as decimal text, empty fields left
// out); every "intent_id" is its bare 64 hex digits.
//
//   GET  /key-envelopes?intent_id=&recipient=&recipient_type=&share_id=&include_revoked=true
//        &limit=&offset=                {"envelopes": [...], "returned", "truncated"}
//   GET  /shares?intent_id=&owner=&intent_owner=&recipient=&share_id=&include_revoked=true
//                                       {"shares": [{"share_id", "intent_id", "owner",
//                                       "creator", "recipient", "recipient_type",
//                                       "data_key_hash", "created_at_unix", "expires_at_unix",
//                                       "revoked"}], "envelopes": [...]}: the envelopes that
//                                       belong to a share, one share per share id
//   GET  /collections/{id}              the collection record; 404 "collection not found"
//   GET  /collections/{id}/records?kind=&key=&parent=&after=&before=&limit=&offset=
//        &reverse=true                  {"collection", "filter", "records": [...]}
//   GET  /user-collections?user=        {"user", "user_evm", "collections": [...]}
//   GET  /collection/{id}/files         {"collection_id", "files": [{"record_id",
//                                       "intent_id", "file_name", "file_root", "file_size",
//                                       "kind", "key", "encrypted", "status"}]}: the records
//                                       that name an intent the chain still holds
//   POST /storage/quote                 {"file_size", "policy": {"duration"}, ...} ->
//                                       {"required_fee", "non_refundable_fee", "total_fee",
//                                       "fee_breakdown": {"deposit_wei", "create_intent_wei",
//                                       "batch_commit_wei", "finalize_wei",
//                                       "service_total_wei"}, "file_size", "duration_seconds"}
//   GET  /storage/providers?shard_hash=&shard_cid=&intent_id=
//                                       {"providers": [{"miner_address", "endpoint",
//                                       "shard_hash", "intent_id", "segment_index",
//                                       "shard_index"}]}: the miners holding a receipt of the
//                                       shard, or the intent's assigned miners; 400 without
//                                       any of the three
//   GET  /miners/{addr}/exit-status     the module's exit-status view; 404 "miner not found"
//
// The module does not look envelopes up by share id: a share id filter reads the other
// filters' envelopes a page at a time (at most 10,000) and keeps that share's.
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeStorageRoute(ChainNode& node, const RouteMatch& match,
                                                const FakeRequest& request);

}  // namespace zelk::fakenet
