// The moderation module's view of the multisig wallets (ostrel::MultisigKeeper) over the
// multisig module's keeper. A store failure while reading (out of gas) answers "no such
// wallet", which the moderation rules treat as a committee that cannot be resolved.
#pragma once

#include "x/multisig/module/multisig_module.h"
#include "x/ostrel/types/expected_keepers.h"

namespace zelk::app {

class MultisigWallets final : public ostrel::MultisigKeeper {
 public:
  // `module` must outlive this view.
  explicit MultisigWallets(const multisig::MultisigModule& module) : module_(module) {}

  ostrel::WalletMembers GetWalletMembers(chain::Context& ctx, std::string_view address) override;
  bool HasWalletAddress(chain::Context& ctx, std::string_view address) override;

 private:
  const multisig::MultisigModule& module_;
};

}  // namespace zelk::app
