// Genesis import and export of the keeper.
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/multisig/keeper/keeper.h"

namespace zelk::multisig {
namespace {

template <typename T>
core::Result<std::vector<T>> WalkAll(chain::KVStore& st, uint8_t prefix) {
  std::vector<T> out;
  const core::Bytes p{prefix};
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(p));
  for (; it->Valid(); it->Next()) {
    T record;
    if (!proto::UnmarshalFresh(record, it->Value())) continue;
    out.push_back(std::move(record));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

}  // namespace

core::Status Keeper::InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const {
  v1::Params params = state.Params;
  if (params.Authority.empty()) params.Authority = s_.authority;
  RETURN_IF_ERROR(SetParams(ctx, params));
  for (const v1::Wallet& w : state.Wallets) RETURN_IF_ERROR(SetWallet(ctx, w));
  for (const v1::Proposal& p : state.Proposals) RETURN_IF_ERROR(SetProposal(ctx, p));
  return EnsureWalletIndexes(ctx);
}

core::Result<v1::GenesisState> Keeper::ExportGenesis(chain::Context& ctx) const {
  v1::GenesisState state;
  ASSIGN_OR_RETURN(state.Params, GetParams(ctx));
  auto st = store(ctx);
  ASSIGN_OR_RETURN(state.Wallets, WalkAll<v1::Wallet>(st, kWalletPrefix));
  ASSIGN_OR_RETURN(state.Proposals, WalkAll<v1::Proposal>(st, kProposalPrefix));
  return state;
}

}  // namespace zelk::multisig
