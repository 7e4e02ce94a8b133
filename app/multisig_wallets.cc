/*
 * Answers wallet lookups from the multisig keeper, folding a failed read and an absent wallet into
 * the same negative answer, because the moderation port has no way to carry an error.
 */
#include "app/multisig_wallets.h"

namespace zelk::app {

ostrel::WalletMembers MultisigWallets::GetWalletMembers(chain::Context& ctx,
                                                        std::string_view address) {
  auto found = module_.keeper().WalletMembers(ctx, address);
  ostrel::WalletMembers out;
  if (!found || !found->found) return out;
  out.members = std::move(found->members);
  out.threshold = found->threshold;
  out.found = true;
  return out;
}

bool MultisigWallets::HasWalletAddress(chain::Context& ctx, std::string_view address) {
  auto found = module_.keeper().HasWalletAddress(ctx, address);
  return found && *found;
}

}  // namespace zelk::app
