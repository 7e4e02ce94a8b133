/*
 * Turns the plan's JSON text into a Plan and compares it with what was asked for. ParsePlan stops
 * at the first error, so a caller gets a whole plan or none, but it judges only the JSON's form.
 * Values are compared in CheckPlan, a separate call that has to follow before the plan is relied
 * on.
 */
#include "uploadclient/plan.h"

#include "platform/core/go_fields.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "uploadauth/typed_data.h"

namespace zelk::uploadclient {
namespace {

// The largest plan read: the body limit of the plan fetch.
constexpr size_t kMaxPlanBytes = 4 << 20;

// The caller has already made sure that `j` is an object. Values aren't judged here, so a shard
// without a size or a peer id still reads well.
core::Result<PlanShard> ReadShard(const nlohmann::ordered_json& j) {
  PlanShard s;
  const core::GoFields f(j, "PlanShard");
  RETURN_IF_ERROR(f.Int32("segment_id", s.SegmentID));
  RETURN_IF_ERROR(f.Text("segment_root", s.SegmentRoot));
  RETURN_IF_ERROR(f.Int32("shard_index", s.ShardIndex));
  RETURN_IF_ERROR(f.Text("shard_hash", s.ShardHash));
  RETURN_IF_ERROR(f.Int64("shard_size", s.ShardSize));
  RETURN_IF_ERROR(f.Text("miner", s.Miner));
  RETURN_IF_ERROR(f.Text("miner_evm", s.MinerEVM));
  RETURN_IF_ERROR(f.Text("peer_id", s.PeerID));
  RETURN_IF_ERROR(f.TextList("direct_addrs", s.DirectAddrs));
  RETURN_IF_ERROR(f.TextList("local_addrs", s.LocalAddrs));
  RETURN_IF_ERROR(f.TextList("public_addrs", s.PublicAddrs));
  RETURN_IF_ERROR(f.TextList("relay_addrs", s.RelayAddrs));
  RETURN_IF_ERROR(f.TextList("transports", s.Transports));
  RETURN_IF_ERROR(f.TextList("paths", s.Paths));
  RETURN_IF_ERROR(f.Bool("auth_ready", s.AuthReady));
  return s;
}

}  // namespace

core::Result<Plan> ParsePlan(std::string_view text) {
  ASSIGN_OR_RETURN(const nlohmann::ordered_json doc, core::ReadJson(text, kMaxPlanBytes));
  if (!doc.is_object()) {
    return core::Fail(core::GoValueMismatch(doc, "uploadclient.Plan"));
  }
  Plan plan;
  const core::GoFields f(doc, "Plan");
  RETURN_IF_ERROR(f.Text("intent_id", plan.IntentID));
  RETURN_IF_ERROR(f.Text("user", plan.User));
  RETURN_IF_ERROR(f.Text("file_root", plan.FileRoot));
  RETURN_IF_ERROR(f.Uint64("chain_id", plan.ChainID));
  ASSIGN_OR_RETURN(const nlohmann::ordered_json* auth, f.Object("auth", "uploadclient.PlanAuth"));
  // Without this record the contract text stays empty, which CheckPlan accepts.
  if (auth != nullptr) {
    const core::GoFields a(*auth, "PlanAuth");
    RETURN_IF_ERROR(a.Text("verifying_contract", plan.Auth.VerifyingContract));
    RETURN_IF_ERROR(a.Int64("max_validity_seconds", plan.Auth.MaxValidity));
  }
  RETURN_IF_ERROR(f.TextList("relays", plan.Relays));
  if (const auto* shards = f.Find("shards"); shards != nullptr && !shards->is_null()) {
    if (!shards->is_array()) {
      return core::Fail(f.Refuse("shards", core::GoKindOf(*shards), "[]uploadclient.PlanShard"));
    }
    for (const auto& item : *shards) {
      // A null element becomes a default shard instead of being dropped, so the shards after it
      // keep their positions: [null, {}] gives two entries.
      if (item.is_null()) {
        plan.Shards.emplace_back();
        continue;
      }
      if (!item.is_object()) {
        return core::Fail(f.Refuse("shards", core::GoKindOf(item), "uploadclient.PlanShard"));
      }
      ASSIGN_OR_RETURN(PlanShard shard, ReadShard(item));
      plan.Shards.push_back(std::move(shard));
    }
  }
  return plan;
}

core::Status CheckPlan(const Plan& plan, std::string_view requested, uint64_t chain_id) {
  // A plan that names no intent passes. Otherwise the match is exact, so `requested` has to arrive
  // already trimmed.
  if (!plan.IntentID.empty() && plan.IntentID != requested) {
    return core::Fail("upload plan: intent id " + core::Quote(plan.IntentID) +
                      " does not match the request " + core::Quote(requested));
  }
  // Zero on either side means unknown and skips the comparison: 0 against 5 passes, 7 against 5
  // fails.
  if (plan.ChainID != 0 && chain_id != 0 && plan.ChainID != chain_id) {
    return core::Fail("upload plan: chain id " + std::to_string(plan.ChainID) +
                      " does not match the configured " + std::to_string(chain_id));
  }
  const std::string precompile = "0x" + core::HexEncode(uploadauth::kVerifyingContract);
  // ASCII case is ignored, so a mixed-case checksummed address matches, but one written without
  // its 0x does not. An empty text passes.
  if (!plan.Auth.VerifyingContract.empty() &&
      !core::EqualFoldASCII(plan.Auth.VerifyingContract, precompile)) {
    return core::Fail("upload plan: verifying contract " + plan.Auth.VerifyingContract +
                      " is not the storage precompile");
  }
  return {};
}

std::string NormalShardHash(std::string_view hash) {
  // "0xAB12" and "AB12" both end as "ab12". Only one prefix is taken off, and a bare "0x" becomes
  // empty.
  if (hash.size() > 1 && hash.starts_with("0x")) hash.remove_prefix(2);
  std::string out(hash);
  // The cast to unsigned char matters, since tolower is undefined for the negative values that a
  // plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace zelk::uploadclient
