// Genesis import and export of the keeper.
#include "platform/chain/context.h"
#include "platform/chain/stored_records.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/multisig/keeper/keeper.h"

namespace zelk::multisig {
core::Status Keeper::InitGenesis(chain::Context& ctx, const v1::GenesisState& state) const {
  v1::Params params = state.Params;
  // Filled in on the copy, as the given state is const, and before SetParams so that the default
  // is what gets stored.
  if (params.Authority.empty()) params.Authority = s_.authority;
  RETURN_IF_ERROR(SetParams(ctx, params));
  for (const v1::Wallet& w : state.Wallets) RETURN_IF_ERROR(SetWallet(ctx, w));
  for (const v1::Proposal& p : state.Proposals) RETURN_IF_ERROR(SetProposal(ctx, p));
  // Runs last because the indexes are built from the wallets stored above.
  return EnsureWalletIndexes(ctx);
}

// Index entries and the wallet count are left out of the state: importing the wallets through
// SetWallet and EnsureWalletIndexes brings them back.
core::Result<v1::GenesisState> Keeper::ExportGenesis(chain::Context& ctx) const {
  v1::GenesisState state;
  ASSIGN_OR_RETURN(state.Params, GetParams(ctx));
  auto st = store(ctx);
  ASSIGN_OR_RETURN(state.Wallets, chain::RecordsUnder<v1::Wallet>(st, core::Bytes{kWalletPrefix}));
  ASSIGN_OR_RETURN(state.Proposals,
                   chain::RecordsUnder<v1::Proposal>(st, core::Bytes{kProposalPrefix}));
  return state;
}

}  // namespace zelk::multisig
