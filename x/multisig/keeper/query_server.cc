/*
 * Answers read requests by passing the lookup to the keeper and wrapping what it finds in a
 * response. An absent wallet or proposal arrives as an empty optional and becomes a refusal here,
 * while a keeper error goes straight to the caller.
 */
#include "x/multisig/keeper/query_server.h"

#include "platform/chain/context.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/multisig/types/errors.h"

namespace zelk::multisig {

core::Result<v1::QueryParamsResponse> QueryServer::Params(const proto::CallContext& call,
                                                          const v1::QueryParamsRequest&) {
  v1::QueryParamsResponse r;
  ASSIGN_OR_RETURN(r.Params, k_.GetParams(chain::UnwrapContext(call)));
  return r;
}

core::Result<v1::QueryWalletResponse> QueryServer::Wallet(const proto::CallContext& call,
                                                          const v1::QueryWalletRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(call);
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, k_.GetWallet(ctx, req.WalletId));
  if (!w) {
    // One request field serves for both lookups, so a text that is one wallet's id and another's
    // address yields the wallet with that id.
    ASSIGN_OR_RETURN(w, k_.WalletByAddress(ctx, req.WalletId));
  }
  if (!w) return Refuse(kErrWalletNotFound);
  v1::QueryWalletResponse r;
  r.Wallet = std::move(*w);
  return r;
}

core::Result<v1::QueryProposalResponse> QueryServer::Proposal(
    const proto::CallContext& call, const v1::QueryProposalRequest& req) {
  ASSIGN_OR_RETURN(std::optional<v1::Proposal> p,
                   k_.GetProposal(chain::UnwrapContext(call), req.ProposalId));
  if (!p) return Refuse(kErrInvalidRequest, "proposal not found");
  v1::QueryProposalResponse r;
  r.Proposal = std::move(*p);
  return r;
}

core::Result<v1::QueryWalletsByMemberResponse> QueryServer::WalletsByMember(
    const proto::CallContext& call, const v1::QueryWalletsByMemberRequest& req) {
  v1::QueryWalletsByMemberResponse r;
  // The list follows the member index, which is in byte order of wallet id.
  ASSIGN_OR_RETURN(r.Wallets, k_.WalletsByMember(chain::UnwrapContext(call), req.Member));
  return r;
}

}  // namespace zelk::multisig
