// One segment's six shards, the fake gateway's upload plan that assigns them to a miner, and
// the owner's upload authorisations: what a test needs to push shards through an upload
// sidecar, in process or as the miner program's own mode.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/address_conversion.h"
#include "erasure/segment.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/bytes.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "proto/zelk/storage/query.zpb.h"
#include "uploadauth/envelope.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"

namespace zelk::fakenet::testing {

// The EVM chain id the owner signs authorisations for.
inline constexpr uint64_t kUploadChain = 31337;

// A private key of 32 bytes that differs by `seed`.
inline core::Bytes TestSecret(uint8_t seed) {
  core::Bytes s(32, 0);
  s[0] = 0x11;
  s[31] = seed;
  return s;
}

// The miner a plan assigns: its peer id, its wallet address and a view of the bytes it keeps
// for (intent id, shard hash); empty when it holds none.
struct AssignedMiner {
  std::string peer;
  eth::Address address;
  std::function<core::Bytes(const std::string& intent, const std::string& hash)> stored;
  std::string Evm() const { return eth::ChecksumHex(address); }
};

// The six shards of one segment of an intent; `hash_prefix` ("" or "0x") is how the plan
// writes their hashes.
struct UploadSegment {
  std::string intent;
  std::vector<core::Bytes> shards;
  std::string hash_prefix;

  static UploadSegment Make(std::string intent, uint8_t seed, std::string hash_prefix) {
    core::Bytes segment(4 * 20000);
    for (size_t i = 0; i < segment.size(); ++i) {
      segment[i] = static_cast<uint8_t>(i * 131 + (i >> 9) + seed);
    }
    return {std::move(intent),
            erasure::EncodeSegment(erasure::Code::New(4, 2).value(), segment).value(),
            std::move(hash_prefix)};
  }
  std::string Commitment(size_t i) const { return p2pnet::ShardCommitment(shards[i]); }
  std::string PlanHash(size_t i) const { return hash_prefix + Commitment(i); }
};

// Where the plan says the miner can be reached: its own addresses, its circuit addresses and
// the relays the client warms up.
struct PlanRoutes {
  std::vector<std::string> public_addrs = {};
  std::vector<std::string> relay_addrs = {};
  std::vector<std::string> relays = {};
};

inline nlohmann::json UploadPlan(const UploadSegment& seg, const eth::PrivateKey& owner,
                                 const AssignedMiner& miner, const PlanRoutes& routes) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < seg.shards.size(); ++i) {
    list.push_back({{"segment_id", 0},
                    {"shard_index", i},
                    {"shard_hash", seg.PlanHash(i)},
                    {"shard_size", seg.shards[i].size()},
                    {"miner_evm", miner.Evm()},
                    {"peer_id", miner.peer},
                    {"public_addrs", routes.public_addrs},
                    {"relay_addrs", routes.relay_addrs},
                    {"auth_ready", true}});
  }
  return {{"intent_id", seg.intent},
          {"user", eth::ChecksumHex(eth::AddressOf(owner))},
          {"file_root", "froot"},
          {"chain_id", kUploadChain},
          {"relays", routes.relays},
          {"auth", {{"verifying_contract", "0x0000000000000000000000000000000000000a03"}}},
          {"shards", list}};
}

// The owner's authorisation of shard i for the miner.
inline uploadauth::Envelope SignShard(const UploadSegment& seg, size_t i,
                                      const eth::PrivateKey& owner, const AssignedMiner& miner,
                                      uint64_t nonce) {
  uploadauth::Upload up;
  up.intent_id = uploadauth::ParseIntentID(seg.intent).value();
  up.shard_hash = uploadauth::ParseShardHash(seg.Commitment(i)).value();
  up.shard_size = seg.shards[i].size();
  up.miner = miner.address;
  up.nonce = nonce;
  up.expiry = static_cast<uint64_t>(std::time(nullptr) + 600);
  return {"0x" + core::HexEncode(uploadauth::Sign(kUploadChain, owner, up)), up.nonce, up.expiry};
}

// The chain's account text of a key.
inline std::string AccountOf(const eth::PrivateKey& key) {
  return config::LegacyAddressToBech32(eth::ChecksumHex(eth::AddressOf(key))).value();
}

// The chain's record of the intent: the owner's, with all six shards assigned to `miner`.
inline storage::IntentView ChainIntent(const UploadSegment& seg, const eth::PrivateKey& owner,
                                const std::string& miner_account) {
  storage::IntentView v;
  v.IntentId = seg.intent;
  v.User = AccountOf(owner);
  v.FileRoot = "froot";
  for (size_t i = 0; i < seg.shards.size(); ++i) {
    storage::StorageAssignment a;
    a.MinerAddress = miner_account;
    a.SegmentIndex = 0;
    a.ShardIndex = static_cast<int32_t>(i);
    a.ShardHash = seg.Commitment(i);
    a.ShardSize = static_cast<int64_t>(seg.shards[i].size());
    v.Assignments.push_back(std::move(a));
  }
  return v;
}

}  // namespace zelk::fakenet::testing
