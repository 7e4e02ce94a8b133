// The gateway's chain-state reads in the node mode, answered through the application's query
// router on the node's committed state, in the forms the scripted gateway gives
// (gateway_routes.cc). Records are in their plain JSON form (numbers as numbers, empty fields left
// out) unless said.
//
//   GET /status                        {"chain_id", "params" (the storage parameters),
//                                      "unbonding_time_seconds" (the staking module's)}
//   GET /params                        the storage module's parameters
//   GET /miners/{addr}                 the miner view with "stake_wei"; 404 for an address the
//                                      registry does not hold
//   GET /miners                        {"miners": [...]}: every miner view in miner id order,
//                                      each with "stake_wei"
//   GET /miners/{addr}/rewards         the rewards view with "total_earned_wei",
//                                      "total_released_wei" and "claimable_wei"; 404 for an
//                                      address the registry does not hold
//   GET /challenges?pending=true&miner=<m>   {"challenges": [...], "returned", "truncated",
//                                      "kept_since_unix"} in the protobuf JSON mapping, each
//                                      "intent_id" the bare 64 hex digits (pending=true: open
//                                      challenges only; closed ones reach back to
//                                      kept_since_unix)
//   GET /delete-tasks?status=&miner=&limit=&offset=   {"tasks": [...], "returned", "truncated"}
//   GET /repairs/chain?intent_id=&status=&limit=&offset=   {"tasks": [...], ...}
//   GET /intents/{id}                  the intent view, each segment with "segment_id" and
//                                      "segment_root" and each assignment with "segment_id",
//                                      and its miner's "endpoint" and "miner_id" (the upload
//                                      plan keys); 404 with the module's "intent <id> not
//                                      found" when the chain holds no such intent, and "intent
//                                      not found" for an id the module refuses; a terminated
//                                      intent reads as terminated (its segments gone once
//                                      purged)
//   GET /manifests/{id}                {"intent_id", "plan"}: the upload plan a download reads:
//                                      "file_name", "file_size", "segment_size", "file_root",
//                                      "segment_roots", "segments" (each "segment_id",
//                                      "segment_root", "shard_hashes"), "assignments" (each
//                                      "segment_id", "shard_index", "shard_hash", "shard_size",
//                                      "miner_address" and the miner's registered "endpoint"),
//                                      "receipts" (empty), "erasure" ("data_shards",
//                                      "parity_shards") and, for a private intent, "encryption"
//                                      ("algorithm", "key_hash", "nonce_base64"); 404 as above
//   GET /intents/{id}/shards           {"intent_id", "shards": [...]}: each assigned slot with
//                                      "segment_id", "shard_index", "miner_address",
//                                      "endpoint", "shard_hash", "shard_size" and "committed"
//                                      (the chain holds its miner's receipt), then committed
//                                      rows for receipts of reassigned slots
//   GET /upload-sessions?user=<addr>[&limit=<n>][&page_key=<key>]
//                                      {"sessions": [...], "next_key"}: a page of the user's
//                                      sessions in the module's order (limit 0 or none: 256, at
//                                      most 1000), from page_key on; a non-empty next_key asks
//                                      for the next page; a bad limit or page key answers 400
//   GET /user-intents?user=<addr>      {"intents": [...]}: the owner's intent views
// An intent's "intent_id" is its bare 64 hex digits in every answer (the chain's views write
// "intent_<hex>"); /intents/{id} takes either form.
//   GET /agent-keys?master=<addr>      {"keys": [...]}
//   GET /agent-keys/encryption-key?owner=<addr>   the key record with "encryption_public_key"
//   GET /agent-keys/{addr}/allowance   the allowance record
//   GET /agent-keys/{addr}/token-policies  {"mode", "policies": [{"agent_address", "token",
//                                      "per_action_limit", "daily_limit", "daily_used",
//                                      "day_reset_at"}], "token_mode" (0 or 1),
//                                      "token_mode_name" ("whitelist" or "all")}
//
// Addresses are taken in either text form ("0x" or bech32) and asked as bech32. Lists are
// always arrays (never null). A query the module refuses answers 400 with its text, an absent
// record 404, any other failure 502. Routes not listed (the fee market, which no module of the
// application keeps, upload plans, the relay, shard bytes) answer nothing here.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeStateRoute(ChainNode& node, const RouteMatch& match,
                                              const FakeRequest& request);

// Calls `each` for every registered miner in miner id order, up to the gateway's list bound
// (100,000), a page at a time; a failed query is the reply.
std::expected<void, FakeReply> ForEachNodeMiner(
    ChainNode& node, const std::function<void(const storage::MinerView&)>& each);

// The chain's view of intent `id` (bare hex or "intent_<hex>"); an id the module refuses is
// 404 "intent not found", one it holds no intent of 404 with the module's "intent <id> not
// found" (the id as asked).
std::expected<storage::IntentView, FakeReply> NodeIntentView(ChainNode& node,
                                                             const std::string& id);

}  // namespace zelk::fakenet
