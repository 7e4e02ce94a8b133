/*
 * Decodes a broadcast transaction and settles its repair messages in order on a copy of the chain
 * state, which replaces the original only when no message was refused. Both kinds of message find
 * their task by recomputing ids from the stored tasks. A completion passes only in the state that
 * a claim leaves behind: claimed by the same signer, at the leaf index the claim fixed. Later
 * messages see the effects of earlier ones, so a claim and its completion may share one
 * transaction.
 */
#include "testing/fakenet/repair_chain.h"

#include <algorithm>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/proto/message.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::fakenet {
namespace {

BroadcastRefusal Refuse(std::string log) { return {kCodeRepairRefused, std::move(log)}; }

// The messages carry a hashed id while the stored tasks carry a text one, so the hash is computed
// anew for each task and compared. Tasks whose text does not parse are passed over. The result
// points into `chain.repair_tasks` and holds only until that list changes; null means no match.
storage::RepairTaskView* FindByID(ChainState& chain, const core::Bytes& id) {
  for (storage::RepairTaskView& t : chain.repair_tasks) {
    const std::string_view text = t.TaskId;
    if (!text.starts_with("repair_")) continue;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    // "repair_" is 7 characters long, so with 64 hex digits the colon stands at 71 and 71 - 7 = 64
    // characters are decoded into 32 bytes. What follows the colon is not read: segment and shard
    // come from the task's own fields.
    auto intent = core::HexDecode(text.substr(7, colon - 7));
    if (!intent || intent->size() != 32) continue;
    storage::Hash intent_id;
    std::copy(intent->begin(), intent->end(), intent_id.begin());
    const storage::Hash want = storage::taskID(storage::kRepairTaskTag,
                                               static_cast<uint16_t>(t.SegmentIndex),
                                               static_cast<uint8_t>(t.ShardIndex), intent_id);
    if (core::Bytes(want.begin(), want.end()) == id) return &t;
  }
  return nullptr;
}

std::optional<BroadcastRefusal> Claim(ChainState& chain, const storage::MsgClaimRepair& msg,
                                      const std::string& signer) {
  storage::RepairTaskView* t = FindByID(chain, msg.TaskId);
  if (t == nullptr) return Refuse("repair task not found");
  if (t->Status != "pending") return Refuse("repair task is " + t->Status);
  // The signer named inside the message must be the one the caller gives for the whole
  // transaction.
  if (msg.Signer != signer) return Refuse("signer mismatch");
  t->Status = "claimed";
  t->Assignee = signer;
  t->ProofLeafSize = chain.repair_claim_leaf.size;
  t->ProofLeafIndex = chain.repair_claim_leaf.index;
  t->ClaimDeadlineUnix = chain.repair_claim_deadline_unix;
  return std::nullopt;
}

std::optional<BroadcastRefusal> Complete(ChainState& chain, const storage::MsgCompleteRepair& msg,
                                         const std::string& signer) {
  // Recorded before the first check, so that a completion refused below is kept as well.
  chain.repair_completions.push_back(msg);
  storage::RepairTaskView* t = FindByID(chain, msg.TaskId);
  if (t == nullptr) return Refuse("repair task not found");
  if (t->Status != "claimed" || t->Assignee != signer) return Refuse("repair task not claimed by signer");
  const storage::RepairCompletion& c = msg.Completion;
  if (core::HexEncode(c.ShardHash) != t->ShardHash ||
      c.ShardSize != static_cast<uint64_t>(t->ShardSize) ||
      c.ProofLeafIndex != static_cast<uint32_t>(t->ProofLeafIndex)) {
    return Refuse("completion does not name the task's shard");
  }
  auto payload = core::Base64DecodeStrict(
      std::string(c.ProofLeafPayloadBase64.begin(), c.ProofLeafPayloadBase64.end()));
  if (!payload) return Refuse("leaf payload is not base64");
  std::vector<storage::Hash> path;
  for (const core::Bytes& p : c.ProofMerklePath) {
    // Checked before the copy, which would otherwise write past the end of `h` for a longer entry.
    if (p.size() != 32) return Refuse("merkle path entry is not 32 bytes");
    storage::Hash h;
    std::copy(p.begin(), p.end(), h.begin());
    path.push_back(h);
  }
  storage::Hash root;
  std::copy(c.ShardHash.begin(), c.ShardHash.end(), root.begin());
  if (!storage::VerifyMerkleProof(c.ProofLeafIndex, path, root, core::Sha256(*payload))) {
    return Refuse("repair proof does not verify");
  }
  t->Status = "completed";
  return std::nullopt;
}

}  // namespace

std::optional<BroadcastRefusal> ApplyRepairMessages(ChainState& chain, core::ByteView tx_bytes,
                                                    const std::string& signer) {
  namespace txpb = cosmos::tx::v1beta1;
  txpb::TxRaw raw;
  txpb::TxBody body;
  // Bytes that do not decode are no refusal here: the caller gets the same empty result as for a
  // transaction without repair messages.
  if (!proto::UnmarshalFresh(raw, tx_bytes) || !proto::UnmarshalFresh(body, raw.BodyBytes)) {
    return std::nullopt;
  }
  const bool any_repair = std::any_of(body.Messages.begin(), body.Messages.end(), [](const auto& m) {
    return m.TypeUrl == "/zelk.storage.MsgClaimRepair" ||
           m.TypeUrl == "/zelk.storage.MsgCompleteRepair";
  });
  // Leaves before the whole state is copied for nothing.
  if (!any_repair) return std::nullopt;
  // Settled on a copy, so that a refused message leaves every task as it was.
  ChainState next = chain;
  for (const auto& any : body.Messages) {
    std::optional<BroadcastRefusal> refused;
    if (any.TypeUrl == "/zelk.storage.MsgClaimRepair") {
      storage::MsgClaimRepair msg;
      if (!proto::UnmarshalFresh(msg, any.Value)) return Refuse("undecodable MsgClaimRepair");
      refused = Claim(next, msg, signer);
    } else if (any.TypeUrl == "/zelk.storage.MsgCompleteRepair") {
      storage::MsgCompleteRepair msg;
      if (!proto::UnmarshalFresh(msg, any.Value)) return Refuse("undecodable MsgCompleteRepair");
      refused = Complete(next, msg, signer);
      // Carried over at once, because a refusal drops `next` and the record of this completion
      // with it.
      chain.repair_completions = next.repair_completions;
    }
    if (refused) return refused;
  }
  chain = std::move(next);
  return std::nullopt;
}

}  // namespace zelk::fakenet
