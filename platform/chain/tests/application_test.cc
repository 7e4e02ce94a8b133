// Start-up of the application: registrations land in the application's own registries, in
// module order, and two applications in one process see nothing of each other's.
#include "platform/chain/application.h"

#include <gtest/gtest.h>

#include "platform/chain/framework_errors.h"
#include "platform/chain/tests/toy/test_chain.h"

namespace zelk::chain {
namespace {

TEST(ApplicationTest, TwoApplicationsKeepSeparateRegistries) {
  toy::TestChain started;
  ASSERT_TRUE(started.Start().has_value());
  Application idle;
  toy::ToyModule toy;
  ASSERT_TRUE(idle.Add(toy).has_value());

  Registries& mine = started.app.GetRegistries();
  Registries& theirs = idle.GetRegistries();
  EXPECT_NE(mine.Errors().Find("toy", 3), nullptr);
  EXPECT_EQ(mine.Errors().Find("toy", 3)->GrpcCode(), kGrpcNotFound);
  EXPECT_NE(mine.Errors().Find("sdk", 5), nullptr);
  EXPECT_TRUE(mine.Interfaces().IsImplementation(kMsgInterface, "/zelk.chaintest.MsgAdd"));
  EXPECT_FALSE(mine.Types().FileDescriptor("zelk/chaintest/toy.proto").empty());
  EXPECT_EQ(mine.Amino().TypeOf("toy/Add"), "zelk.chaintest.MsgAdd");
  EXPECT_TRUE(mine.Amino().Sealed());

  EXPECT_EQ(theirs.Errors().Find("toy", 3), nullptr);
  EXPECT_TRUE(theirs.Errors().All().empty());
  EXPECT_FALSE(theirs.Interfaces().IsImplementation(kMsgInterface, "/zelk.chaintest.MsgAdd"));
  EXPECT_TRUE(theirs.Types().FileDescriptor("zelk/chaintest/toy.proto").empty());
  EXPECT_EQ(theirs.Amino().TypeOf("toy/Add"), "");
  // Nor does the process's default set see either.
  EXPECT_EQ(Registries::Default().Errors().Find("toy", 3), nullptr);

  // The second one starts on its own and fills only its own registries.
  ASSERT_TRUE(idle.Start().has_value());
  EXPECT_NE(theirs.Errors().Find("toy", 3), nullptr);
  EXPECT_EQ(mine.Errors().All().size(), theirs.Errors().All().size());
}

TEST(ApplicationTest, RoutesCoverEveryModuleInOrder) {
  toy::TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  EXPECT_EQ(chain.app.MsgRouter().TypeUrls(),
            (std::vector<std::string>{"/cosmos.authz.v1beta1.MsgExec",
                                      "/cosmos.bank.v1beta1.MsgSend",
                                      "/cosmos.feegrant.v1beta1.MsgGrantAllowance",
                                      "/cosmos.feegrant.v1beta1.MsgRevokeAllowance",
                                      "/zelk.chaintest.MsgAdd"}));
  EXPECT_EQ(*chain.app.MsgRouter().SignerFieldsOf("/cosmos.bank.v1beta1.MsgSend"),
            std::vector<std::string>{"from_address"});
  std::vector<std::string> names;
  for (const Module* m : chain.app.Modules()) names.emplace_back(m->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"auth", "bank", "feegrant", "authz", "toy"}));
  auto keys = chain.app.StoreKeys();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 5u);
}

TEST(ApplicationTest, StartUpRefusals) {
  Application app;
  toy::ToyModule a;
  toy::ToyModule b;
  ASSERT_TRUE(app.Add(a).has_value());
  EXPECT_EQ(app.Add(b).error().Text(), "duplicate module toy");
  // The toy's Msg service needs the bank's MsgSend only at run time; its own types suffice.
  ASSERT_TRUE(app.Start().has_value());
  EXPECT_EQ(app.Start().error().Text(), "application has started");
  EXPECT_EQ(app.Add(b).error().Text(), "application has started");

  // A service whose message types nobody registered is refused.
  InterfaceRegistry empty;
  MsgServiceRouter router(empty);
  auto s = router.Register(chaintest::Msg_ServiceDesc(), static_cast<chaintest::MsgServer*>(&a));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(),
            "type_url /zelk.chaintest.MsgAdd has not been registered yet. Before calling "
            "RegisterService, you must register all interfaces by calling the RegisterInterfaces "
            "method on module.BasicManager");
}

}  // namespace
}  // namespace zelk::chain
