// The gateway's upload plan of one intent (GET <gateway>/upload/plan?intent=<id>), read from
// JSON with unknown keys ignored:
//   {"intent_id": text, "user": text, "file_root": text, "chain_id": uint64,
//    "auth": {"verifying_contract": text, "max_validity_seconds": int64},
//    "relays": [text], "shards": [PlanShard]}
//   PlanShard := {"segment_id": int32, "segment_root": text, "shard_index": int32,
//    "shard_hash": text, "shard_size": int64, "miner": text, "miner_evm": text,
//    "peer_id": text, "direct_addrs": [text], "local_addrs": [text], "public_addrs": [text],
//    "relay_addrs": [text], "transports": [text], "paths": [text], "auth_ready": bool}
// A null value leaves its field at zero; a value of another type fails the whole plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::uploadclient {

struct PlanAuth {
  std::string VerifyingContract;
  int64_t MaxValidity = 0;  // carried, not used
};

struct PlanShard {
  int32_t SegmentID = 0;
  std::string SegmentRoot;
  int32_t ShardIndex = 0;
  std::string ShardHash;
  int64_t ShardSize = 0;  // below 1: unknown
  std::string Miner;      // carried, not used
  std::string MinerEVM;
  std::string PeerID;
  std::vector<std::string> DirectAddrs;
  std::vector<std::string> LocalAddrs;
  std::vector<std::string> PublicAddrs;
  std::vector<std::string> RelayAddrs;
  std::vector<std::string> Transports;  // carried, not used
  std::vector<std::string> Paths;       // carried, not used
  bool AuthReady = false;
};

struct Plan {
  std::string IntentID;
  std::string User;
  std::string FileRoot;
  uint64_t ChainID = 0;
  PlanAuth Auth;
  std::vector<std::string> Relays;
  std::vector<PlanShard> Shards;
};

// The JSON form above. Errors: the JSON reader's, and
// "json: cannot unmarshal <kind> into Go struct field <Record>.<key> of type <type>".
[[nodiscard]] core::Result<Plan> ParsePlan(std::string_view text);

// The checks of a fetched plan against the request (`requested`, trimmed) and the configured
// chain id (0: unknown). Errors, in the order checked:
//   "upload plan: intent id %q does not match the request %q"
//   "upload plan: chain id %d does not match the configured %d"
//   "upload plan: verifying contract %s is not the storage precompile"
[[nodiscard]] core::Status CheckPlan(const Plan& plan, std::string_view requested,
                                     uint64_t chain_id);

// The hash text as compared: one leading "0x" removed when the text is longer than one
// character, then lower-cased.
std::string NormalShardHash(std::string_view hash);

}  // namespace zelk::uploadclient
