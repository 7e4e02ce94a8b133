// The records the fake gateway answers from. They are JSON values as the gateway writes them,
// so tests can give any shape a real gateway might (a number where text is expected, a missing
// key); the fake writes them back with Go's JSON rules (keys sorted) and a line feed.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/bytes.h"

namespace zelk::fakenet {

// What POST /tx/broadcast received: the decoded tx_bytes (base64 in the request) and the
// signature and public key texts as sent.
struct Broadcast {
  core::Bytes tx_bytes;
  std::string signature;
  std::string public_key;
};

struct GatewayState {
  // GET /status: {"chain_id": ..., "params": <params>} plus every member of status_extra.
  std::string chain_id = "zelk-testnet-v2";
  nlohmann::json status_extra = nlohmann::json::object();
  // GET /params, and "params" inside /status.
  nlohmann::json params = nlohmann::json::object();
  // GET /p2p/relay: {"relay_addrs": [...]}.
  std::vector<std::string> relay_addrs;
  // GET /miners/<0x address> (keys are lower-case "0x" addresses; absent: 404), and GET /miners:
  // {"miners": [...]}, every record in key order with "miner_address" set to its key when absent.
  std::map<std::string, nlohmann::json> miners;
  // GET /miners/<0x address>/rewards (absent: 404).
  std::map<std::string, nlohmann::json> rewards;
  // GET /challenges?pending=true&miner=<miner>: {"challenges": [...]}, keyed by the miner text
  // as the request gives it (a "0x" address in any letter case matches).
  std::map<std::string, std::vector<nlohmann::json>> challenges;
  // GET /delete-tasks?status=<s>&miner=<m>&limit=<n>&offset=<o>: {"tasks": [...]}, the rows of
  // delete_tasks[<s>] from the offset on, at most limit of them, whatever the miner text. An
  // entry of delete_task_pages keyed "<s>@<o>" answers that page instead, as given.
  std::map<std::string, std::vector<nlohmann::json>> delete_tasks;
  std::map<std::string, nlohmann::json> delete_task_pages;
  // GET /intents/<intent id> (absent: 404).
  std::map<std::string, nlohmann::json> intents;
  // POST /tx/broadcast. The next entry of broadcast_script, when there is one, answers the
  // broadcast (and is spent): an object with "code" and "log" (a rejection; its log is kept for
  // /txs/<hash>/result) or any other answer. Otherwise a broadcast_answer with a non-zero
  // "code" answers it. Otherwise the transaction is checked (broadcast_check.h) against the
  // account of its signer in `accounts`, else in the chain node's accounts: a refusal answers
  // its code, and an accepted transaction answers broadcast_answer and, when
  // include_broadcasts, is included at once (the account's "nonce", and the node's sequence,
  // go up by one). A missing "txhash" is filled with the upper-case hex SHA-256 of the
  // transaction bytes, a missing "code" with 0.
  nlohmann::json broadcast_answer = nlohmann::json::object();
  std::deque<nlohmann::json> broadcast_script;
  bool include_broadcasts = true;
  std::vector<Broadcast> broadcasts;
  // GET /mempool/txs/<hash>: {"txhash", "in_mempool"}, true for the hashes here. An accepted
  // transaction that is not included (include_broadcasts false) waits here; a test drops it
  // from the pool by erasing it, as a node's pool lets a transaction go without running it.
  std::set<std::string> pool;
  // GET /txs/<hash>/result: {"log": ...} of each refused transaction (absent: 404).
  std::map<std::string, std::string> tx_logs;
  // GET /accounts/<address>, keyed by the address text as requested (bech32, or a lower-case
  // "0x" address); absent: the chain node's account of that address, else 404. The broadcast check reads "account_number" and "nonce".
  std::map<std::string, nlohmann::json> accounts;
  // GET /upload/plan?intent=<id>: the upload plan of an intent, keyed by the id as the query
  // gives it (absent: 404).
  std::map<std::string, nlohmann::json> upload_plans;
  // POST /tx/build and POST /tx/exec (tx_build.h): answers given as they are, each spent by one
  // call, before the fake builds from the node's state.
  std::deque<nlohmann::json> tx_build_script;
  std::deque<nlohmann::json> tx_exec_script;
  // GET /fee-market, as the gateway writes it: the base fee and the gas prices clients read.
  nlohmann::json fee_market = {{"base_fee_wei", "47619047620"},
                               {"suggested_gas_price_wei", "47619047620"},
                               {"min_gas_price_wei", "47619047620"}};
  // The repair path (repair_routes.h): shard grids by intent id, relayed shards by hash.
  std::map<std::string, nlohmann::json> shard_grids;
  std::map<std::string, std::string> relay_shards;
};

}  // namespace zelk::fakenet
