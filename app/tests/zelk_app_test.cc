// The application's start-up registers the agent key module with the framework, into its own
// registries only.
#include "app/zelk_app.h"

#include <gtest/gtest.h>

#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "platform/proto/registry.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::app {
namespace {

TEST(ZelkAppTest, StartUpRegistersTheAgentKeyModule) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  chain::Registries& r = app.App().GetRegistries();
  const chain::RegisteredError* not_found = r.Errors().Find("agentkey", 1202);
  ASSERT_NE(not_found, nullptr);
  EXPECT_EQ(not_found->Description(), "agent key not found");
  EXPECT_TRUE(r.Interfaces().IsImplementation(chain::kMsgInterface,
                                              "/zelk.agentkey.v1.MsgRegisterAgentKey"));
  EXPECT_TRUE(r.Interfaces().IsImplementation("cosmos.authz.v1beta1.Authorization",
                                              "/zelk.agentkey.v1.ZelkSpendAuthorization"));
  EXPECT_EQ(r.Amino().TypeOf("ostrel/agentkey/RegisterAgentKey"),
            "zelk.agentkey.v1.MsgRegisterAgentKey");
  EXPECT_FALSE(r.Types().FileDescriptor("zelk/agentkey/v1/agentkey.proto").empty());
  // The once-per-process start-up filled the default instance as well.
  EXPECT_NE(proto::NewMessage("zelk.agentkey.v1.AgentKey"), nullptr);

  // An agent key message packs and unpacks through the application's registry.
  agentkey::v1::MsgRevokeAgentKey revoke;
  revoke.Master = "cosmos1master";
  auto unpacked = chain::UnpackAny(r.Interfaces(), *chain::PackAny(revoke), chain::kMsgInterface);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().Text();
  EXPECT_EQ(**unpacked, revoke);
}

TEST(ZelkAppTest, TwoApplicationsRegisterTheAgentKeyModuleSeparately) {
  ZelkApp first;
  ZelkApp second;
  ASSERT_TRUE(first.Start().has_value());
  EXPECT_EQ(second.App().GetRegistries().Errors().Find("agentkey", 1202), nullptr);
  // The same registrations in a second application do not collide with the first's.
  ASSERT_TRUE(second.Start().has_value());
  EXPECT_NE(second.App().GetRegistries().Errors().Find("agentkey", 1202), nullptr);
  chain::BlockDriver driver(second.App(), "zelk-testnet-v2");
  EXPECT_TRUE(driver.InitChain(second.App().DefaultGenesis(), 1).has_value());
}

}  // namespace
}  // namespace zelk::app
