// The multisig Query service ("zelk.multisig.v1.Query"): parameters, one wallet (by id, then by
// address), one proposal, and a member's wallets. Reads only.
#pragma once

#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/keeper/keeper.h"

namespace zelk::multisig {

class QueryServer final : public v1::QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<v1::QueryParamsResponse> Params(const proto::CallContext& call,
                                               const v1::QueryParamsRequest& req) override;
  // 1301 when neither the id nor the address names a wallet.
  core::Result<v1::QueryWalletResponse> Wallet(const proto::CallContext& call,
                                               const v1::QueryWalletRequest& req) override;
  // 1300 "proposal not found".
  core::Result<v1::QueryProposalResponse> Proposal(const proto::CallContext& call,
                                                   const v1::QueryProposalRequest& req) override;
  // Never fails for an unknown member: an empty list.
  core::Result<v1::QueryWalletsByMemberResponse> WalletsByMember(
      const proto::CallContext& call, const v1::QueryWalletsByMemberRequest& req) override;

 private:
  Keeper k_;
};

}  // namespace zelk::multisig
