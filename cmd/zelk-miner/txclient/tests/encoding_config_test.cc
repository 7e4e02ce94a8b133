// The transaction client's encoding configuration knows the modules' message types and amino
// names.
#include "cmd/zelk-miner/txclient/encoding_config.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

// Checks that a freshly built encoding configuration resolves the miner's message types both ways
// they are looked up. Each test builds its own configuration and shares no state with the other.
// The registry is asked by type URL, with a leading slash, whether a type implements an interface;
// the amino table is asked by amino name and answers with the full type name, without the slash.
TEST(EncodingConfigTest, CarriesTheModerationMessages) {
  auto cfg = NewEncodingConfig();
  // Ends the test on failure, because the lines below dereference cfg; the error text is read only
  // in that case.
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  const chain::InterfaceRegistry& r = (*cfg)->registry;
  for (const char* url : {"/zelk.moderation.v1.MsgFreeze", "/zelk.moderation.v1.MsgReport",
                          "/zelk.moderation.v1.MsgDepositReportStake",
                          "/zelk.moderation.v1.MsgUpdateParams"}) {
    // A failed EXPECT lets the loop go on, so the trace names the URL that failed.
    SCOPED_TRACE(url);
    EXPECT_TRUE(r.IsImplementation(chain::kMsgInterface, url));
  }
  // The amino name says DepositStake where the type says MsgDepositReportStake: the one can't be
  // derived from the other, so renaming either side breaks this lookup.
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/moderation/DepositStake"),
            "zelk.moderation.v1.MsgDepositReportStake");
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/moderation/ResolveReports"),
            "zelk.moderation.v1.MsgResolveReports");
  // The multisig requests, with their amino names; responses have none.
  for (const char* url : {"/zelk.multisig.v1.MsgCreateWallet", "/zelk.multisig.v1.MsgPropose",
                          "/zelk.multisig.v1.MsgApprove", "/zelk.multisig.v1.MsgExecute",
                          "/zelk.multisig.v1.MsgCancel"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(r.IsImplementation(chain::kMsgInterface, url));
  }
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/multisig/CreateWallet"),
            "zelk.multisig.v1.MsgCreateWallet");
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/multisig/Cancel"), "zelk.multisig.v1.MsgCancel");
  // The agent key and storage registrations stand beside it.
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/agentkey/RegisterAgentKey"),
            "zelk.agentkey.v1.MsgRegisterAgentKey");
}

TEST(EncodingConfigTest, CarriesTheRetrievalAndBlacklistMessages) {
  auto cfg = NewEncodingConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  // Refers into cfg, which must stay alive as long as r is used.
  const chain::InterfaceRegistry& r = (*cfg)->registry;
  for (const char* url :
       {"/zelk.retrieval.v1.MsgRegisterRetrievalNode", "/zelk.retrieval.v1.MsgSubmitRetrievalProbe",
        "/zelk.retrieval.v1.MsgSetProbeAnswerer", "/zelk.retrieval.v1.MsgUpdateParams",
        "/zelk.txblacklist.v1.MsgSetSurfacePaused", "/zelk.txblacklist.v1.MsgUpdateParams"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(r.IsImplementation(chain::kMsgInterface, url));
  }
  // A response is a message response, never a transaction message.
  EXPECT_FALSE(r.IsImplementation(chain::kMsgInterface,
                                  "/zelk.retrieval.v1.MsgSetProbeAnswererResponse"));
  // The positive half of the response rule, checked on another module's response.
  EXPECT_TRUE(r.IsImplementation(chain::kMsgResponseInterface,
                                 "/zelk.txblacklist.v1.MsgSetChainPausedResponse"));
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/retrieval/SubmitRetrievalProbe"),
            "zelk.retrieval.v1.MsgSubmitRetrievalProbe");
  // UpdateParams exists in several modules; only the middle part of the amino name tells
  // retrieval's from txblacklist's below.
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/retrieval/UpdateParams"),
            "zelk.retrieval.v1.MsgUpdateParams");
  EXPECT_EQ((*cfg)->amino.TypeOf("ostrel/txblacklist/UpdateParams"),
            "zelk.txblacklist.v1.MsgUpdateParams");
}

}  // namespace
}  // namespace zelk::miner
