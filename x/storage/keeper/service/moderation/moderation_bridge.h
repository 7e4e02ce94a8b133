// The storage keeper as the moderation module reaches it: holds on an intent (freeze, block,
// deletion mark) and their release, a walk over the intent's receipts, from which moderation
// collects the shard hashes a decision concerns, and the deletion of an intent by governance.
// The keeper never calls back into moderation.
//
// A hold on a finalised deal with active storage, and the release of a hold on a finalised
// deal, take the deal's receipts out of and back into the active projection; the bridge hands
// those, and the termination and the upload-session slot of a deleted intent, to the deal
// lifecycle's own transitions (GovernanceTransitions) and handles every other state itself.
//
// Governance deletion settles the deal's money first, in one branch with everything else:
//   - an unfinalised intent is settled as a voluntary cancellation: its owner (or its upload
//     session's fee escrow) gets LockedFee back less the cancellation fee, which the miners
//     that committed receipts share;
//   - a finalised deal refunds nothing: what its release tranches have not yet paid out goes
//     to the fee sink, and what was released stays with the miners.
// The intent ends terminated, its storage terminating, its reason governance_delete, its
// data queued for purging; "ostrel.storage.purge_queued" and "ostrel.storage.governance_delete"
// announce it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_release.h"

namespace zelk::storage::keeper {

// The deal lifecycle's transitions that the bridge hands over to; all are required.
struct GovernanceTransitions {
  // Puts hold `reason` (1 to 3) on a finalised deal with active storage, taking its receipts
  // out of the active projection.
  std::function<core::Status(chain::Context&, const Hash& intent_id, uint8_t reason,
                             int64_t now)>
      hold_deal;
  // Releases the hold of a finalised deal: back to active storage while its expiry is ahead,
  // else to expired billing.
  std::function<core::Status(chain::Context&, const Hash& intent_id, int64_t now)> release_deal;
  // Ends an intent at any stage: terminated, storage terminating, reason owner_deleted, its
  // reservations and active rows and index entries removed, its purge queued.
  std::function<core::Status(chain::Context&, const Hash& intent_id, int64_t now)> terminate;
  // Gives an ended session-backed intent's place in its upload session back.
  std::function<core::Status(chain::Context&, int64_t now, const Hash& intent_id,
                             const Intent& intent)>
      settle_session_slot;
  // A finalised deal's release tranches 0 .. ReleaseTrancheCount - 1.
  std::function<core::Result<std::vector<DealReleaseTranche>>(chain::Context&,
                                                              const Hash& intent_id)>
      release_tranches;
  // Removes `count` tranches and the deal's deferred-release and subsidy entries.
  std::function<core::Status(chain::Context&, const Hash& intent_id, uint32_t count)>
      delete_release_state;
};

// The walk's callback: true stops it.
using ReceiptVisitor = std::function<bool(const Receipt&)>;

class ModerationBridge {
 public:
  // "moderation bridge needs the deal transitions" when one is missing.
  static core::Result<ModerationBridge> New(Keeper keeper, GovernanceTransitions transitions);

  core::Result<Found<Intent>> GetIntent(chain::Context& ctx, const Hash& intent_id) const;

  // Takes, changes or releases a moderation hold, or restores billing_expired after one.
  // Setting the reason the intent already has writes nothing. Errors: registered 1102 "intent
  // not found"; 1103 "...: intent already %d", "...: status %d cannot release a moderation
  // hold", "...: status %d cannot take a moderation hold"; behind "intent lifecycle transition
  // is invalid": "reason %d is not a moderation hold", "billing_expired baseline does not match
  // intent state", "reason %d is not writable by moderation"; the plain base for now <= 0.
  core::Status SetModerationAccessReason(chain::Context& ctx, uint8_t reason, int64_t now,
                                         const Hash& intent_id) const;

  // Passes the stored receipts of slots 0 to SegmentCount x 6 - 1, in slot order, to
  // `visit` until it returns true; reads only. An intent of no segments has no slot to walk.
  core::Status IterateIntentReceipts(chain::Context& ctx, const ReceiptVisitor& visit,
                                     const Hash& intent_id) const;

  // Deletes the intent for good (see above). Errors before anything is written: 1102; 1103
  // "...: intent already %d", "...: status %d cannot be governance-deleted"; the plain
  // "intent lifecycle transition is invalid" for now <= 0; "storage economics adapter is
  // unavailable". Afterwards, dropping the branch: "miner %d not found"; "upload session
  // record is invalid: session cannot settle intent"; "intent lifecycle transition is
  // invalid: unfinalized settlement does not conserve locked fee"; 1119 "...: governance
  // delete must forfeit the full remainder, got refund %s"; the steps' own errors.
  core::Status DeleteIntentForGovernance(chain::Context& ctx, int64_t now,
                                         const Hash& intent_id) const;

 private:
  ModerationBridge(Keeper keeper, GovernanceTransitions transitions)
      : k_(std::move(keeper)), t_(std::move(transitions)) {}

  core::Status settleUnfinalizedForGovernance(chain::Context& ctx, const Hash& intent_id,
                                              const std::string& id_hex, Intent& intent) const;
  core::Status forfeitFinalizedForGovernance(chain::Context& ctx, const Hash& intent_id,
                                             const std::string& id_hex, Intent& intent) const;

  Keeper k_;
  GovernanceTransitions t_;
};

}  // namespace zelk::storage::keeper
