// A staking service for tests and the local node, keeping validators in its own module store
// (key "staking"): 0x21 | consensus address -> {"operator","tokens","jailed"}. Operations that
// can be made to fail: "GetValidatorByConsAddr", "SetValidator".
#pragma once

#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/module.h"
#include "platform/chain/staking_keeper.h"

namespace zelk::chain::fakes {

class FakeStakingKeeper final : public StakingKeeper, public Module {
 public:
  core::Result<std::optional<Validator>> GetValidatorByConsAddr(
      Context& ctx, core::ByteView cons_address) override;
  core::Status SetValidator(Context& ctx, const Validator& validator);

  std::string_view Name() const override { return "staking"; }
  std::vector<StoreKey> StoreKeys() const override { return {key_}; }

  FailureSwitch& Failures() { return failures_; }

 private:
  StoreKey key_{"staking"};
  FailureSwitch failures_;
};

}  // namespace zelk::chain::fakes
