/*
 * Holds the message server to one rule: a routed message gets the same answer as a direct call of
 * its operation, and a paused surface refuses it unless the method is exempt. One helper builds a
 * nearly empty message of each type and another calls the matching operation by the message's
 * run-time type. The test then compares error texts, first open and then paused. A new method
 * needs an entry in both helpers, and the expected counts must rise with it.
 */
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/chain/framework_errors.h"
#include "x/storage/keeper/assurance/challenges/proof_handler.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/reassignment/reassign_shards.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/governance.h"
#include "x/storage/keeper/deal/messages/deal_messages.h"
#include "x/storage/keeper/deal/transfer/intent_transfer.h"
#include "x/storage/keeper/registry/collections/collection_messages.h"
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/provider_announce.h"
#include "x/storage/keeper/service/module/tests/module_chain.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/finalize/finalize_deal.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"

namespace zelk::storage::keeper::testing {
namespace {

// One message of every method, each with a signer (or authority) so that the router takes it.
std::vector<std::unique_ptr<proto::Message>> EveryMessage() {
  std::vector<std::unique_ptr<proto::Message>> out;
  // This is not the keeper's authority, which ModuleServices sets to Addr(0xAA), so a message
  // carrying an Authority field comes from an address without that right.
  const std::string signer = Bech32(Addr(0x31));
// The expansion uses `signer`, `SetSigner` and `out` from the enclosing function. SetSigner may be
// defined after the macro because names are looked up where it is used. As an example,
// ZELK_ONE(RenewDeal) makes a MsgRenewDeal, sets its signer and appends it.
#define ZELK_ONE(M)                      \
  {                                      \
    auto m = std::make_unique<Msg##M>(); \
    SetSigner(*m, signer);               \
    out.push_back(std::move(m));         \
  }
  // The branch is chosen at compile time by whether the type has a Signer member. A message with
  // neither Signer nor Authority would not compile, so it cannot slip into the list unsigned.
  auto SetSigner = [](auto& m, const std::string& s) {
    if constexpr (requires { m.Signer; }) {
      m.Signer = s;
    } else {
      m.Authority = s;
    }
  };
  ZELK_ONE(CreateIntent)
  ZELK_ONE(BatchCommit)
  ZELK_ONE(FinalizeDeal)
  ZELK_ONE(CreateUploadSession)
  ZELK_ONE(CloseUploadSession)
  ZELK_ONE(RenewDeal)
  ZELK_ONE(TerminateDeal)
  ZELK_ONE(SettleDeal)
  ZELK_ONE(TopUpPermanentFund)
  ZELK_ONE(CreateCollection)
  ZELK_ONE(AppendRecord)
  ZELK_ONE(RemoveRecord)
  ZELK_ONE(ReassignShards)
  ZELK_ONE(RegisterMiner)
  ZELK_ONE(AdjustCapacity)
  ZELK_ONE(DeregisterMiner)
  ZELK_ONE(AnnounceProvider)
  ZELK_ONE(TransferIntent)
  ZELK_ONE(TransferIntentWithSig)
  ZELK_ONE(PutKeyEnvelope)
  ZELK_ONE(RevokeShare)
  ZELK_ONE(SubmitProof)
  ZELK_ONE(ExpireChallenge)
  ZELK_ONE(UpdateParams)
  ZELK_ONE(ReimburseRelayer)
  ZELK_ONE(RequestRepair)
  ZELK_ONE(ClaimRepair)
  ZELK_ONE(CompleteRepair)
  ZELK_ONE(CompleteDelete)
#undef ZELK_ONE
  return out;
}

// What the operation itself answers to `msg`, for the methods this node serves; empty when the
// method is not served.
std::string OperationAnswer(const Keeper& k, chain::Context& ctx, const proto::Message& msg) {
  // Success becomes "ok", never an empty string, because empty is kept for a method that is not
  // served.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  // Each branch calls the operation directly, past the router and the pause check, so its text is
  // the yardstick for what the server should pass on.
  if (auto* m = dynamic_cast<const MsgCreateIntent*>(&msg)) return text(CreateStorageIntent(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgBatchCommit*>(&msg)) return text(BatchCommitStorage(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgCreateUploadSession*>(&msg)) {
    return text(CreateStorageUploadSession(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgCloseUploadSession*>(&msg)) {
    return text(CloseStorageUploadSession(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgTransferIntent*>(&msg)) {
    return text(TransferStorageIntent(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgTransferIntentWithSig*>(&msg)) {
    return text(TransferStorageIntentWithSig(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgReimburseRelayer*>(&msg)) {
    return text(ReimburseStorageRelayer(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgRenewDeal*>(&msg)) return text(RenewStorageDeal(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgTerminateDeal*>(&msg)) {
    return text(TerminateStorageDeal(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgSettleDeal*>(&msg)) return text(SettleStorageDeal(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgTopUpPermanentFund*>(&msg)) {
    return text(TopUpPermanentFund(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgFinalizeDeal*>(&msg)) {
    return text(FinalizeStorageIntent(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgUpdateParams*>(&msg)) {
    return text(UpdateStorageParams(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgRegisterMiner*>(&msg)) return text(RegisterMiner(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgAdjustCapacity*>(&msg)) {
    return text(AdjustMinerCapacity(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgDeregisterMiner*>(&msg)) {
    return text(DeregisterMiner(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgAnnounceProvider*>(&msg)) {
    return text(AnnounceProvider(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgCreateCollection*>(&msg)) {
    return text(CreateCollection(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgAppendRecord*>(&msg)) return text(AppendRecord(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgRemoveRecord*>(&msg)) return text(RemoveRecord(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgPutKeyEnvelope*>(&msg)) {
    return text(PutStorageKeyEnvelope(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgRevokeShare*>(&msg)) {
    return text(RevokeStorageShare(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgSubmitProof*>(&msg)) return text(SubmitProof(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgExpireChallenge*>(&msg)) {
    return text(ExpireChallenge(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgRequestRepair*>(&msg)) return text(RequestRepair(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgClaimRepair*>(&msg)) return text(ClaimRepair(k, ctx, *m));
  if (auto* m = dynamic_cast<const MsgCompleteRepair*>(&msg)) {
    return text(CompleteRepair(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgCompleteDelete*>(&msg)) {
    return text(CompleteDelete(k, ctx, *m));
  }
  if (auto* m = dynamic_cast<const MsgReassignShards*>(&msg)) {
    return text(ReassignStorageShards(k, ctx, *m));
  }
  // Reached when no cast matched. The test then expects the router to answer with an
  // unknown-request error, so a served method left out above makes the test fail.
  return "";
}

TEST(StorageMsgServer, EveryMethodKeepsThePauseRuleAndPassesItsOperationsAnswer) {
  ModuleChain c;
  c.Start();
  // The operations run against a chain with default genesis, so a refusal comes from the message
  // and not from missing parameters or module accounts.
  ASSERT_TRUE(c.driver->InitChain(c.app.DefaultGenesis(), kNow));
  // These methods must go on reaching their operations while the surface is paused.
  const std::set<std::string> exempt = {"zelk.storage.MsgExpireChallenge",
                                        "zelk.storage.MsgRevokeShare",
                                        "zelk.storage.MsgUpdateParams"};
  const auto messages = EveryMessage();
  ASSERT_EQ(messages.size(), 29u);
  int served = 0;
  for (const auto& msg : messages) {
    const std::string name(msg->FullName());
    SCOPED_TRACE(name);
    // A new context from the committed state for each message, so that nothing an earlier message
    // wrote is carried into the next comparison.
    chain::Context ctx = c.Ctx();
    // The previous round ended with the surface paused, so the pause is lifted before the open
    // answer is taken.
    c.pause.SetPaused(0);
    // The direct call and both dispatches share one context. The texts can only be equal if a
    // refused call leaves nothing behind that changes the next answer.
    const std::string own = OperationAnswer(c.module->keeper(), ctx, *msg);
    auto open = c.app.MsgRouter().Dispatch(ctx, *msg);
    // The comparison works on error texts, so an accepted message would leave nothing to compare.
    // With little more than a signer filled in, each one is expected to be refused.
    ASSERT_FALSE(open.has_value()) << "every message here is refused by its operation";
    if (own.empty()) {
      EXPECT_EQ(open.error().Text(), "/" + name + " is not implemented by this node: unknown request");
      EXPECT_TRUE(open.error().Is(chain::kErrUnknownRequest.Kind()));
    } else {
      ++served;
      EXPECT_EQ(open.error().Text(), own);
    }
    c.pause.SetPaused(txblacklist::kSurfaceStorage);
    auto paused = c.app.MsgRouter().Dispatch(ctx, *msg);
    ASSERT_FALSE(paused.has_value());
    // An exempt method must give the same refusal as when open, which shows that its operation was
    // still reached. For the others the pause error has to replace the operation's own, so the
    // pause is checked first.
    if (exempt.contains(name)) {
      EXPECT_EQ(paused.error().Text(), open.error().Text());
    } else {
      EXPECT_EQ(paused.error().Text(), "storage write surface is paused: write surface is paused");
      // The text has a prefix in front of the pause error, so the kind is checked as well: callers
      // can still recognise the error after it is wrapped.
      EXPECT_TRUE(paused.error().Is(kErrSurfacePaused));
    }
  }
  // Equal to the number of messages, so the test passes only if no message took the
  // not-implemented branch.
  EXPECT_EQ(served, 29);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
