// What the agent hook tests share: a keeper over the module store beside a fee-grant service
// reached through a message router, stored intents and upload sessions, and the session auth
// id of an id.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/registries.h"
#include "platform/core/hex.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {

inline std::string AuthId(const Hash& id) { return "session:" + core::HexEncode(id); }

// An active session of `owner` bound to `agent` whose gas account is `gas` with a gas budget
// of 50 (gas-linked while both addresses are set).
inline UploadSession AgentSession(const Address& owner, const Address& agent,
                                  const Address& gas) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = owner;
  s.Agent = agent;
  s.GasAccount = gas;
  s.TotalLocked = core::BigInt(1000);
  s.FeeRemaining = core::BigInt(1000);
  s.GasBudget = core::BigInt(50);
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot.SchemaVersion = 2;
  s.CreatedAtUnix = kNow;
  s.ExpiresUnix = kNow + 3600;
  s.PlannedIntents = 3;
  return s;
}

// A hook's refusal: exactly `text`, registered as storagev2 `code`.
template <typename R>
void ExpectHookError(const R& got, const std::string& text, uint32_t code) {
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), text);
  EXPECT_TRUE(got.error().Is(core::ErrorKind{"storagev2", code}));
}

class HookFixture : public fakes::FakeServices {
 public:
  HookFixture() : keeper(MakeKeeper().WithRouter(&router)) {
    root_.Mount(store_key);
    root_.Mount(feegrant.StoreKeys()[0]);
    EXPECT_TRUE(feegrant.RegisterInterfaces(registries).has_value());
    EXPECT_TRUE(router.Register(cosmos::feegrant::v1beta1::Msg_ServiceDesc(), &feegrant));
  }
  HookFixture(const HookFixture&) = delete;
  HookFixture& operator=(const HookFixture&) = delete;

  chain::Context Ctx(int64_t time = kNow) {
    return chain::Context(root_, events, meter_, logger,
                          chain::BlockInfo{10, time, std::string(kChainId), {}});
  }
  chain::KVStore& Store() { return root_.Store(store_key); }
  bool Has(const core::Bytes& key) {
    auto v = Store().Get(key);
    return v && v->has_value();
  }

  void PutIntent(const Hash& id, const Intent& intent) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(keeper, ctx, id, intent));
  }
  void PutSession(const Hash& id, const UploadSession& s) {
    chain::Context ctx = Ctx();
    auto put = SetUploadSession(keeper, ctx, id, s);
    ASSERT_TRUE(put) << put.error().Text();
  }
  // A basic fee allowance from `granter` to `grantee`.
  void Grant(const Address& granter, const Address& grantee) {
    chain::Context ctx = Ctx();
    auto any = chain::PackAny(cosmos::feegrant::v1beta1::BasicAllowance{});
    ASSERT_TRUE(any);
    ASSERT_TRUE(feegrant.GrantAllowance(ctx, granter, grantee, *any));
  }
  bool Granted(const Address& granter, const Address& grantee) {
    chain::Context ctx = Ctx();
    return feegrant.GetAllowance(ctx, granter, grantee).has_value();
  }

 private:
  chain::RootMultiStore root_;
  chain::GasMeter meter_ = chain::GasMeter::Infinite();

 public:
  chain::CapturingLogger logger;
  chain::EventManager events;
  chain::Registries registries;
  chain::MsgServiceRouter router{registries.Interfaces()};
  chain::fakes::FakeFeeGrantKeeper feegrant;
  Keeper keeper;
};

}  // namespace zelk::storage::keeper::testing
