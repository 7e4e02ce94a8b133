// The multisig Msg service ("zelk.multisig.v1.Msg") over a copy of the keeper: wallet
// creation, proposals, approvals, execution and cancellation. Every refusal is an error of
// codespace "multisig" (bare, or behind a detail as "detail: invalid request"); the framework
// discards what a failed message wrote.
//
// Cancellation: the proposal's originator cancels at once; another member's vote counts
// towards the wallet's threshold. A pending proposal at the wallet's current nonce that is at
// least kStaleProposalSeconds old may be cancelled at once by any member, so that one member
// cannot hold the wallet's only proposal slot for ever.
#pragma once

#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/keeper/keeper.h"

namespace zelk::multisig {

class MsgServer final : public v1::MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<v1::MsgCreateWalletResponse> CreateWallet(const proto::CallContext& call,
                                                         const v1::MsgCreateWallet& msg) override;
  core::Result<v1::MsgProposeResponse> Propose(const proto::CallContext& call,
                                               const v1::MsgPropose& msg) override;
  core::Result<v1::MsgApproveResponse> Approve(const proto::CallContext& call,
                                               const v1::MsgApprove& msg) override;
  core::Result<v1::MsgExecuteResponse> Execute(const proto::CallContext& call,
                                               const v1::MsgExecute& msg) override;
  core::Result<v1::MsgCancelResponse> Cancel(const proto::CallContext& call,
                                             const v1::MsgCancel& msg) override;

 private:
  // The proposal and its wallet, for the operations on a pending proposal by a member: 1300
  // "proposal not found", 1303, 1301.
  struct PendingProposal {
    v1::Proposal proposal;
    v1::Wallet wallet;
  };
  core::Result<PendingProposal> LoadPending(chain::Context& ctx,
                                            std::string_view proposal_id) const;

  Keeper k_;
};

}  // namespace zelk::multisig
