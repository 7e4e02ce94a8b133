// The keeper as the AllowanceLedger of ZelkSpendAuthorization: its delegated spending check.
#pragma once

#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/types/spend_authorization.h"

namespace zelk::agentkey {

class KeeperLedger final : public AllowanceLedger {
 public:
  explicit KeeperLedger(const Keeper* keeper) : keeper_(keeper) {}
  core::Status SpendForAuthz(chain::Context& ctx, std::string_view allowance_id,
                             const proto::Message& msg) override {
    return keeper_->SpendForAuthz(ctx, allowance_id, msg);
  }

 private:
  const Keeper* keeper_;  // not owned
};

}  // namespace zelk::agentkey
